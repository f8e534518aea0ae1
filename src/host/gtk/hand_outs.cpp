#include "host/gtk/hand_outs.hpp"

#include <string>

#include "host/navigation.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

void on_launched(GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    // Nothing waits for it: the navigation was cancelled whatever the desktop made of it.
    g_debug("no handler started: %s", error != nullptr ? error->message : "unknown error");
  }
}

HandOutLimiter::KeyKind key_kind(GdkEvent* key) {
  using enum HandOutLimiter::KeyKind;
  const guint keyval = gdk_key_event_get_keyval(key);
  if (gdk_key_event_is_modifier(key) ||
      (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) ||
      (keyval >= GDK_KEY_ISO_Lock && keyval <= GDK_KEY_ISO_Level5_Lock) ||
      keyval == GDK_KEY_Num_Lock || keyval == GDK_KEY_Scroll_Lock) {
    return modifier;
  }
  constexpr auto command_modifiers = GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK |
                                     GDK_META_MASK | GDK_HYPER_MASK;
  if ((gdk_event_get_modifier_state(key) & command_modifiers) != 0) return other;
  if (keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete) {
    return typing;
  }
  const gunichar character = gdk_keyval_to_unicode(keyval);
  // Control characters (Enter, Tab, Esc) are no text.
  return character >= 0x20 && character != 0x7f ? typing : other;
}

}  // namespace

void HandOuts::watch(GtkWindow* window) {
  // In the capture phase the window sees each event before the web view does; only the
  // window system's events arrive here, never a page script's synthetic ones.
  GtkEventController* watcher = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(watcher, GTK_PHASE_CAPTURE);
  g_signal_connect_data(watcher, "event", G_CALLBACK(on_window_event), this, nullptr,
                        G_CONNECT_DEFAULT);
  gtk_widget_add_controller(GTK_WIDGET(window), watcher);  // the window owns it
}

gboolean HandOuts::on_window_event(GtkEventControllerLegacy* /*controller*/, GdkEvent* event,
                                   gpointer self) {
  HandOutLimiter& limiter = static_cast<HandOuts*>(self)->limiter_;
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      limiter.note_user_action(HandOutLimiter::Clock::now());
      break;
    case GDK_KEY_PRESS:
      limiter.note_key_press(gdk_key_event_get_keycode(event), key_kind(event),
                             HandOutLimiter::Clock::now());
      break;
    case GDK_KEY_RELEASE:
      limiter.note_key_release(gdk_key_event_get_keycode(event));
      break;
    default:
      break;
  }
  return GDK_EVENT_PROPAGATE;
}

std::expected<void, int> HandOuts::open(std::string_view address) {
  const auto checked = address_for_default_handler(address);
  if (!checked) return std::unexpected(static_cast<int>(G_IO_ERROR_NOT_SUPPORTED));
  // Web addresses reach here only from the navigation guard, which hands out the main
  // frame's alone. Mail and telephone addresses come from the engine's navigation
  // decision, which does not say which frame asked.
  const auto scheme = url::parse(*checked)->scheme();
  const auto source = scheme == "http" || scheme == "https" ? HandOutLimiter::Source::main_frame
                                                            : HandOutLimiter::Source::any_frame;
  const auto cause = ScriptedRequest::active() ? HandOutLimiter::Cause::page_script
                                               : HandOutLimiter::Cause::unknown;
  if (!limiter_.admit(scheme, source, HandOutLimiter::Clock::now(), cause)) {
    return std::unexpected(static_cast<int>(G_IO_ERROR_BUSY));
  }
  // The desktop's launch context lets the handler's window come to the front. GIO runs
  // the handler from its desktop entry with the address as one argument, without a shell.
  GdkDisplay* display = gdk_display_get_default();
  g_autoptr(GdkAppLaunchContext) launch =
      display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
  g_app_info_launch_default_for_uri_async(
      checked->c_str(), launch != nullptr ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, nullptr,
      on_launched, nullptr);
  return {};
}

}  // namespace tessaly::host::gtk
