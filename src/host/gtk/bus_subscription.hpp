#pragma once
// A subscription to a signal on a D-Bus connection, ended when it goes: its handler is not
// called after that. It holds the connection for as long as it lasts.

#include <gio/gio.h>

#include <utility>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class BusSubscription {
 public:
  BusSubscription() = default;
  // Subscribes as g_dbus_connection_signal_subscribe does, without a destroy notification:
  // `data` outlives the subscription.
  BusSubscription(GDBusConnection* bus, const char* sender, const char* interface,
                  const char* member, const char* path, const char* first_argument,
                  GDBusSignalCallback handler, gpointer data)
      : bus_(GObjectRef<GDBusConnection>::retain(bus)),
        id_(g_dbus_connection_signal_subscribe(bus, sender, interface, member, path,
                                               first_argument, G_DBUS_SIGNAL_FLAGS_NONE,
                                               handler, data, nullptr)) {}

  BusSubscription(BusSubscription&& other) noexcept
      : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  BusSubscription& operator=(BusSubscription&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  BusSubscription(const BusSubscription&) = delete;
  BusSubscription& operator=(const BusSubscription&) = delete;
  ~BusSubscription() { reset(); }

  void reset() {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(id_, 0));
    bus_.reset();
  }

 private:
  GObjectRef<GDBusConnection> bus_;
  guint id_ = 0;
};

}  // namespace tessaly::host::gtk
