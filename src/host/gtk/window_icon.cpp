#include "host/gtk/window_icon.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/glib/gobject_ref.hpp"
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
  g_auto(GStrv) search_path = gtk_icon_theme_get_search_path(theme);
  bool known = false;
  for (char** entry = search_path; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::filesystem::path(*entry).lexically_normal() == *folder) known = true;
  }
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

void unref_icons(gpointer icons, GClosure* /*closure*/) { g_object_unref(icons); }

// Every size of the icon the theme has under `name`, smallest first, each as its own
// image: window managers and task bars pick the one nearest to what they draw, and scale
// the others, blurred, when all they are given is one. A size the theme can only give by
// scaling another is left out.
std::vector<GObjectRef<GdkTexture>> theme_icons(GdkDisplay* display, const std::string& name) {
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  // The theme's own list leaves out sizes its index does not describe the way it expects
  // (256 in hicolor, here), so the usual sizes are asked for as well.
  std::vector<int> sizes{16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
  g_autofree int* listed = gtk_icon_theme_get_icon_sizes(theme, name.c_str());
  for (int* size = listed; size != nullptr && *size != 0; ++size) {
    if (*size > 0) sizes.push_back(*size);  // -1 is the drawing, which has no size
  }
  std::sort(sizes.begin(), sizes.end());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());

  std::vector<GObjectRef<GdkTexture>> icons;
  for (const int size : sizes) {
    g_autoptr(GtkIconPaintable) paintable = gtk_icon_theme_lookup_icon(
        theme, name.c_str(), nullptr, size, 1, GTK_TEXT_DIR_NONE, GTK_ICON_LOOKUP_FORCE_REGULAR);
    g_autoptr(GFile) file = paintable != nullptr ? gtk_icon_paintable_get_file(paintable) : nullptr;
    if (file == nullptr) continue;
    auto texture = GObjectRef<GdkTexture>::adopt(gdk_texture_new_from_file(file, nullptr));
    if (!texture || gdk_texture_get_width(texture.get()) != size ||
        gdk_texture_get_height(texture.get()) != size) {
      continue;
    }
    icons.push_back(std::move(texture));
  }
  return icons;
}

// The application's icon: the manifest's image for its windows, and the theme's icon
// under the identifier as every other window's default. Naming the default makes GTK look
// the name up in the icon theme when a window is realized, which reads the theme's folders
// and decodes its images at every size: tens of milliseconds that would come before the
// first window is shown and its page requested. The application's windows get the image
// anyway, so the name is given once the first of them has been set up, when the loop is
// idle next.
struct ApplicationIcon {
  ApplicationIcon(GtkApplication* of, GdkTexture* image, std::string icon_name)
      : application(of),
        icons(GObjectRef<GListStore>::adopt(g_list_store_new(GDK_TYPE_TEXTURE))),
        name(std::move(icon_name)) {
    g_list_store_append(icons.get(), image);
  }

  GtkApplication* application;  // holds this, through its handler's data
  // The images each window advertises: the manifest's at first, every size of the
  // theme's once it has been looked up. Shared with the windows' handlers.
  GObjectRef<GListStore> icons;
  std::string name;
  LoopSource naming;
  bool named = false;
};

void delete_application_icon(gpointer icon, GClosure* /*closure*/) {
  delete static_cast<ApplicationIcon*>(icon);
}

// After GtkWindow's own realize, which sets the icons it finds under the default icon
// name, so that the window advertises the application's images themselves. A later
// change of icon theme makes GTK set the named icon again: the same artwork, from the
// theme.
void on_window_realized(GtkWidget* window, gpointer icons) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return;
  g_autolist(GdkTexture) list = nullptr;
  const guint count = g_list_model_get_n_items(G_LIST_MODEL(icons));
  for (guint i = count; i > 0; --i) {
    list = g_list_prepend(list, g_list_model_get_item(G_LIST_MODEL(icons), i - 1));
  }
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), list);
}

gboolean name_default_icon(gpointer data) {
  auto& icon = *static_cast<ApplicationIcon*>(data);
  icon.naming.ended();
  icon.named = true;
  gtk_window_set_default_icon_name(icon.name.c_str());
  // The theme's sizes in place of the one compiled-in image, where the theme has them.
  auto sizes = theme_icons(gdk_display_get_default(), icon.name);
  if (!sizes.empty()) {
    std::vector<gpointer> items;
    for (const auto& texture : sizes) items.push_back(texture.get());
    g_list_store_splice(icon.icons.get(), 0,
                        g_list_model_get_n_items(G_LIST_MODEL(icon.icons.get())),
                        items.data(), static_cast<guint>(items.size()));
  }
  // GTK may have given the windows that are up the theme's icons under the new name.
  for (GList* item = gtk_application_get_windows(icon.application); item != nullptr;
       item = item->next) {
    if (gtk_widget_get_realized(GTK_WIDGET(item->data))) {
      on_window_realized(GTK_WIDGET(item->data), icon.icons.get());
    }
  }
  return G_SOURCE_REMOVE;
}

void on_window_added(GtkApplication* /*application*/, GtkWindow* window, gpointer data) {
  auto& icon = *static_cast<ApplicationIcon*>(data);
  g_signal_connect_data(window, "realize", G_CALLBACK(on_window_realized),
                        g_object_ref(icon.icons.get()), unref_icons, G_CONNECT_AFTER);
  if (gtk_widget_get_realized(GTK_WIDGET(window))) {
    on_window_realized(GTK_WIDGET(window), icon.icons.get());
  }
  if (!icon.named && !icon.naming) icon.naming = LoopSource(g_idle_add(name_default_icon, &icon));
}

}  // namespace

void install_default_window_icon(GtkApplication* application,
                                 const manifest::AppManifest& manifest) {
  if (!manifest.default_window_icon) return;
  g_autoptr(GdkTexture) texture = texture_from(*manifest.default_window_icon);
  if (texture == nullptr) return;

  add_program_icon_folder(gdk_display_get_default());
  // The connection owns the icon and lets it go with the application.
  g_signal_connect_data(application, "window-added", G_CALLBACK(on_window_added),
                        new ApplicationIcon(application, texture, manifest.identifier),
                        delete_application_icon, G_CONNECT_DEFAULT);
}

}  // namespace tessaly::host::gtk
