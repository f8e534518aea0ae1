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

// The folder as the user knows it: "~/Downloads" for a folder under the home folder.
std::string folder_for_people(const fs::path& folder) {
  const fs::path home = g_get_home_dir();
  const fs::path relative = folder.lexically_relative(home);
  if (!relative.empty() && *relative.begin() != "..") {
    return relative == "." ? std::string("~") : "~/" + relative.string();
  }
  return folder.string();
}

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

void show_folder_fallback(const std::string& folder_uri) {
  g_app_info_launch_default_for_uri_async(folder_uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void on_show_items_done(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) show_folder_fallback(*folder_uri);
}

// The file manager shows the folder with the file selected; without one on the session
// bus, the folder opens in the desktop's handler for folders.
void show_in_folder(const fs::path& file) {
  g_autoptr(GFile) as_file = g_file_new_for_path(file.c_str());
  g_autoptr(GFile) parent = g_file_get_parent(as_file);
  g_autofree char* file_uri = g_file_get_uri(as_file);
  g_autofree char* folder_uri = g_file_get_uri(parent);
  auto folder = std::make_unique<std::string>(folder_uri);

  GDBusConnection* bus = g_application_get_default() != nullptr
                             ? g_application_get_dbus_connection(g_application_get_default())
                             : nullptr;
  if (bus == nullptr) {
    show_folder_fallback(*folder);
    return;
  }
  const char* uris[] = {file_uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, folder.release());
}

void tell(WebKitDownload* download, Notice notice) {
  // Nothing to tell when the page that started it has closed itself since.
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (BrowserView* owner = view != nullptr ? BrowserView::of(view) : nullptr) {
    owner->show_notice(std::move(notice));
  }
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
    tell(download, {.text = "Could not save " + quoted(name) + ": " + reserved.error(),
                    .action_label = {}, .action = {}, .stays = true});
    return TRUE;
  }
  state_of(download).destination = *reserved;
  // The empty file reserved just now is the program's own: the engine may replace it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, reserved->c_str());
  tell(download, {.text = "Downloading " + quoted(reserved->filename().string()) + "\u2026",
                  .action_label = {}, .action = {}, .stays = true});
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer /*user_data*/) {
  DownloadState& state = state_of(download);
  if (state.failed) return;  // already told
  state.failed = true;
  const std::string name = state.destination.empty()
                               ? std::string("the file")
                               : quoted(state.destination.filename().string());
  tell(download, {.text = "Download of " + name + " failed: " +
                          (error != nullptr ? error->message : "unknown error"),
                  .action_label = {}, .action = {}, .stays = true});
}

void on_finished(WebKitDownload* download, gpointer /*user_data*/) {
  const DownloadState& state = state_of(download);
  if (state.failed || state.destination.empty()) return;
  fs::path file = state.destination;
  tell(download, {.text = "Saved " + quoted(file.filename().string()) + " in " +
                          folder_for_people(file.parent_path()),
                  .action_label = "Show in Folder",
                  .action = [file] { show_in_folder(file); },
                  .stays = false});
}

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer /*user_data*/) {
  g_object_set_data_full(G_OBJECT(download), download_state_key, new DownloadState,
                         delete_download_state);
  // Connected to the download itself: the handlers go with it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

Downloads::Downloads(WebKitNetworkSession* session)
    : session_(GObjectRef<WebKitNetworkSession>::retain(session)),
      started_(session, "download-started", G_CALLBACK(on_download_started), nullptr) {}

}  // namespace tessaly::host::gtk
