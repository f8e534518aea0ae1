#include "host/gtk/window_icon.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "manifest/app_manifest.hpp"
#include "manifest/startup_steps.hpp"

namespace tessaly::host::gtk {
namespace {

// The icon folder of the tree the program runs from: <exe>/../share/icons, as the build
// tree and an installation both lay it out.
std::optional<std::filesystem::path> program_icon_folder() {
  const auto executable_dir = manifest::executable_directory();
  if (!executable_dir) return std::nullopt;
  return (*executable_dir / ".." / "share" / "icons").lexically_normal();
}

void add_program_icon_folder(GdkDisplay* display) {
  const auto folder = program_icon_folder();
  if (!folder) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  // An installation under a prefix that is already on the theme's path needs nothing.
  char** search_path = gtk_icon_theme_get_search_path(theme);
  bool known = false;
  for (char** entry = search_path; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::filesystem::path(*entry).lexically_normal() == *folder) known = true;
  }
  g_strfreev(search_path);
  if (!known) gtk_icon_theme_add_search_path(theme, folder->c_str());
}

GdkTexture* texture_from(const manifest::RgbaImage& image) {
  const std::size_t stride = std::size_t{image.width} * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != stride * image.height) {
    return nullptr;
  }
  g_autoptr(GBytes) pixels = g_bytes_new(image.pixels.data(), image.pixels.size());
  return gdk_memory_texture_new(static_cast<int>(image.width), static_cast<int>(image.height),
                                GDK_MEMORY_R8G8B8A8, pixels, stride);
}

void unref_texture(gpointer texture, GClosure* /*closure*/) { g_object_unref(texture); }

// After GtkWindow's own realize, which has just set the icons it found under the icon
// name, so that the window advertises the manifest's image itself. A later change of
// icon theme makes GTK set the named icon again: the same artwork, from the theme.
void on_window_realized(GtkWidget* window, gpointer texture) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GList icons{.data = texture, .next = nullptr, .prev = nullptr};
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

void on_window_added(GtkApplication* /*application*/, GtkWindow* window, gpointer texture) {
  g_signal_connect_data(window, "realize", G_CALLBACK(on_window_realized),
                        g_object_ref(texture), unref_texture, G_CONNECT_AFTER);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) on_window_realized(GTK_WIDGET(window), texture);
}

}  // namespace

void install_default_window_icon(GtkApplication* application,
                                 const manifest::AppManifest& manifest) {
  if (!manifest.default_window_icon) return;
  GdkTexture* texture = texture_from(*manifest.default_window_icon);
  if (texture == nullptr) return;

  add_program_icon_folder(gdk_display_get_default());
  gtk_window_set_default_icon_name(manifest.identifier.c_str());
  // The connection owns the texture and lets it go with the application.
  g_signal_connect_data(application, "window-added", G_CALLBACK(on_window_added), texture,
                        unref_texture, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::gtk
