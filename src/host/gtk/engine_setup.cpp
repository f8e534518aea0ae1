#include "host/gtk/engine_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "host/gtk/downloads.hpp"
#include "host/profile_folders.hpp"
#include "host/user_locale.hpp"

namespace tessaly::host::gtk {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = g_getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return value;
}

// A DRM render node the engine and GTK could draw on: present, openable, and not one of
// the kernel's virtual devices without a GPU behind them.
bool has_usable_render_node() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    const fs::path driver =
        fs::read_symlink(fs::path("/sys/class/drm") / name / "device" / "driver", error);
    if (!error && driver.filename() == "vgem") continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

bool gtk_draws_with_cairo() { return g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0; }

// The desktop's colour scheme as its settings portal tells it (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light), when a portal is running. GTK 4.8 reads
// only its own theme settings, and a desktop whose dark style is set in the portal alone
// (GNOME's, say) would otherwise get light pages and dialogs.
std::optional<std::uint32_t> portal_colour_scheme() {
  GApplication* application = g_application_get_default();
  GDBusConnection* bus =
      application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
  if (bus == nullptr) return std::nullopt;
  // Not started on demand: without a running portal there is nothing to follow, and
  // starting one would hold up the window.
  constexpr int timeout_ms = 200;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  // Read wraps the value in one more variant.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<std::uint32_t> scheme;
  if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    scheme = g_variant_get_uint32(value);
  }
  if (value != nullptr) g_variant_unref(value);
  return scheme;
}

// Pages see the colour scheme of the desktop's theme as it is when the first view is
// created (the engine derives it from GTK's settings); a dark preference in the portal
// is handed to GTK first.
void follow_desktop_colour_scheme() {
  constexpr std::uint32_t prefer_dark = 1;
  if (portal_colour_scheme() == prefer_dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
}

}  // namespace

void choose_renderer() {
  if (g_getenv("GSK_RENDERER") != nullptr) return;
  if (has_usable_render_node()) return;
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

Engine::Engine(std::string identifier) : identifier_(std::move(identifier)) {}

Engine::~Engine() = default;

std::expected<void, HostError> Engine::open_profile() {
  if (session_) return {};
  std::error_code error;
  fs::path current = fs::current_path(error);
  const ProfileFolders folders =
      profile_folders(identifier_, environment_variable, g_get_home_dir(), current);
  if (auto created = create_profile_folders(folders); !created) {
    return std::unexpected(HostError{std::move(created.error())});
  }
  session_ = GObjectRef<WebKitNetworkSession>::adopt(
      webkit_network_session_new(folders.data.c_str(), folders.cache.c_str()));
  // Without a file the engine keeps cookies in memory only, and the user would have to
  // sign in again at every start.
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session_.get()),
      (folders.data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  downloads_ = std::make_unique<Downloads>(session_.get());
  // Media may start playing, with sound, without a user gesture.
  policies_ = GObjectRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  language_ = engine_language_tag(environment_variable);
  follow_desktop_colour_scheme();
  return {};
}

void Engine::configure(WebKitSettings* settings, WebKitWebContext* context) const {
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // Calls in the service need the microphone, the camera and peer connections; the page
  // still asks the user before it gets a device.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  if (gtk_draws_with_cairo()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // Pages read it as navigator.language, and requests carry it in Accept-Language.
  const char* languages[] = {language_.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
}

}  // namespace tessaly::host::gtk
