#include "host/gtk/extension/spelling_words.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of every document. Registered before the page's scripts, in
// the bubble phase at the window, it runs after the page's own handlers on the event's way
// down and up, so a page that shows a menu of its own keeps its selection; the engine
// builds its menu only once every handler has run.
constexpr const char* word_selector = R"JS((() => {
  const letter = /[\p{L}\p{M}\p{N}'\u2019]/u;
  const around = (text, at) => {
    let start = at;
    let end = at;
    while (start > 0 && letter.test(text[start - 1])) --start;
    while (end < text.length && letter.test(text[end])) ++end;
    return start < end ? [start, end] : null;
  };
  addEventListener('contextmenu', (event) => {
    if (!event.isTrusted || event.defaultPrevented) return;
    const target = event.target;
    if (target instanceof HTMLTextAreaElement ||
        (target instanceof HTMLInputElement && /^(text|search|email|url)$/.test(target.type))) {
      if (target.selectionStart !== target.selectionEnd) return;
      const word = around(target.value, target.selectionStart);
      if (word) target.setSelectionRange(word[0], word[1]);
      return;
    }
    const selection = getSelection();
    const node = selection.focusNode;
    if (!selection.isCollapsed || !node || node.nodeType !== Node.TEXT_NODE ||
        !node.parentElement || !node.parentElement.isContentEditable) return;
    const word = around(node.data, selection.focusOffset);
    if (word) selection.setBaseAndExtent(node, word[0], node, word[1]);
  });
})();
)JS";

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* /*page*/,
                              WebKitFrame* frame, gpointer world) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, WEBKIT_SCRIPT_WORLD(world));
  g_autoptr(JSCValue) result = jsc_context_evaluate(context, word_selector, -1);
}

}  // namespace

void select_words_for_spelling(WebKitScriptWorld* world) {
  // The page's world announces every new document; the connection lives as long as the
  // process, as the world does.
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), world, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
