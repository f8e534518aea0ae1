#include "host/gtk/downloads_file_actions.hpp"

#include <cstdio>
#include <memory>
#include <system_error>

#include "host/download_files.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

void open_folder(const std::string& folder_uri) {
  g_app_info_launch_default_for_uri_async(folder_uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void on_show_items_done(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply == nullptr) open_folder(*folder_uri);
}

}  // namespace

fs::path downloads_folder() {
  if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      xdg != nullptr && *xdg != '\0') {
    return xdg;
  }
  return fs::path(g_get_home_dir()) / "Downloads";
}

std::expected<fs::path, std::string> reserve_in_downloads_folder(std::string_view file_name) {
  const fs::path folder = downloads_folder();
  std::error_code error;
  fs::create_directories(folder, error);
  return reserve_download_file(folder, file_name, engine_partial_suffix);
}

bool claim_chosen_file(const fs::path& file) {
  std::FILE* claimed = std::fopen(file.c_str(), "wbx");
  if (claimed == nullptr) return false;
  std::fclose(claimed);
  return true;
}

void open_file(GtkWindow* window, const fs::path& file) {
  g_autoptr(GFile) as_file = g_file_new_for_path(file.c_str());
  g_autofree char* uri = g_file_get_uri(as_file);
  g_autoptr(GdkAppLaunchContext) launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
  g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(launch), nullptr, nullptr,
                                          nullptr);
}

void show_in_folder(const fs::path& file) {
  g_autoptr(GFile) as_file = g_file_new_for_path(file.c_str());
  g_autoptr(GFile) parent = g_file_get_parent(as_file);
  g_autofree char* file_uri = g_file_get_uri(as_file);
  g_autofree char* folder_uri = g_file_get_uri(parent);
  auto folder = std::make_unique<std::string>(folder_uri);

  GApplication* application = g_application_get_default();
  GDBusConnection* bus =
      application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  if (bus == nullptr) {
    open_folder(*folder);
    return;
  }
  const char* uris[] = {file_uri, nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, on_show_items_done, folder.release());
}

}  // namespace tessaly::host::gtk
