#include "host/gtk/shortcut_guard.hpp"

#include "host/gtk/browser_keys.hpp"
#include "host/startup_moments.hpp"

namespace tessaly::host::gtk {
namespace {

gboolean on_key_pressed(GtkEventControllerKey* /*controller*/, guint keyval, guint keycode,
                        GdkModifierType state, gpointer /*data*/) {
  note_key_press();  // the first the program sees of a key
  // Every key press of the window comes here first: the table only for Ctrl+Shift ones.
  constexpr auto both = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  if ((state & both) != both) return FALSE;
  return command_for_key(keyval, keycode, state, KeyFocus::page) ==
                 BrowserCommand::keep_from_toolkit
             ? TRUE
             : FALSE;
}

}  // namespace

void guard_inspector_keys(GtkWindow* window) {
  // The capture phase runs before the focused web view and before the window's own key
  // bindings, where the inspector's live.
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

void disable_pinch_zoom(WebKitWebView* view) {
  g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    g_autoptr(GtkEventController) controller =
        static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_ZOOM(controller)) {
      gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_NONE);
    }
  }
}

}  // namespace tessaly::host::gtk
