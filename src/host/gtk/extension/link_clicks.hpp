#pragma once
// Outside links clicked in the page's main frame. Left to the engine, such a click is a
// navigation to another site: the engine starts a content process for it, in its sandbox,
// only for the guard there to stop the request and ask for the hand-out, half a second or
// more later; and once it has swapped processes, it keeps another one warm from then on.
// The guard answers these clicks in the page instead, before the engine starts anything,
// from its own script world, where the page cannot change what it reads.

#include <webkit/webkit-web-process-extension.h>

#include "main/navigation_policy.hpp"

namespace tessaly::host::webkit {

// Called with the address of a link whose click the guard stopped, and whether the page's
// script made the click (it is not trusted); it asks the program to hand it out.
using HandOutRequest = void (*)(const char* address, bool scripted, gpointer data);

// Watches the main frame's link clicks in every page of `extension`'s process: a click the
// page left alone on a link the navigation would take to the desktop's default handler is
// stopped, and `hand_out` is called with the link's address. Every other click, and every
// navigation not started by a link, is the engine's and the request guard's as before.
// `policy` (null when the program's data was unusable), `world` and `data` must live as
// long as the process.
void watch_link_clicks(WebKitScriptWorld* world, const NavigationPolicy* policy,
                       HandOutRequest hand_out, gpointer data);

}  // namespace tessaly::host::webkit
