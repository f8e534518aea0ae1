#include "host/gtk/extension/frame_notes.hpp"

#include <string>
#include <string_view>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/extension/document_watchers.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "embedded/guard_note_takers.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the document's own world before its scripts: each function that opens a
// dialog, prints or asks for a permission first calls `note` with what it does. The
// page may replace these functions with its own, but it cannot reach the engine's
// without the note: every document of the page, new frames' included, gets the same.
constexpr std::string_view note_takers = embedded::note_takers_script;

// What one document's note-taker needs; freed when the engine collects the function.
struct NoteTaker {
  GObjectRef<WebKitWebPage> page;
  GObjectRef<WebKitFrame> frame;
  GObjectRef<WebKitScriptWorld> world;
};

void delete_note_taker(gpointer taker) { delete static_cast<NoteTaker*>(taker); }

// Evaluates `script` in the guard's world of the frame, where the page has changed
// nothing.
JSCValue* evaluate_in_own_world(const NoteTaker& taker, const char* script) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(taker.frame.get(), taker.world.get());
  return jsc_context_evaluate(context, script, -1);
}

void on_note(const char* kind, gpointer data) {
  const auto& taker = *static_cast<const NoteTaker*>(data);
  if (kind == nullptr) return;
  // The document's origin: for an empty or script-made document, the one it inherited.
  g_autoptr(JSCValue) origin = evaluate_in_own_world(taker, "origin");
  g_autofree char* origin_text =
      jsc_value_is_string(origin) ? jsc_value_to_string(origin) : g_strdup("null");
  g_autoptr(JSCValue) active = evaluate_in_own_world(
      taker, "!!(navigator.userActivation && navigator.userActivation.isActive)");
  const bool activated = jsc_value_is_boolean(active) && jsc_value_to_boolean(active);
  // A floating message: sending it takes it over.
  WebKitUserMessage* message = webkit_user_message_new(
      frame_note_message, g_variant_new(frame_note_type, kind, origin_text, activated));
  webkit_web_page_send_message_to_view(taker.page.get(), message, nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* page_world, WebKitWebPage* page,
                              WebKitFrame* frame, gpointer own_world) {
  install_watcher(frame, page_world, note_takers, [&](JSCContext* context) {
    auto* taker = new NoteTaker{
        GObjectRef<WebKitWebPage>::retain(page), GObjectRef<WebKitFrame>::retain(frame),
        GObjectRef<WebKitScriptWorld>::retain(WEBKIT_SCRIPT_WORLD(own_world))};
    return jsc_value_new_function(context, "note", G_CALLBACK(on_note), taker, delete_note_taker,
                                  G_TYPE_NONE, 1, G_TYPE_STRING);
  });
}

}  // namespace

void take_frame_notes(WebKitWebProcessExtension* /*extension*/, WebKitScriptWorld* world) {
  // The page's own world; the connection lives as long as the process.
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), world, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
