#pragma once
// The web process's part of form memory: it tells the program when the user is in a text
// field that may get earlier entries, where that field is, and what a form sent; and it
// fills a field with the entry the user chose in the program. It runs in the guard's own
// script world, so the page cannot change what it reads or listen to what it reports,
// and it never holds an entry the user did not choose.

#include <webkit/webkit-web-process-extension.h>

namespace tessaly::host::webkit {

// Watches the text fields of every document of the pages of `extension`'s process whose
// origin is the page's own. `world` is the guard's own script world.
void watch_form_fields(WebKitWebProcessExtension* extension, WebKitScriptWorld* world);

}  // namespace tessaly::host::webkit
