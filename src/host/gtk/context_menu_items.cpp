/*
 * Strips from each of the view's context menus the engine's items whose stock action opens a link,
 * image, frame, video or audio in a new window, and leaves the menu to show with everything else.
 */
#include "host/gtk/context_menu_items.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tessaly::host::gtk {
namespace {

constexpr std::array another_window{
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

}  // namespace

ContextMenuItems::ContextMenuItems(WebKitWebView* view)
    : context_menu_(view, "context-menu", G_CALLBACK(on_context_menu), this) {}

gboolean ContextMenuItems::on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu,
                                           WebKitHitTestResult* /*hit*/, gpointer /*self*/) {
  // Items are gathered first and removed after the walk, because the walk runs over the menu's own
  // item list, which each removal changes.
  std::vector<WebKitContextMenuItem*> dropped;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (std::ranges::find(another_window, webkit_context_menu_item_get_stock_action(entry)) !=
        another_window.end()) {
      dropped.push_back(entry);
    }
  }
  for (WebKitContextMenuItem* entry : dropped) webkit_context_menu_remove(menu, entry);
  return FALSE;  // the menu shows, with the engine's other items
}

}  // namespace tessaly::host::gtk
