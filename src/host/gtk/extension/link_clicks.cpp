#include "host/gtk/extension/link_clicks.hpp"

#include <string_view>

#include "host/gtk/extension/document_watchers.hpp"
#include "host/gtk/extension/request_guard.hpp"
#include "embedded/guard_link_watcher.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of the main frame's documents before the page's scripts. The
// first listener of the window's capture phase finds the link; one put last in line for
// the bubble phase, which runs after every listener the page had, acts once the page has
// had its say: a click the page prevented, stopped on its way or made uncancellable is
// left to the engine, which then follows the link or not as it always does. `handOut`
// judges the address and, for one that goes to the desktop, asks for it; the click is
// then prevented, so the engine starts no navigation. A click the page's script made is
// asked for as such: the user's last action is no reason for it.
constexpr std::string_view link_watcher = embedded::link_watcher_script;

// Lives as long as the process, as the world and the policy do.
struct LinkWatcher {
  WebKitScriptWorld* world;
  const NavigationPolicy* policy;
  HandOutRequest hand_out;
  gpointer data;
};

gboolean on_hand_out(const char* address, gboolean scripted, gpointer data) {
  const auto& watcher = *static_cast<const LinkWatcher*>(data);
  if (address == nullptr || !hands_out_link(address, watcher.policy)) return FALSE;
  watcher.hand_out(address, scripted != FALSE, watcher.data);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* /*page*/,
                              WebKitFrame* frame, gpointer data) {
  // Child frames' links are the request guard's, which lets them load whatever they load.
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* watcher = static_cast<LinkWatcher*>(data);
  install_watcher(frame, watcher->world, link_watcher, [&](JSCContext* context) {
    return jsc_value_new_function(context, "handOut", G_CALLBACK(on_hand_out), watcher, nullptr,
                                  G_TYPE_BOOLEAN, 2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  });
}

}  // namespace

void watch_link_clicks(WebKitScriptWorld* world, const NavigationPolicy* policy,
                       HandOutRequest hand_out, gpointer data) {
  // Never freed: the watcher, like the connection, lives as long as the process.
  auto* watcher = new LinkWatcher{world, policy, hand_out, data};
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), watcher, nullptr,
                        G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
