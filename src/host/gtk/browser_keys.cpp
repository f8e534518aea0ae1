#include "host/gtk/browser_keys.hpp"

#include <string_view>

#include "host/gtk/browser_view.hpp"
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

BrowserKeys::BrowserKeys(BrowserView& owner) : owner_(owner) {
  GtkWidget* overlay = GTK_WIDGET(owner.overlay());
  // Capture phase on the overlay: keys while the keyboard is in one of the window's bars,
  // before the bar's entry or buttons use them. Keys for the page pass.
  keys_in_bars_ = GObjectRef<GtkEventController>::adopt(gtk_event_controller_key_new());
  gtk_event_controller_set_propagation_phase(keys_in_bars_.get(), GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(overlay, GTK_EVENT_CONTROLLER(g_object_ref(keys_in_bars_.get())));
  key_in_bars_ =
      SignalConnection(keys_in_bars_.get(), "key-pressed", G_CALLBACK(on_key_in_bars), this);

  // Bubble phase on the overlay: keys the page gave back.
  keys_left_alone_ = GObjectRef<GtkEventController>::adopt(gtk_event_controller_key_new());
  gtk_event_controller_set_propagation_phase(keys_left_alone_.get(), GTK_PHASE_BUBBLE);
  gtk_widget_add_controller(overlay, GTK_EVENT_CONTROLLER(g_object_ref(keys_left_alone_.get())));
  key_left_alone_ = SignalConnection(keys_left_alone_.get(), "key-pressed",
                                     G_CALLBACK(on_key_left_alone), this);

  // The mouse's side buttons, before the engine sees them: it would give the page a press
  // of either as a primary click. The gesture claims those and lets every other button
  // through.
  WebKitWebView* view = owner.view();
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
  for (GtkEventController* controller : {keys_in_bars_.get(), keys_left_alone_.get(),
                                         GTK_EVENT_CONTROLLER(buttons_.get())}) {
    GtkWidget* widget = gtk_event_controller_get_widget(controller);
    if (widget != nullptr) gtk_widget_remove_controller(widget, controller);
  }
}

gboolean BrowserKeys::on_key_in_bars(GtkEventControllerKey* /*keys*/, guint keyval,
                                     guint keycode, GdkModifierType state, gpointer self) {
  BrowserView& owner = static_cast<BrowserKeys*>(self)->owner_;
  const KeyFocus focus = owner.key_focus();
  if (focus == KeyFocus::page) return FALSE;  // the page's first
  const auto command = command_for_key(keyval, keycode, state, focus);
  if (!command) {
    if (focus == KeyFocus::find_bar) owner.find_bar().before_key(keyval, state);
    return FALSE;
  }
  owner.run(*command);
  return TRUE;
}

gboolean BrowserKeys::on_key_left_alone(GtkEventControllerKey* /*keys*/, guint keyval,
                                        guint keycode, GdkModifierType state, gpointer self) {
  BrowserView& owner = static_cast<BrowserKeys*>(self)->owner_;
  // Keys from the bars that they had no use for: the table had its say before.
  if (owner.key_focus() != KeyFocus::page) return FALSE;
  // Arrow keys that the view had come from the guard instead.
  if (is_arrow_key(keyval) && gtk_widget_is_focus(GTK_WIDGET(owner.view()))) return FALSE;
  const auto command = command_for_key(keyval, keycode, state, KeyFocus::page);
  if (!command) return FALSE;
  owner.run(*command);
  return TRUE;
}

void BrowserKeys::on_button_pressed(GtkGestureClick* gesture, int /*presses*/, double /*x*/,
                                    double /*y*/, gpointer self) {
  const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  const auto command = mouse_button_command(button);
  if (!command) return;
  // The press and its release stay with the gesture.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  static_cast<BrowserKeys*>(self)->owner_.run(*command);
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
    static_cast<BrowserKeys*>(self)->owner_.run(*command);
  }
  return TRUE;
}

}  // namespace tessaly::host::gtk
