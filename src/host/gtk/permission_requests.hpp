#pragma once
// A page's requests for notifications, microphone, camera, screen, location and the
// clipboard: the service's own pages ask the user, every other page is refused.
// Nothing is remembered here; the engine keeps an answer for the document that asked.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

// The origin of the frame that asked for the permission now being requested, when known.
using AskingOrigin = std::function<std::optional<std::string>()>;

// Answers `view`'s permission requests: a question to the user, in a dialog over `window`
// that names the asking frame's site (from `asking_origin`, else the page's), for pages on
// `domain` (see may_request_permissions); a refusal for every other page and for requests
// no person needs to be asked about.
class PermissionQuestions {
 public:
  PermissionQuestions(WebKitWebView* view, GtkWindow* window, std::string domain,
                      AskingOrigin asking_origin = {});
  PermissionQuestions(const PermissionQuestions&) = delete;
  PermissionQuestions& operator=(const PermissionQuestions&) = delete;

 private:
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer self);

  GtkWindow* window_;  // the view's window: it outlives this
  std::string domain_;
  AskingOrigin asking_origin_;
  SignalConnection requested_;
};

}  // namespace tessaly::host::gtk
