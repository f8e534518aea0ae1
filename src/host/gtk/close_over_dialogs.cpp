#include "host/gtk/close_over_dialogs.hpp"

#include <vector>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

// The close request reaches GTK as a delete event on the window's surface; a hook on the
// surfaces' "event" signal sees it before GTK's own handler, which holds it back while
// the window is under a modal dialog. The engine's print dialog is not modal but waits
// for its answer in a loop of its own, which would keep the program running without a
// window: it is dismissed too.
CloseOverDialogs::CloseOverDialogs(GtkWindow* window)
    : window_(window),
      surface_class_(static_cast<GTypeClass*>(g_type_class_ref(GDK_TYPE_SURFACE)),
                     g_type_class_unref) {
  signal_ = g_signal_lookup("event", GDK_TYPE_SURFACE);
  hook_ = g_signal_add_emission_hook(signal_, 0, on_surface_event, this, nullptr);
}

CloseOverDialogs::~CloseOverDialogs() {
  g_signal_remove_emission_hook(signal_, hook_);
}

gboolean CloseOverDialogs::on_surface_event(GSignalInvocationHint* /*hint*/, guint count,
                                            const GValue* values, gpointer self) {
  constexpr gboolean keep_hook = TRUE;
  if (count < 2) return keep_hook;
  auto& close = *static_cast<CloseOverDialogs*>(self);
  auto* event = static_cast<GdkEvent*>(g_value_peek_pointer(&values[1]));
  if (event == nullptr || gdk_event_get_event_type(event) != GDK_DELETE) return keep_hook;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(close.window_));
  if (surface == nullptr || g_value_get_object(&values[0]) != surface) return keep_hook;
  close.dismiss_dialogs();
  return keep_hook;
}

void CloseOverDialogs::dismiss_dialogs() {
  // The list first: a dismissed dialog may go from the toplevels at once.
  std::vector<GObjectRef<GtkWindow>> dialogs;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
    auto toplevel = GObjectRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    if (gtk_window_get_transient_for(toplevel.get()) == window_ &&
        gtk_widget_get_visible(GTK_WIDGET(toplevel.get()))) {
      dialogs.push_back(std::move(toplevel));
    }
  }
  // Each answers with its dismissal, and its owner ends it as after any answer. (Closing
  // the print dialog would destroy it under the engine, which destroys it itself once
  // answered.)
  for (const auto& dialog : dialogs) {
    if (GTK_IS_DIALOG(dialog.get())) {
      gtk_dialog_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_DELETE_EVENT);
    } else {
      gtk_window_close(dialog.get());
    }
  }
}

}  // namespace tessaly::host::gtk
