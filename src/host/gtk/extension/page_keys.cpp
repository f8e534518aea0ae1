#include "host/gtk/extension/page_keys.hpp"

#include <string_view>

#include "host/gtk/extension/document_watchers.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "embedded/guard_key_watcher.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of every document before the page's scripts, so its capture
// listener is the first. The timeout runs once the page's handlers have all seen the
// event, when defaultPrevented is final. Plain arrows (scrolling, moving the caret) are
// never the program's, so they cost nothing here.
constexpr std::string_view key_watcher = embedded::key_watcher_script;

void on_key(const char* key, guint modifiers, gpointer page) {
  if (key == nullptr) return;
  const std::string_view name(key);
  if (name != "Left" && name != "Right" && name != "Up" && name != "Down") return;
  // A floating message: sending it takes it over.
  webkit_web_page_send_message_to_view(
      WEBKIT_WEB_PAGE(page),
      webkit_user_message_new(page_key_message, g_variant_new(page_key_type, key, modifiers)),
      nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* page,
                              WebKitFrame* frame, gpointer world) {
  install_watcher(frame, WEBKIT_SCRIPT_WORLD(world), key_watcher, [&](JSCContext* context) {
    return jsc_value_new_function(context, "report", G_CALLBACK(on_key), g_object_ref(page),
                                  g_object_unref, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_UINT);
  });
}

}  // namespace

void watch_page_keys(WebKitScriptWorld* world) {
  // The page's world announces every new document; the connection lives as long as the
  // process, as the world does.
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), world, nullptr, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
