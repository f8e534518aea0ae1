#pragma once
// The guard's watchers in a document: each is a script whose value is a function, run in
// one script world of each new document and called there with the one native function
// through which it reports back to the guard.

#include <webkit/webkit-web-process-extension.h>

#include <string_view>

namespace tessaly::host::webkit {

// Runs `watcher` in `world` of `frame`; when its value is a function, calls it with the
// native function `make_report(context)` makes in that world's context (a new reference).
template <typename MakeReport>
void install_watcher(WebKitFrame* frame, WebKitScriptWorld* world, std::string_view watcher,
                     MakeReport&& make_report) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) install = jsc_context_evaluate(
      context, watcher.data(), static_cast<gssize>(watcher.size()));
  if (!jsc_value_is_function(install)) return;
  g_autoptr(JSCValue) report = make_report(context);
  g_autoptr(JSCValue) result =
      jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_NONE);
}

}  // namespace tessaly::host::webkit
