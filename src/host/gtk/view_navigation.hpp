#pragma once
// Where one web view may go: the navigation handler's decisions for the view's policy
// requests, no second window, and the navigation guard's messages from the view's own
// engine context.

#include <webkit/webkit.h>

#include "host/glib/gobject_ref.hpp"
#include "host/navigation.hpp"

namespace tessaly::host::gtk {

class ViewNavigation {
 public:
  // `handler` decides `view`'s navigations; an empty one lets every navigation proceed.
  // `guarded_context` is the view's own engine context whose content processes load the
  // guard, when the view is guarded.
  ViewNavigation(WebKitWebView* view, NavigationHandler handler,
                 GObjectRef<WebKitWebContext> guarded_context);
  ViewNavigation(const ViewNavigation&) = delete;
  ViewNavigation& operator=(const ViewNavigation&) = delete;

  [[nodiscard]] const NavigationHandler& handler() const { return handler_; }

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self);
  static gboolean on_user_message(WebKitWebContext* context, WebKitUserMessage* message,
                                  gpointer self);

  NavigationHandler handler_;
  GObjectRef<WebKitWebContext> guarded_context_;
  SignalConnection decide_policy_;
  SignalConnection create_;
  SignalConnection guard_message_;
};

}  // namespace tessaly::host::gtk
