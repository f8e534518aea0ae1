#include "host/gtk/view_navigation.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/gtk/extension/guard_protocol.hpp"
#include "host/gtk/hand_outs.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

// WebKit turns a middle click, and a Ctrl- or Shift-click, on a link into a navigation of
// the view itself. Such clicks ask for another window, which the program never opens, so
// they do nothing at all, whatever the link points to. A middle click fires no click event,
// so no script in the page ever sees it; the host's click handler in the page cancels the
// other two for web, mail and telephone links only.
bool asks_for_another_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  constexpr guint middle_button = 2;
  constexpr guint new_window_keys = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  return webkit_navigation_action_get_mouse_button(action) == middle_button ||
         (webkit_navigation_action_get_modifiers(action) & new_window_keys) != 0;
}

}  // namespace

ViewNavigation::ViewNavigation(WebKitWebView* view, NavigationHandler handler,
                               GObjectRef<WebKitWebContext> guarded_context)
    : handler_(std::move(handler)),
      guarded_context_(std::move(guarded_context)),
      decide_policy_(view, "decide-policy", G_CALLBACK(on_decide_policy), this),
      create_(view, "create", G_CALLBACK(on_create), this) {
  if (guarded_context_) {
    guard_message_ = SignalConnection(guarded_context_.get(), "user-message-received",
                                      G_CALLBACK(on_user_message), this);
  }
}

gboolean ViewNavigation::on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      const NavigationHandler& handler = static_cast<const ViewNavigation*>(self)->handler_;
      if (!handler) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Web addresses are the navigation guard's (see WebAddresses).
      if (asks_for_another_window(action) ||
          decide_navigation(target != nullptr ? target : "", handler,
                            WebAddresses::left_to_guard) == NavigationDecision::cancel) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The program opens no second window: the request is dropped, its address neither
      // loaded nor handed out.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // the engine's default
}

// window.open() and the like ask for a view to load into; none is supplied, so nothing
// opens and the page's call returns null.
GtkWidget* ViewNavigation::on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                                     gpointer /*self*/) {
  return nullptr;
}

// The guard asks for the address of a main-frame navigation it stopped. A content
// process can only ask: the address is parsed and decided here again, from itself alone,
// and the handler hands it out only if it would have done so for a navigation. A click the
// page's script made is handed out as the page's doing alone.
gboolean ViewNavigation::on_user_message(WebKitWebContext* /*context*/, WebKitUserMessage* message,
                                         gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  const bool scripted = g_strcmp0(name, webkit::scripted_outside_click_message) == 0;
  if (!scripted && g_strcmp0(name, webkit::outside_navigation_message) != 0) return FALSE;
  const NavigationHandler& handler = static_cast<const ViewNavigation*>(self)->handler_;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    std::optional<HandOuts::ScriptedRequest> page_alone;
    if (scripted) page_alone.emplace();
    (void)decide_navigation(g_variant_get_string(parameters, nullptr), handler);
  }
  return TRUE;
}

}  // namespace tessaly::host::gtk
