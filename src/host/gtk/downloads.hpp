#pragma once
// Downloads of the engine's network session, each handed to the window whose page started it
// (see downloads_panel.hpp).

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
