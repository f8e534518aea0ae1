#include "host/gtk/downloads.hpp"

#include "host/gtk/browser_view.hpp"

namespace tessaly::host::gtk {
namespace {

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer /*user_data*/) {
  // A page's download goes to its window's list, which decides the rest.
  if (WebKitWebView* view = webkit_download_get_web_view(download); view != nullptr) {
    if (BrowserView* owner = BrowserView::of(view); owner != nullptr) {
      owner->downloads().track(download);
      return;
    }
  }
  // Without a window to list it, nobody could see, cancel or find the file.
  webkit_download_cancel(download);
}

}  // namespace

Downloads::Downloads(WebKitNetworkSession* session)
    : session_(GObjectRef<WebKitNetworkSession>::retain(session)),
      started_(session, "download-started", G_CALLBACK(on_download_started), nullptr) {}

}  // namespace tessaly::host::gtk
