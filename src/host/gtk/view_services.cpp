#include "host/gtk/view_services.hpp"

#include <utility>

#include "host/gtk/crash_recovery.hpp"
#include "host/gtk/load_failure_page.hpp"
#include "host/gtk/permission_requests.hpp"
#include "host/gtk/shortcut_guard.hpp"
#include "host/gtk/window_notices.hpp"

namespace tessaly::host::gtk {
namespace {

void on_notification_clicked(WebKitNotification* /*notification*/, gpointer window) {
  gtk_window_present(GTK_WINDOW(window));
}

// The engine shows the notification through the desktop's notification service; a click
// on it brings the window forward as well as telling the page.
gboolean on_show_notification(WebKitWebView* /*view*/, WebKitNotification* notification,
                              gpointer window) {
  g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), window,
                          G_CONNECT_DEFAULT);
  return FALSE;
}

}  // namespace

GtkWidget* attach_view_services(GtkWindow* window, WebKitWebView* view, std::string domain) {
  GtkWidget* layer = wrap_in_notice_layer(view);
  ask_user_for_permissions(view, window, std::move(domain));
  recover_from_crashes(view);
  LoadFailurePage::attach(window, view, GTK_OVERLAY(layer));
  guard_inspector_keys(window);
  disable_pinch_zoom(view);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), window);
  return layer;
}

}  // namespace tessaly::host::gtk
