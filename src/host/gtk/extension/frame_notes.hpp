#pragma once
// Tells the program which frame is about to open a script dialog, print, or ask for a
// permission. The engine's signals in the program carry no frame, and a page's child
// frame may belong to any site; the program names the frame's own origin and checks the
// frame's own user action from these notes.

#include <webkit/webkit-web-process-extension.h>

namespace tessaly::host::webkit {

// Puts the note-takers in place in every document of the pages of `extension`'s
// process, before the document's own scripts run. `world` is the guard's own script
// world, where the page cannot change what the notes read.
void take_frame_notes(WebKitWebProcessExtension* extension, WebKitScriptWorld* world);

}  // namespace tessaly::host::webkit
