#pragma once
// What a person expects around the web view of a window, where the engine alone brings
// less: notices of downloads, questions for permissions, recovery when the page's process
// dies, notifications that lead back to the window, no inspector and no zoom.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include "host/navigation.hpp"

namespace tessaly::host::gtk {

// Sets all of it up for `view` in `window`, before the view's first load, and returns the
// widget to put in the window in the view's place. `domain` is the service's: only its
// pages may ask the user for permissions. `navigation_handler`, when not null, outlives the
// view and decides the context menu's downloads as it decides a click on their link.
[[nodiscard]] GtkWidget* attach_view_services(GtkWindow* window, WebKitWebView* view,
                                              std::string domain,
                                              const NavigationHandler* navigation_handler);

}  // namespace tessaly::host::gtk
