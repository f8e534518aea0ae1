#include "host/gtk/extension/endpoint_calls.hpp"

#include <sys/random.h>

#include <array>
#include <cstddef>

#include "host/gtk/extension/call_marks.hpp"
#include "host/gtk/extension/guard_protocol.hpp"

namespace tessaly::host::webkit {
namespace {

constexpr const char* marks_data_key = "tessaly-call-marks";
constexpr const char* world_data_key = "tessaly-key-holder-world";

// One page's marks, shared by its frames: the engine offers their requests on the page.
CallMarks& marks_of(WebKitWebPage* page) {
  auto* marks = static_cast<CallMarks*>(g_object_get_data(G_OBJECT(page), marks_data_key));
  if (marks == nullptr) {
    marks = new CallMarks;
    g_object_set_data_full(G_OBJECT(page), marks_data_key, marks,
                           [](gpointer data) { delete static_cast<CallMarks*>(data); });
  }
  return *marks;
}

// The mark function's result: a new mark, or null (no text) when none may be issued.
char* issue_mark(gpointer page) {
  std::array<std::byte, CallMarks::random_bytes> random{};
  // From the system's secure source: a page that could foresee a mark could use it first.
  if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    return nullptr;
  }
  const auto mark = marks_of(WEBKIT_WEB_PAGE(page)).issue(random, CallMarks::Clock::now());
  return mark ? g_strdup(mark->c_str()) : nullptr;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer /*data*/) {
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) function =
      jsc_value_new_function(context, "mark", G_CALLBACK(issue_mark), g_object_ref(page),
                             g_object_unref, G_TYPE_STRING, 0);
  jsc_context_set_value(context, call_mark_function, function);
}

}  // namespace

void mark_endpoint_calls(WebKitWebProcessExtension* extension) {
  // The world the program names for the key holder; the page's scripts never run in it.
  WebKitScriptWorld* world = webkit_script_world_new_with_name(key_holder_world);
  g_object_set_data_full(G_OBJECT(extension), world_data_key, world, g_object_unref);
  g_signal_connect_data(world, "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                        nullptr, nullptr, G_CONNECT_DEFAULT);
}

bool endpoint_call_marked(WebKitWebPage* page, const char* address) {
  return marks_of(page).redeem(endpoint_call_mark(address), CallMarks::Clock::now());
}

}  // namespace tessaly::host::webkit
