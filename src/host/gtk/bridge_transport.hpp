#pragma once
// The page bridge's transports on WebKitGTK: the call endpoint, a URI scheme of the
// engine context, and the message channel, a script message handler with replies.
// Both hand every call to the bridge's key check and judgement, and answer the page.

#include <webkit/webkit.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge/call_judge.hpp"
#include "manifest/permission_set.hpp"

namespace tessaly::host::gtk {

class BridgeTransport {
 public:
  BridgeTransport(std::string key, const manifest::PermissionSet& permissions)
      : key_(std::move(key)), judge_(permissions) {}
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // The engine's channel end and the bridge's scripts, appended to `content` ahead of the
  // view's own scripts.
  void add_scripts(WebKitUserContentManager* content) const;

  // Answers calls from `view`'s pages, which belong to the window `label`. Before the
  // view's first load. The transport must outlive the view and its engine context.
  void attach(WebKitWebView* view, const std::string& label);

  // Reports an event of the host (a drag of files, for one) to the bridge listeners of
  // `view`'s pages.
  void emit(WebKitWebView* view, std::string_view event, const nlohmann::json& payload) const;

 private:
  static void on_endpoint_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_body_read(GObject* stream, GAsyncResult* result, gpointer read);
  // Reads, judges and answers a keyed endpoint call whose body has been read.
  void answer(WebKitURISchemeRequest* request, std::string_view body) const;
  static gboolean on_channel_message(WebKitUserContentManager* content, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer hooks);

  std::string key_;
  bridge::CallJudge judge_;
};

}  // namespace tessaly::host::gtk
