#include "host/gtk/extension/spelling_words.hpp"

#include <string_view>

#include "embedded/guard_word_selector.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of every document. Registered before the page's scripts, in
// the bubble phase at the window, it runs after the page's own handlers on the event's way
// down and up, so a page that shows a menu of its own keeps its selection; the engine
// builds its menu only once every handler has run.
constexpr std::string_view word_selector = embedded::word_selector_script;

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* /*page*/,
                              WebKitFrame* frame, gpointer world) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, WEBKIT_SCRIPT_WORLD(world));
  g_autoptr(JSCValue) result = jsc_context_evaluate(
      context, word_selector.data(), static_cast<gssize>(word_selector.size()));
}

}  // namespace

void select_words_for_spelling(WebKitScriptWorld* world) {
  // The page's world announces every new document; the connection lives as long as the
  // process, as the world does.
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), world, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
