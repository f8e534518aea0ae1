#include "host/gtk/view_services.hpp"

#include <utility>

#include "host/gtk/crash_recovery.hpp"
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

// Assistive tools name the view after the page it shows, or after its window while the
// page has no title. The window outlives its view.
void name_view_after_its_page(WebKitWebView* view, GParamSpec* /*title*/, gpointer window) {
  const char* name = webkit_web_view_get_title(view);
  if (name == nullptr || *name == '\0') name = gtk_window_get_title(GTK_WINDOW(window));
  gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name != nullptr ? name : "", -1);
}

}  // namespace

GtkWidget* attach_view_services(GtkWindow* window, WebKitWebView* view, std::string domain) {
  GtkWidget* layer = wrap_in_notice_layer(view);
  ask_user_for_permissions(view, window, std::move(domain));
  recover_from_crashes(view);
  guard_inspector_keys(window);
  disable_pinch_zoom(view);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), window);
  name_view_after_its_page(view, nullptr, window);
  g_signal_connect(view, "notify::title", G_CALLBACK(name_view_after_its_page), window);
  return layer;
}

}  // namespace tessaly::host::gtk
