/*
 * Locates the user's downloads folder, reserves or claims a file in it, and opens a finished
 * download or shows it in its folder through the desktop. The two asynchronous actions carry their
 * ActionDone in a heap-allocated Pending through GIO's callbacks, and each callback takes
 * ownership of it back. Showing a file first asks the file manager over D-Bus and falls back to
 * opening the folder itself. runnable_download judges a file by its name, then by its first bytes.
 */
#include "host/gtk/downloads_file_actions.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "host/download_files.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

// Carries an action's completion through GIO's callbacks.
struct Pending {
  ActionDone done;
  std::string folder_uri;  // what to open when the file manager is not there
};

void on_launched(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  // Ownership of the Pending released when the launch began comes back here and ends when this
  // returns. The error is dropped: done learns only whether the launch worked.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const bool done = g_app_info_launch_default_for_uri_finish(result, nullptr) != FALSE;
  if (pending->done) pending->done(done);
}

void open_folder(std::unique_ptr<Pending> pending) {
  const std::string uri = pending->folder_uri;
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          pending.release());
}

void on_show_items_done(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  // A failed call, including the 5000 ms timeout or no file manager on the bus, opens the folder
  // instead, with the same Pending, so done runs once for either path.
  if (reply == nullptr) {
    open_folder(std::move(pending));
    return;
  }
  if (pending->done) pending->done(true);
}

}  // namespace

fs::path downloads_folder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && *xdg != '\0') {
    // The desktop's configured downloads directory when it is set and non-empty; otherwise
    // "Downloads" under the home directory.
    return xdg;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::expected<fs::path, std::string> reserve_in_downloads_folder(std::string_view file_name) {
  const fs::path folder = downloads_folder();
  std::error_code error;
  // Creates the folder and any missing parents; a folder that already exists is no error.
  fs::create_directories(folder, error);
  return reserve_download_file(folder, file_name, engine_partial_suffix);
}

bool claim_chosen_file(const fs::path& file) {
  // The "x" mode fails when the file already exists, so a file there is never overwritten and the
  // result is false. On success an empty file is left in place.
  std::FILE* claimed = std::fopen(file.c_str(), "wbx");
  if (claimed == nullptr) return false;
  std::fclose(claimed);
  return true;
}

void open_file(GtkWindow* window, const fs::path& file, ActionDone done) {
  g_autoptr(GFile) as_file = g_file_new_for_path(file.c_str());
  g_autofree char* uri = g_file_get_uri(as_file);
  g_autoptr(GdkAppLaunchContext) launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
  // Launched with the window's display context; the Pending has no folder, since opening a file
  // has no fallback.
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr,
                                          on_launched, new Pending{std::move(done), {}});
}

void show_in_folder(const fs::path& file, ActionDone done) {
  g_autoptr(GFile) as_file = g_file_new_for_path(file.c_str());
  g_autoptr(GFile) parent = g_file_get_parent(as_file);
  g_autofree char* file_uri = g_file_get_uri(as_file);
  g_autofree char* folder_uri = g_file_get_uri(parent);
  auto pending = std::make_unique<Pending>(Pending{std::move(done), folder_uri});

  GApplication* application = g_application_get_default();
  GDBusConnection* bus =
      application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  // Without a default application or its bus connection the file manager cannot be asked, so the
  // folder is opened directly.
  if (bus == nullptr) {
    open_folder(std::move(pending));
    return;
  }
  // ShowItems takes an array of URIs and a startup id; the array is null-terminated for the "^as"
  // format, and the id is left empty.
  const char* uris[] = {file_uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, pending.release());
}

std::optional<std::string> runnable_download(const fs::path& file) {
  const std::string name = file.filename().string();
  // A name that already marks the file as runnable settles it without reading the file.
  if (auto type = runnable_file_type(name); type) return type;
  // A program or script without a telling name: its first bytes say what it is.
  unsigned char head[4096];
  std::size_t length = 0;
  // An unreadable file leaves length at 0, so the guess rests on the name alone.
  if (std::FILE* stream = std::fopen(file.c_str(), "rb"); stream != nullptr) {
    length = std::fread(head, 1, sizeof head, stream);
    std::fclose(stream);
  }
  g_autofree char* content_type = g_content_type_guess(name.c_str(), head, length, nullptr);
  g_autofree char* mime = content_type != nullptr ? g_content_type_get_mime_type(content_type)
                                                  : nullptr;
  return runnable_file_type(name, mime != nullptr ? mime : "");
}

}  // namespace tessaly::host::gtk
