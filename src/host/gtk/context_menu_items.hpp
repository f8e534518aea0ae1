#pragma once
// The engine's context menu in a program with one window: the items that would open
// another window (a link, an image, a frame, a video or an audio in a new window) can do
// nothing here, so the menu does not offer them. Every other item of the engine's stays.

#include <webkit/webkit.h>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class ContextMenuItems {
 public:
  // Before the view's first menu; the view outlives this.
  explicit ContextMenuItems(WebKitWebView* view);

 private:
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self);

  SignalConnection context_menu_;
};

}  // namespace tessaly::host::gtk
