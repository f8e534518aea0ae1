#include "host/gtk/notification_activation.hpp"

#include <gdk/wayland/gdkwayland.h>

#include <utility>

namespace tessaly::host::gtk {
namespace {

// The server sends the token just before it reports the click; the two may reach the
// program in either order. A token older than this belongs to some other click.
constexpr gint64 token_lifetime_us = G_USEC_PER_SEC;

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

}  // namespace

NotificationActivation::NotificationActivation(GtkWindow* window)
    : window_(window), cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_session_bus, this);
}

NotificationActivation::~NotificationActivation() {
  g_cancellable_cancel(cancellable_.get());
}

void NotificationActivation::on_session_bus(GObject* /*source*/, GAsyncResult* result,
                                            gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) return;  // cancelled (this is gone), or no bus: no tokens either
  auto& activation = *static_cast<NotificationActivation*>(self);
  // From the owner of the notification service's name alone: the bus delivers nobody
  // else's signals under it.
  activation.subscription_ =
      BusSubscription(bus, notifications_name, notifications_name, "ActivationToken",
                      notifications_path, nullptr, on_activation_token, self);
}

void NotificationActivation::on_activation_token(GDBusConnection* /*bus*/,
                                                 const char* /*sender*/, const char* /*path*/,
                                                 const char* /*interface*/,
                                                 const char* /*signal*/, GVariant* parameters,
                                                 gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const char* token = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &token);
  if (*token == '\0') return;
  auto& activation = *static_cast<NotificationActivation*>(self);
  const gint64 now = g_get_monotonic_time();
  if (now - std::exchange(activation.clicked_time_, 0) <= token_lifetime_us) {
    activation.present(token);  // the click came first
    return;
  }
  activation.token_ = token;
  activation.token_time_ = now;
}

void NotificationActivation::clicked() {
  const gint64 now = g_get_monotonic_time();
  std::string token = std::exchange(token_, {});
  if (!token.empty() && now - token_time_ <= token_lifetime_us) {
    present(token);
    return;
  }
  present({});
  clicked_time_ = now;
}

void NotificationActivation::present(const std::string& token) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  // The toolkit activates the window with the display's startup token when it has one
  // (and takes it), else with one it asks for itself, which the compositor refuses while
  // another client has the focus.
  if (!token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  }
  gtk_window_present(window_);
}

}  // namespace tessaly::host::gtk
