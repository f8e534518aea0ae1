#pragma once
// Downloads of the engine's network session: saved in the user's Downloads folder under a
// name no existing file has, and told to the user in the window that started them.

#include <webkit/webkit.h>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class Downloads {
 public:
  explicit Downloads(WebKitNetworkSession* session);
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  GObjectRef<WebKitNetworkSession> session_;
  SignalConnection started_;
};

}  // namespace tessaly::host::gtk
