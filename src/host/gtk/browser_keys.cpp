#include "host/gtk/browser_keys.hpp"

#include <string_view>

#include "host/gtk/extension/guard_protocol.hpp"

namespace tessaly::host::gtk {
namespace {

bool is_arrow_key(guint keyval) {
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
      return true;
    default:
      return false;
  }
}

unsigned key_modifiers(GdkModifierType state) {
  unsigned modifiers = no_modifier;
  if ((state & GDK_CONTROL_MASK) != 0) modifiers |= control_key;
  if ((state & GDK_SHIFT_MASK) != 0) modifiers |= shift_key;
  if ((state & GDK_ALT_MASK) != 0) modifiers |= alt_key;
  if ((state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0) modifiers |= super_key;
  return modifiers;
}

std::optional<BrowserCommand> command_for_keyval(guint keyval, unsigned modifiers,
                                                 KeyFocus focus) {
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(keyval));
  if (name == nullptr) return std::nullopt;
  return browser_command(name, modifiers, focus);
}

}  // namespace

std::optional<BrowserCommand> command_for_key(guint keyval, guint keycode, GdkModifierType state,
                                              KeyFocus focus) {
  const unsigned modifiers = key_modifiers(state);
  if (auto command = command_for_keyval(keyval, modifiers, focus)) return command;
  // With a layout of another script (Cyrillic, Greek ...) Ctrl+F is the key where the
  // first layout has its F, as in every other program.
  constexpr gunichar last_ascii = 0x7f;
  guint first_layout_keyval = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (gdk_keyval_to_unicode(keyval) > last_ascii && display != nullptr &&
      gdk_display_translate_key(display, keycode, state, 0, &first_layout_keyval, nullptr,
                                nullptr, nullptr) &&
      gdk_keyval_to_unicode(first_layout_keyval) <= last_ascii) {
    return command_for_keyval(first_layout_keyval, modifiers, focus);
  }
  return std::nullopt;
}

BrowserKeys::BrowserKeys(WebKitWebView* view, GtkOverlay* overlay)
    : view_(GObjectRef<WebKitWebView>::retain(view)),
      find_bar_(view, overlay, [this](BrowserCommand command) { run(command); }) {
  // Bubble phase on the overlay: keys the page gave back, and keys from the find bar that
  // it had no use for.
  keys_ = GObjectRef<GtkEventController>::adopt(gtk_event_controller_key_new());
  gtk_event_controller_set_propagation_phase(keys_.get(), GTK_PHASE_BUBBLE);
  gtk_widget_add_controller(GTK_WIDGET(overlay), GTK_EVENT_CONTROLLER(g_object_ref(keys_.get())));
  key_pressed_ = SignalConnection(keys_.get(), "key-pressed", G_CALLBACK(on_key_pressed), this);

  // The mouse's side buttons, before the engine sees them: it would give the page a press
  // of either as a primary click. The gesture claims those and lets every other button
  // through.
  buttons_ = GObjectRef<GtkGesture>::adopt(gtk_gesture_click_new());
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons_.get()), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons_.get()),
                                             GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(
                                                  g_object_ref(buttons_.get())));
  button_pressed_ =
      SignalConnection(buttons_.get(), "pressed", G_CALLBACK(on_button_pressed), this);

  page_key_ = SignalConnection(view, "user-message-received", G_CALLBACK(on_page_key), this);
}

BrowserKeys::~BrowserKeys() {
  page_key_.disconnect();
  for (GtkEventController* controller :
       {keys_.get(), GTK_EVENT_CONTROLLER(buttons_.get())}) {
    GtkWidget* widget = gtk_event_controller_get_widget(controller);
    if (widget != nullptr) gtk_widget_remove_controller(widget, controller);
  }
}

void BrowserKeys::run(BrowserCommand command) {
  WebKitWebView* view = view_.get();
  switch (command) {
    case BrowserCommand::find:
      find_bar_.open();
      break;
    case BrowserCommand::find_next:
      find_bar_.find_next();
      break;
    case BrowserCommand::find_previous:
      find_bar_.find_previous();
      break;
    case BrowserCommand::dismiss:
      if (find_bar_.is_open()) {
        find_bar_.close();
      } else {
        webkit_web_view_stop_loading(view);
      }
      break;
    // Reloads and history moves are navigations: the navigation policy and the guard
    // decide them as any other.
    case BrowserCommand::reload:
      webkit_web_view_reload(view);
      break;
    case BrowserCommand::reload_bypassing_cache:
      webkit_web_view_reload_bypass_cache(view);
      break;
    case BrowserCommand::back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      break;
    case BrowserCommand::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      break;
    case BrowserCommand::print: {
      // The user's own request: the desktop's print dialog for the page, as the page's
      // print() opens it, without going through the checks for prints pages start.
      WebKitPrintOperation* operation = webkit_print_operation_new(view);
      GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
      webkit_print_operation_run_dialog(
          operation, root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
      g_object_unref(operation);
      break;
    }
  }
}

gboolean BrowserKeys::on_key_pressed(GtkEventControllerKey* /*keys*/, guint keyval,
                                     guint keycode, GdkModifierType state, gpointer self) {
  auto& keys = *static_cast<BrowserKeys*>(self);
  // Arrow keys that the view had come from the page's listener instead.
  if (is_arrow_key(keyval) && gtk_widget_is_focus(GTK_WIDGET(keys.view_.get()))) return FALSE;
  const auto command = command_for_key(keyval, keycode, state, KeyFocus::page);
  if (!command) return FALSE;
  keys.run(*command);
  return TRUE;
}

void BrowserKeys::on_button_pressed(GtkGestureClick* gesture, int /*presses*/, double /*x*/,
                                    double /*y*/, gpointer self) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  const auto command = mouse_button_command(button);
  if (!command) return;
  // The press and its release stay with the gesture.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  static_cast<BrowserKeys*>(self)->run(*command);
}

// The arrow keys held with a modifier that the page left alone, from the guard in the
// page's process (see extension/page_keys.hpp).
gboolean BrowserKeys::on_page_key(WebKitWebView* /*view*/, WebKitUserMessage* message,
                                  gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), webkit::page_key_message) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(webkit::page_key_type))) {
    return TRUE;
  }
  const char* key = nullptr;
  guint32 bits = 0;
  g_variant_get(parameters, "(&su)", &key, &bits);
  const std::string_view name(key);
  // Only the arrow keys come this way; anything else is not the guard's.
  if (name != "Left" && name != "Right" && name != "Up" && name != "Down") return TRUE;
  const unsigned modifiers = bits & (control_key | shift_key | alt_key | super_key);
  if (const auto command = browser_command(name, modifiers, KeyFocus::page)) {
    static_cast<BrowserKeys*>(self)->run(*command);
  }
  return TRUE;
}

}  // namespace tessaly::host::gtk
