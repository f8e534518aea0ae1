#pragma once
// Every frame the toolkit draws allocates the window's buffers afresh, several megabytes,
// and the C library hands them back to the system when they are freed; each key's frame
// then pays for mapping and clearing those pages again, most of the program's own CPU time
// per key in software rendering. While the user types, freed memory stays with the
// program; a second after the last key the library's own rules come back and the memory
// goes back to the system, so the program holds no more than before once the typing stops.

#include <gtk/gtk.h>

namespace tessaly::host::gtk {

// Watches the keys pressed in `window` (every window of the program may share the one
// typing spell).
void keep_frame_memory_while_typing(GtkWindow* window);

}  // namespace tessaly::host::gtk
