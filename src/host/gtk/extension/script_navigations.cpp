#include "host/gtk/extension/script_navigations.hpp"

#include <string_view>

#include "host/gtk/extension/document_watchers.hpp"
#include "host/gtk/extension/request_guard.hpp"
#include "embedded/guard_navigation_watcher.hpp"

namespace tessaly::host::webkit {
namespace {

// Runs in the guard's world of the main frame's documents before the page's scripts. The
// engine announces a navigation of this document to the window's navigation object,
// whose listeners run at the target: capturing ones first, then the rest. The first
// capturing listener puts one last in line for the rest, so it runs after every listener
// the page had: a navigation the page cancelled itself stays cancelled, one it took over
// is its own (only same-origin ones can be), and a history move or a reload is the
// engine's. So is one the user started (a link or a form sent by a click or a key, which
// the engine loads in another process when it leaves the site, and a middle or modified
// click, which the program refuses itself). `handOut` judges the address and, for one
// that goes to the desktop, asks for it; the navigation is then cancelled before the
// engine starts anything.
constexpr std::string_view navigation_watcher = embedded::navigation_watcher_script;

// Lives as long as the process, as the world and the policy do.
struct NavigationWatcher {
  WebKitScriptWorld* world;
  const NavigationPolicy* policy;
  NavigationHandOut hand_out;
  gpointer data;
};

gboolean on_hand_out(const char* address, gpointer data) {
  const auto& watcher = *static_cast<const NavigationWatcher*>(data);
  if (address == nullptr || !hands_out_link(address, watcher.policy)) return FALSE;
  watcher.hand_out(address, watcher.data);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* /*page_world*/, WebKitWebPage* /*page*/,
                              WebKitFrame* frame, gpointer data) {
  // Child frames load whatever they load; the request guard judges the main frame alone.
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* watcher = static_cast<NavigationWatcher*>(data);
  install_watcher(frame, watcher->world, navigation_watcher, [&](JSCContext* context) {
    return jsc_value_new_function(context, "handOut", G_CALLBACK(on_hand_out), watcher, nullptr,
                                  G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
  });
}

}  // namespace

void watch_script_navigations(WebKitScriptWorld* world, const NavigationPolicy* policy,
                              NavigationHandOut hand_out, gpointer data) {
  // Never freed: the watcher, like the connection, lives as long as the process.
  auto* watcher = new NavigationWatcher{world, policy, hand_out, data};
  g_signal_connect_data(webkit_script_world_get_default(), "window-object-cleared",
                        G_CALLBACK(on_window_object_cleared), watcher, nullptr,
                        G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::webkit
