#pragma once
// The page bridge's transports on WebKitGTK: the call endpoint, a URI scheme of the
// engine context, and the message channel, a script message handler with replies.
// Both hand every call to the bridge's key check and judgement, and answer the page.

#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/bridge/call_judge.hpp"
#include "host/glib/gobject_ref.hpp"
#include "manifest/permission_set.hpp"

namespace tessaly::host::gtk {

class BridgeTransport {
 public:
  BridgeTransport(std::string key, const manifest::PermissionSet& permissions)
      : endpoint_(std::make_shared<const Endpoint>(std::move(key), permissions)) {}
  BridgeTransport(const BridgeTransport&) = delete;
  BridgeTransport& operator=(const BridgeTransport&) = delete;

  // The engine's channel end and the bridge's scripts, appended to `content` ahead of the
  // view's own scripts.
  void add_scripts(WebKitUserContentManager* content) const;

  // Answers calls from one view's pages, which belong to the window `label`, while it
  // lives: the view's message channel, and the call endpoint of its engine context. Made
  // before the view's first load; the transport outlives it.
  class Channel {
   public:
    Channel(BridgeTransport& transport, WebKitWebView* view, std::string label);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

   private:
    static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);

    BridgeTransport* transport_;
    std::string label_;
    SignalConnection message_received_;
  };

  // Reports an event of the host (a drag of files, for one) to the bridge listeners of
  // `view`'s pages.
  void emit(WebKitWebView* view, std::string_view event, const nlohmann::json& payload) const;

 private:
  // What the call endpoint answers with. An engine context keeps its scheme handlers as
  // long as it lives (the default one, for the program's whole run), so each registration
  // holds a share of it.
  struct Endpoint {
    Endpoint(std::string endpoint_key, const manifest::PermissionSet& permission_set)
        : key(std::move(endpoint_key)), permissions(permission_set), judge(permissions) {}
    std::string key;
    manifest::PermissionSet permissions;
    bridge::CallJudge judge;  // judges by `permissions`
  };

  struct EndpointRead;

  void serve_endpoint(WebKitWebContext* context) const;
  static void on_endpoint_request(WebKitURISchemeRequest* request, gpointer endpoint);
  static void on_body_read(GObject* stream, GAsyncResult* result, gpointer read);
  // Reads, judges and answers a keyed call whose body has been read.
  static void answer(const Endpoint& endpoint, WebKitURISchemeRequest* request,
                     std::string_view body);

  std::shared_ptr<const Endpoint> endpoint_;
};

}  // namespace tessaly::host::gtk
