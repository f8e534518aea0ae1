#pragma once
// Navigations of the page's main frame that its script starts to an outside address:
// assignments to location, location.assign() and replace(), forms sent, window.open() into
// the same window. Left to the engine, the load starts and the request guard can stop it
// only by stopping every load of the page, the page's own running requests (a draft being
// saved, an upload, an image) with it. The guard decides these in the page instead, as the
// engine announces each navigation to the document before it starts the load, from its own
// script world, and only once the page's own listeners have had their say.
//
// A server's redirect out of the service is not announced to the page: it still meets the
// request guard, which stops the load and with it the page's running requests.

#include <webkit/webkit-web-process-extension.h>

#include "main/navigation_policy.hpp"

namespace tessaly::host::webkit {

// Called with the address of a navigation the guard stopped in the page; it asks the
// program to hand it out.
using NavigationHandOut = void (*)(const char* address, gpointer data);

// Watches the main frame's navigations in every page of the process: one the page left
// alone that the policy would hand to the desktop's default handler is stopped before the
// engine starts its load, and `hand_out` is called with its address. Every other
// navigation is the engine's and the request guard's as before. `policy` (null when the
// program's data was unusable), `world` and `data` must live as long as the process.
void watch_script_navigations(WebKitScriptWorld* world, const NavigationPolicy* policy,
                              NavigationHandOut hand_out, gpointer data);

}  // namespace tessaly::host::webkit
