#pragma once
// The guard's side of the bridge's call marks (call_marks.hpp) in the engine: the mark
// function in the key holder's world of every frame, and the verdict on endpoint requests.

#include <webkit/webkit-web-process-extension.h>

namespace tessaly::host::webkit {

// Gives the key holder's script world of every new document the mark function.
void mark_endpoint_calls(WebKitWebProcessExtension* extension);

// Whether the page's request for `address`, one for the call endpoint, carries an open mark
// (and closes it).
[[nodiscard]] bool endpoint_call_marked(WebKitWebPage* page, const char* address);

}  // namespace tessaly::host::webkit
