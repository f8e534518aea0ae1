#include "host/gtk/downloads.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "host/download_files.hpp"
#include "host/gtk/browser_view.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* download_state_key = "tessaly-download";
// The engine writes a download into this file beside its destination and renames it at
// the end; a name is free only when this one is free too.
constexpr std::string_view engine_partial_suffix = ".wkdownload";

// What the program knows of one download, kept with the download object.
struct DownloadState {
  fs::path destination;  // empty until a name has been reserved
  bool failed = false;
};

void delete_download_state(gpointer state) { delete static_cast<DownloadState*>(state); }

DownloadState& state_of(WebKitDownload* download) {
  return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), download_state_key));
}

// XDG_DOWNLOAD_DIR from the user's user-dirs.dirs, else ~/Downloads.
fs::path downloads_folder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && *xdg != '\0') {
    return xdg;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                               gpointer /*user_data*/) {
  const std::string name = download_file_name(suggested_name != nullptr ? suggested_name : "");
  const fs::path folder = downloads_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  auto reserved = reserve_download_file(folder, name, engine_partial_suffix);
  if (!reserved) {
    // Left to itself the engine would pick a name of its own, which may be taken.
    state_of(download).failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state_of(download).destination = *reserved;
  // The empty file reserved just now is the program's own: the engine may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, reserved->c_str());
  return TRUE;
}

// A download that did not finish leaves neither the engine's partial file nor the empty
// file that held its name.
void on_failed(WebKitDownload* download, GError* /*error*/, gpointer /*user_data*/) {
  DownloadState& state = state_of(download);
  state.failed = true;
  discard_unfinished_download(state.destination, engine_partial_suffix, true);
}

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer /*user_data*/) {
  // A page's download goes to its window's list, which decides the rest.
  if (WebKitWebView* view = webkit_download_get_web_view(download); view != nullptr) {
    if (BrowserView* owner = BrowserView::of(view); owner != nullptr) {
      owner->downloads().track(download);
      return;
    }
  }
  g_object_set_data_full(G_OBJECT(download), download_state_key, new DownloadState,
                         delete_download_state);
  // Connected to the download itself: the handlers go with it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

Downloads::Downloads(WebKitNetworkSession* session)
    : session_(GObjectRef<WebKitNetworkSession>::retain(session)),
      started_(session, "download-started", G_CALLBACK(on_download_started), nullptr) {}

}  // namespace tessaly::host::gtk
