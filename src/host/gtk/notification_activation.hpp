#pragma once
// Bringing the window forward when the user clicks one of its page's notifications. Under
// X the window manager raises a window the program presents. A Wayland compositor moves
// the focus only for an activation token from a client that had the user's input at the
// time, which here is the notification server, not the program: the server hands its
// token for the click out with the click (the ActivationToken signal of the notification
// service), and the window is presented with it.

#include <gtk/gtk.h>

#include <string>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/bus_subscription.hpp"

namespace tessaly::host::gtk {

class NotificationActivation {
 public:
  // Listens for the notification server's activation tokens on the session bus.
  explicit NotificationActivation(GtkWindow* window);
  ~NotificationActivation();
  NotificationActivation(const NotificationActivation&) = delete;
  NotificationActivation& operator=(const NotificationActivation&) = delete;

  // A notification of the window's page was clicked: presents the window, with the
  // server's token for the click when it has come or comes within a moment.
  void clicked();

 private:
  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_activation_token(GDBusConnection* bus, const char* sender, const char* path,
                                  const char* interface, const char* signal,
                                  GVariant* parameters, gpointer self);
  void present(const std::string& token);

  GtkWindow* window_;
  GObjectRef<GCancellable> cancellable_;
  BusSubscription subscription_;
  std::string token_;        // the latest token, until used or stale
  gint64 token_time_ = 0;    // when it came (monotonic, microseconds)
  gint64 clicked_time_ = 0;  // a click presented without a token, waiting for one
};

}  // namespace tessaly::host::gtk
