#pragma once
// The icon of the program's windows. GTK looks window icons up by name in the icon
// theme; the program's own icons are installed there under the application's identifier
// (hicolor layout, <prefix>/share/icons), and the build makes the same layout in
// <build>/share/icons next to <build>/bin.

#include <gtk/gtk.h>

namespace tessaly::manifest {
struct AppManifest;
}  // namespace tessaly::manifest

namespace tessaly::host::gtk {

// When the manifest has a default window icon: every window added to `application` from
// now on advertises that image, and any other window of the process (dialogs the engine
// opens) the theme's icon named after the manifest's identifier, with the program's own
// icon folder added to the theme of the default display. The name is given when the loop
// is first idle after the first window was added, so that looking it up in the theme does
// not hold up that window and its first load; from then on the application's windows
// advertise every size the theme has of it (the manifest's image alone where it has none). Without a default
// window icon nothing is set and windows have none. Call once, after the display is open
// and before the first window exists.
void install_default_window_icon(GtkApplication* application,
                                 const manifest::AppManifest& manifest);

}  // namespace tessaly::host::gtk
