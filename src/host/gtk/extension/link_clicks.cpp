#include "host/gtk/extension/link_clicks.hpp"

#include "host/gtk/extension/document_watchers.hpp"
#include "host/gtk/extension/request_guard.hpp"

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
constexpr const char* link_watcher = R"JS(((handOut) => {
  // Elements the engine may act on in place of a link that holds them.
  const ownActivation = 'button, input, select, textarea, label, summary, details, ' +
                        'iframe, object, embed, video, audio, img[ismap]';
  const linkOf = (event) => {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) return node;
      if (node instanceof ShadowRoot) continue;
      if (!(node instanceof Element) || node instanceof SVGAElement ||
          node.matches(ownActivation)) return null;
    }
    return null;
  };
  // The browsing context the link loads into: this window, or another one.
  const targetOf = (link) => {
    if (link.hasAttribute('target')) return link.getAttribute('target');
    const base = document.querySelector('base[target]');
    return base ? base.getAttribute('target') : '';
  };
  const inThisWindow = (link) =>
      ['', '_self', '_top', '_parent'].includes(targetOf(link).toLowerCase());

  let pending = null;  // {event, link}: the click now on its way
  const afterThePage = (event) => {
    removeEventListener('click', afterThePage);
    const link = pending && pending.event === event ? pending.link : null;
    pending = null;
    if (!link || !event.cancelable || event.defaultPrevented || !link.isConnected ||
        !link.hasAttribute('href') || link.hasAttribute('download') ||
        link.isContentEditable || !inThisWindow(link)) return;
    if (handOut(link.href, !event.isTrusted)) event.preventDefault();
  };
  addEventListener('click', (event) => {
    removeEventListener('click', afterThePage);
    pending = null;
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.altKey ||
        event.metaKey) return;
    const link = linkOf(event);
    if (!link) return;
    pending = {event, link};
    addEventListener('click', afterThePage);
  }, true);
})
)JS";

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
