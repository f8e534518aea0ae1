#pragma once
// Keeps the toolkit's and the engine's inspection tools and page zoom out of the user's
// reach: the engine's own developer tools are off in its settings; what remains is
// guarded here.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessaly::host::gtk {

// Swallows the keys that open the toolkit's interactive inspector (Ctrl+Shift+I and
// Ctrl+Shift+D, `keep_from_toolkit` in the key table) before anything in `window` sees
// them, the page included: they must be kept also while the window holds no page.
void guard_inspector_keys(GtkWindow* window);

// Turns off the view's pinch gesture (touchscreen and touchpad), which changes the page's
// scale: the page stays at 100 %.
void disable_pinch_zoom(WebKitWebView* view);

}  // namespace tessaly::host::gtk
