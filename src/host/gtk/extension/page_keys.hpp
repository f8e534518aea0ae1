#pragma once
// Arrow keys held with a modifier that the page left alone. The engine keeps every arrow
// key for itself (it scrolls with them, or tries to, even with Alt held), so the program
// never gets Alt+Left or Alt+Right back from the view as it gets the other keys the page
// did not use. The guard watches them in the page, from its own script world, and tells
// the program in a fixed small message; page scripts have no way to post anything there.

#include <webkit/webkit-web-process-extension.h>

namespace tessaly::host::webkit {

// Watches trusted keydown events in every frame of `extension`'s pages from `world`, which
// must live as long as the process, and sends `page_key_message` for an arrow key held with
// Ctrl, Alt or Super once the page's handlers have all run without preventing it.
void watch_page_keys(WebKitScriptWorld* world);

}  // namespace tessaly::host::webkit
