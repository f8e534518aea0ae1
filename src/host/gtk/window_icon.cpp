#include "host/gtk/window_icon.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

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

// The application's icon: the manifest's image for its windows, and the theme's icon
// under the identifier as every other window's default. Naming the default makes GTK look
// the name up in the icon theme when a window is realized, which reads the theme's folders
// and decodes its images at every size: tens of milliseconds that would come before the
// first window is shown and its page requested. The application's windows get the image
// anyway, so the name is given once the first of them has been set up, when the loop is
// idle next.
struct ApplicationIcon {
  ApplicationIcon(GtkApplication* of, GdkTexture* image, std::string icon_name)
      : application(of), texture(image), name(std::move(icon_name)) {}
  ApplicationIcon(const ApplicationIcon&) = delete;
  ApplicationIcon& operator=(const ApplicationIcon&) = delete;
  ~ApplicationIcon() {
    if (naming != 0) g_source_remove(naming);
    g_object_unref(texture);
  }

  GtkApplication* application;  // holds this, through its handler's data
  GdkTexture* texture;          // owned
  std::string name;
  guint naming = 0;
  bool named = false;
};

void delete_application_icon(gpointer icon, GClosure* /*closure*/) {
  delete static_cast<ApplicationIcon*>(icon);
}

// After GtkWindow's own realize, which sets the icons it finds under the default icon
// name, so that the window advertises the manifest's image itself. A later change of
// icon theme makes GTK set the named icon again: the same artwork, from the theme.
void on_window_realized(GtkWidget* window, gpointer texture) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  GList icons{.data = texture, .next = nullptr, .prev = nullptr};
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), &icons);
}

gboolean name_default_icon(gpointer data) {
  auto& icon = *static_cast<ApplicationIcon*>(data);
  icon.naming = 0;
  icon.named = true;
  gtk_window_set_default_icon_name(icon.name.c_str());
  // GTK may have given the windows that are up the theme's icons under the new name.
  for (GList* item = gtk_application_get_windows(icon.application); item != nullptr;
       item = item->next) {
    if (gtk_widget_get_realized(GTK_WIDGET(item->data))) {
      on_window_realized(GTK_WIDGET(item->data), icon.texture);
    }
  }
  return G_SOURCE_REMOVE;
}

void on_window_added(GtkApplication* /*application*/, GtkWindow* window, gpointer data) {
  auto& icon = *static_cast<ApplicationIcon*>(data);
  g_signal_connect_data(window, "realize", G_CALLBACK(on_window_realized),
                        g_object_ref(icon.texture), unref_texture, G_CONNECT_AFTER);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) {
    on_window_realized(GTK_WIDGET(window), icon.texture);
  }
  if (!icon.named && icon.naming == 0) icon.naming = g_idle_add(name_default_icon, &icon);
}

}  // namespace

void install_default_window_icon(GtkApplication* application,
                                 const manifest::AppManifest& manifest) {
  if (!manifest.default_window_icon) return;
  GdkTexture* texture = texture_from(*manifest.default_window_icon);
  if (texture == nullptr) return;

  add_program_icon_folder(gdk_display_get_default());
  // The connection owns the icon and lets it go with the application.
  g_signal_connect_data(application, "window-added", G_CALLBACK(on_window_added),
                        new ApplicationIcon(application, texture, manifest.identifier),
                        delete_application_icon, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::gtk
