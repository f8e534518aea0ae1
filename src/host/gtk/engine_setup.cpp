#include "host/gtk/engine_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/gtk/downloads.hpp"
#include "host/profile_folders.hpp"
#include "host/startup_moments.hpp"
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

// The desktop's colour scheme is read from its settings portal (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light), when a portal is running. GTK 4.8 reads
// only its own theme settings, and a desktop whose dark style is set in the portal alone
// (GNOME's, say) would otherwise get light pages and dialogs. Pages see the colour scheme of
// GTK's settings as they are when the first view is created, so a dark preference is handed
// to GTK before that.
constexpr std::uint32_t prefer_dark = 1;
// Not started on demand: without a running portal there is nothing to follow, and starting
// one would hold up the window. A portal that has not answered by then is not waited for.
constexpr int portal_timeout_ms = 200;
constexpr guint colour_scheme_wait_ms = 250;

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* portal_settings = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";

// Read wraps the value in one more variant; any depth of them is looked through.
std::optional<std::uint32_t> uint32_inside(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    g_autoptr(GVariant) inner = g_variant_get_variant(value);
    return uint32_inside(inner);
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value);
}

// The words the user teaches the spell checker ("Learn Spelling") go where the engine's
// spelling library keeps its personal word lists: in the profile, beside the rest of what
// the program keeps for the user, rather than in the library's folder of the user's
// configuration. The library takes the folder from the environment when a language's
// dictionary is opened, and keeps the path. Set before the program has threads that may
// read the environment (setting a new variable may move it); a folder the user chose for
// the library stays. Returns whether it was set.
fs::path spelling_folder(const fs::path& data) { return data / "spelling"; }

bool keep_learned_words_in(const fs::path& data) {
  if (g_getenv("ENCHANT_CONFIG_DIR") != nullptr) return false;
  g_setenv("ENCHANT_CONFIG_DIR", spelling_folder(data).c_str(), TRUE);
  return true;
}

ProfileFolders current_profile_folders(std::string_view identifier) {
  std::error_code error;
  const fs::path current = fs::current_path(error);
  return profile_folders(identifier, environment_variable, g_get_home_dir(), current);
}

}  // namespace

void choose_renderer() {
  if (g_getenv("GSK_RENDERER") != nullptr) return;
  if (has_usable_render_node()) return;
  g_setenv("GSK_RENDERER", "cairo", FALSE);
}

Engine::Engine(std::string identifier)
    : identifier_(std::move(identifier)),
      reading_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  spelling_folder_set_ = keep_learned_words_in(current_profile_folders(identifier_).data);
}

Engine::~Engine() {
  // Answers still under way find the read cancelled and leave this alone.
  g_cancellable_cancel(reading_.get());
}

void Engine::start_reading_colour_scheme() {
  colour_scheme_pending_ = true;
  note_startup_moment("colour-scheme");
  g_bus_get(G_BUS_TYPE_SESSION, reading_.get(), on_session_bus, this);
}

void Engine::on_session_bus(GObject* /*source*/, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto& engine = *static_cast<Engine*>(self);
  if (bus == nullptr) {
    engine.colour_scheme_read();
    return;
  }
  // Changes while the program runs, from the portal alone (the bus hands its signals to
  // whoever owns the portal's name, nobody else's), asked for before the first read so
  // that none falls between the two.
  engine.scheme_changes_ = BusSubscription(bus, portal_name, portal_settings, "SettingChanged",
                                           portal_path, appearance, on_setting_changed, self);
  g_dbus_connection_call(bus, portal_name, portal_path, portal_settings, "Read",
                         g_variant_new("(ss)", appearance, "color-scheme"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         portal_timeout_ms, engine.reading_.get(), on_portal_reply, self);
}

void Engine::on_portal_reply(GObject* bus, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  g_autoptr(GVariant) value = reply != nullptr ? g_variant_get_child_value(reply, 0) : nullptr;
  auto& engine = *static_cast<Engine*>(self);
  if (const auto scheme = value != nullptr ? uint32_inside(value) : std::nullopt) {
    engine.apply_colour_scheme(*scheme == prefer_dark);
  }
  engine.colour_scheme_read();
}

void Engine::on_setting_changed(GDBusConnection* /*bus*/, const char* /*sender*/,
                                const char* /*path*/, const char* /*interface*/,
                                const char* /*signal*/, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, appearance) != 0 || g_strcmp0(key, "color-scheme") != 0) return;
  if (const auto scheme = uint32_inside(value)) {
    static_cast<Engine*>(self)->apply_colour_scheme(*scheme == prefer_dark);
  }
}

void Engine::apply_colour_scheme(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  if (!views_created_) {
    // Pages take the scheme of GTK's settings when their view is created.
    if (dark || set_dark_) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
      set_dark_ = dark;
    }
    return;
  }
  // Views follow every change of GTK's settings, and a page must keep the scheme it was
  // created with: it may have drawn itself for it. The program's own widgets and dialogs
  // follow instead through the theme's other variant, laid over the theme as the
  // settings chose it. A theme the user fixed for the program (GTK_THEME) stays.
  if (g_getenv("GTK_THEME") != nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  if (scheme_overlay_) {
    gtk_style_context_remove_provider_for_display(
        display, GTK_STYLE_PROVIDER(scheme_overlay_.get()));
    scheme_overlay_.reset();
  }
  gboolean prefers_dark = FALSE;
  g_autofree char* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, "gtk-theme-name",
               &theme, nullptr);
  std::string name = theme != nullptr ? theme : "Default";
  const bool theme_is_dark = name.ends_with("-dark");
  if (theme_is_dark) name.resize(name.size() - std::string_view("-dark").size());
  if (dark == (prefers_dark != FALSE || theme_is_dark)) return;
  scheme_overlay_ = GObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_named(scheme_overlay_.get(), name.c_str(), dark ? "dark" : nullptr);
  // GTK 4.8 gives the theme of its settings the settings' priority: just above it, and
  // below the program's own style and the user's.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(scheme_overlay_.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
}

void Engine::colour_scheme_read() {
  note_startup_moment("colour-scheme-read");
  colour_scheme_pending_ = false;
  wait_timeout_.reset();
  if (auto then = std::exchange(after_colour_scheme_, nullptr)) {
    views_created_ = true;
    then();
  }
}

gboolean Engine::on_wait_timeout(gpointer self) {
  auto& engine = *static_cast<Engine*>(self);
  engine.wait_timeout_.ended();
  if (auto then = std::exchange(engine.after_colour_scheme_, nullptr)) {
    engine.views_created_ = true;
    then();
  }
  return G_SOURCE_REMOVE;
}

void Engine::after_colour_scheme(std::move_only_function<void()> then) {
  if (!colour_scheme_pending_) {
    views_created_ = true;
    then();
    return;
  }
  after_colour_scheme_ = std::move(then);
  if (!wait_timeout_) {
    wait_timeout_ = LoopSource(g_timeout_add(colour_scheme_wait_ms, on_wait_timeout, this));
  }
}

std::expected<void, HostError> Engine::open_profile() {
  if (session_) return {};
  const ProfileFolders folders = current_profile_folders(identifier_);
  if (auto created = create_profile_folders(folders); !created) {
    return std::unexpected(HostError{std::move(created.error())});
  }
  // The spelling library writes its word lists there, but makes no folder for them.
  std::error_code error;
  if (fs::create_directory(spelling_folder(folders.data), error)) {
    fs::permissions(spelling_folder(folders.data), fs::perms::owner_all, error);
  }
  session_ = GObjectRef<WebKitNetworkSession>::adopt(
      webkit_network_session_new(folders.data.c_str(), folders.cache.c_str()));
  // Without a file the engine keeps cookies in memory only, and the user would have to
  // sign in again at every start.
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(session_.get()),
      (folders.data / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  downloads_ = std::make_unique<Downloads>(session_.get());
  // Beside the engine's own data, so that it goes with the rest of the user's profile.
  std::string refused;
  form_memory_.emplace(FormMemory::open(folders.data / "form-memory.json", {}, &refused));
  if (!refused.empty()) {
    g_warning("the form memory file was damaged and has been started again: %s",
              refused.c_str());
  }
  std::string refused_answers;
  permission_answers_.emplace(
      PermissionAnswers::open(folders.data / "permissions.json", &refused_answers));
  if (!refused_answers.empty()) {
    g_warning("the permission answers file was damaged and has been started again: %s",
              refused_answers.c_str());
  }
  // Media may start playing, with sound, without a user gesture.
  policies_ = GObjectRef<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  language_ = engine_language_tag(environment_variable);
  return {};
}

void Engine::on_initialize_notifications(WebKitWebContext* context, gpointer self) {
  auto& engine = *static_cast<Engine*>(self);
  if (!engine.permission_answers_) return;
  g_autolist(WebKitSecurityOrigin) allowed = nullptr;
  g_autolist(WebKitSecurityOrigin) refused = nullptr;
  for (const auto& answer : engine.permission_answers_->answers()) {
    if (answer.permission != Permission::notifications) continue;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(answer.site.c_str());
    if (answer.allowed) {
      allowed = g_list_prepend(allowed, origin);
    } else {
      refused = g_list_prepend(refused, origin);
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, refused);
}

void Engine::configure(WebKitSettings* settings, WebKitWebContext* context) {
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
  notification_answers_.emplace_back(context, "initialize-notification-permissions",
                                     G_CALLBACK(on_initialize_notifications), this);
  spelling_pending_.push_back(GObjectRef<WebKitWebContext>::retain(context));
  if (!spelling_idle_) spelling_idle_ = LoopSource(g_idle_add(on_spelling_idle, this));
}

gboolean Engine::on_spelling_idle(gpointer self) {
  auto& engine = *static_cast<Engine*>(self);
  engine.spelling_idle_.ended();
  // Misspellings underlined in editable text, with suggestions in its context menu, in the
  // same language. Without a dictionary for it the checker finds nothing and says nothing.
  const std::string dictionary = spell_checking_language(engine.language_);
  const char* spelling[] = {dictionary.c_str(), nullptr};
  // The engine has one spell checker for all its contexts, which opens the dictionaries
  // afresh whenever it is given languages: only the first time, while the folder for the
  // learned words is set.
  for (const auto& context : std::exchange(engine.spelling_pending_, {})) {
    if (!engine.spelling_languages_given_) {
      webkit_web_context_set_spell_checking_languages(context.get(), spelling);
      engine.spelling_languages_given_ = true;
    }
    webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);
  }
  // The dictionaries are open and know where the words go. The programs the desktop starts
  // for the user (a browser, a mail program) must keep their own words where they keep
  // them: the variable goes (removing one does not move the environment).
  if (std::exchange(engine.spelling_folder_set_, false)) g_unsetenv("ENCHANT_CONFIG_DIR");
  return G_SOURCE_REMOVE;
}

}  // namespace tessaly::host::gtk
