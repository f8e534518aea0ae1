#include "host/gtk/shortcut_guard.hpp"

namespace tessaly::host::gtk {
namespace {

gboolean on_key_pressed(GtkEventControllerKey* /*controller*/, guint keyval, guint /*keycode*/,
                        GdkModifierType state, gpointer /*data*/) {
  const auto modifiers =
      state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
  if (modifiers != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return FALSE;
  const guint key = gdk_keyval_to_lower(keyval);
  return key == GDK_KEY_i || key == GDK_KEY_d ? TRUE : FALSE;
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
