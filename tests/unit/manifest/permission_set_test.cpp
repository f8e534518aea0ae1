#include "manifest/permission_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "manifest/app_manifest.hpp"

namespace tessaly::manifest {
namespace {

using Names = std::vector<std::string>;

struct NamespaceCatalogue {
  std::string name;
  Names commands;     // in the order of their names
  Names default_set;  // in its order
};

Names allow_all(const Names& commands) {
  Names permissions;
  for (std::string command : commands) {
    std::replace(command.begin(), command.end(), '_', '-');
    permissions.push_back("allow-" + command);
  }
  return permissions;
}

const std::vector<NamespaceCatalogue>& shipped_catalogue() {
  static const Names menu = {"append", "create_default", "get", "insert", "is_checked",
                             "is_enabled", "items", "new", "popup", "prepend", "remove",
                             "remove_at", "set_accelerator", "set_as_app_menu",
                             "set_as_help_menu_for_nsapp", "set_as_window_menu",
                             "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled",
                             "set_icon", "set_text", "text"};
  static const Names path = {"basename", "dirname", "extname", "is_absolute", "join",
                             "normalize", "resolve", "resolve_directory", "resolve_external_bin"};
  static const Names tray = {"get_by_id", "new", "remove_by_id", "set_icon",
                             "set_icon_as_template", "set_icon_templated",
                             "set_icon_with_as_template", "set_menu", "set_native_icon",
                             "set_show_menu_on_left_click", "set_show_menu_on_right_click",
                             "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
                             "show_menu"};
  static const std::vector<NamespaceCatalogue> catalogue = {
      {"core", {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "fetch_profile_identifiers", "identifier", "name",
        "register_listener", "remove_data_store", "remove_listener", "remove_profile",
        "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
        "tessaly_bridge_version", "version"},
       {"allow-version", "allow-name", "allow-tessaly-bridge-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu", menu, allow_all(menu)},
      {"core:path", path, allow_all(path)},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray", tray, allow_all(tray)},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
        "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
        "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
        "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
        "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
        "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
        "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon",
        "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
        "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces",
        "show", "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize",
        "unmaximize", "unminimize"},
       {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
        "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
        "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
        "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
        "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
        "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
        "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
        "allow-internal-toggle-maximize"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
  };
  return catalogue;
}

const PermissionSet& shipped() {
  static const AppManifest manifest = build_app_manifest(EmbeddedContent{});
  return manifest.permissions;
}

std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The data file as it is, read apart from the program's own reading of it.
const nlohmann::json& catalogue_file() {
  static const nlohmann::json file = [] {
    std::ifstream in(TESSALY_PERMISSIONS_FILE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
  }();
  return file.at("namespaces");
}

// Every namespace of the file is in the catalogue and nothing else is; each holds an allow
// and a deny permission per command of the file, plus the file's own extra permissions;
// every default-set entry names a permission of its namespace or, in "core", another
// namespace's whole default set; and the hand-kept list below agrees with the file.
TEST(PermissionCatalogue, HoldsWhatTheDataFileDefinesAndEveryDefaultEntryResolves) {
  const PermissionCatalogue& catalogue = shipped().catalogue;
  Names in_file;
  for (const auto& [name, entry] : catalogue_file().items()) {
    SCOPED_TRACE(name);
    in_file.push_back(name);
    const auto found = catalogue.find(name);
    ASSERT_NE(found, catalogue.end());
    const PermissionManifest& manifest = found->second;
    std::size_t expected = 2 * entry.at("commands").size();
    if (entry.contains("permissions")) expected += entry.at("permissions").size();
    EXPECT_EQ(manifest.permissions.size(), expected);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->permissions, entry.at("default").get<Names>());
    for (const std::string& member : manifest.default_set->permissions) {
      if (name == "core" && member.ends_with(":default")) {
        const auto other = catalogue.find(member.substr(0, member.size() - 8));
        EXPECT_TRUE(other != catalogue.end() && other->first != "core" && other->second.default_set)
            << member;
      } else {
        EXPECT_TRUE(manifest.permissions.contains(member)) << member;
      }
    }
  }
  Names in_catalogue;
  for (const auto& [name, manifest] : catalogue) in_catalogue.push_back(name);
  std::sort(in_file.begin(), in_file.end());
  EXPECT_EQ(in_catalogue, in_file);

  Names listed;
  for (const NamespaceCatalogue& expected : shipped_catalogue()) {
    listed.push_back(expected.name);
    EXPECT_EQ(catalogue_file().at(expected.name).at("commands").get<Names>(), expected.commands)
        << expected.name;
  }
  EXPECT_EQ(listed, in_file);
}

TEST(PermissionCatalogue, DefaultSetsAreExactlyTheShippedOnes) {
  for (const NamespaceCatalogue& expected : shipped_catalogue()) {
    SCOPED_TRACE(expected.name);
    const PermissionManifest& manifest = shipped().catalogue.at(expected.name);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions, expected.default_set);
  }
}

// Each command has an allow permission that allows exactly it and a deny permission that
// denies exactly it; "opener" adds the scope-only "allow-default-urls".
TEST(PermissionCatalogue, EveryPermissionAllowsOrDeniesExactlyItsCommand) {
  for (const NamespaceCatalogue& expected : shipped_catalogue()) {
    SCOPED_TRACE(expected.name);
    EXPECT_TRUE(std::is_sorted(expected.commands.begin(), expected.commands.end()));
    const PermissionManifest& manifest = shipped().catalogue.at(expected.name);
    std::size_t checked = 0;
    for (const std::string& command : expected.commands) {
      for (const bool allow : {true, false}) {
        const std::string id = (allow ? "allow-" : "deny-") + hyphenated(command);
        const auto found = manifest.permissions.find(id);
        ASSERT_NE(found, manifest.permissions.end()) << id;
        const Permission& permission = found->second;
        EXPECT_EQ(permission.identifier, id);
        EXPECT_EQ(permission.allowed_commands, allow ? Names{command} : Names{}) << id;
        EXPECT_EQ(permission.denied_commands, allow ? Names{} : Names{command}) << id;
        EXPECT_FALSE(permission.allowed_scope || permission.denied_scope) << id;
        EXPECT_FALSE(permission.description || permission.platforms || permission.version) << id;
        ++checked;
      }
    }
    const std::size_t extra = expected.name == "opener" ? 1 : 0;
    EXPECT_EQ(manifest.permissions.size(), checked + extra) << "permissions beyond the pairs";
  }

  const Permission& urls = shipped().catalogue.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope);
  EXPECT_EQ(*urls.allowed_scope,
            (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                         {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_FALSE(urls.denied_scope);
}

TEST(PermissionSet, ShipsWithEmptyGrantTables) {
  EXPECT_TRUE(shipped().allowed_commands.empty());
  EXPECT_TRUE(shipped().denied_commands.empty());
  EXPECT_TRUE(shipped().command_scopes.empty());
  EXPECT_TRUE(shipped().namespace_scopes.empty());
}

TEST(PermissionSet, RefusesEveryCataloguedCommandFromLocalAndRemotePages) {
  const CallerOrigin origins[] = {LocalOrigin{},
                                  RemoteOrigin{"https://app.tessaly.example/inbox"}};
  std::size_t asked = 0;
  for (const NamespaceCatalogue& expected : shipped_catalogue()) {
    for (const std::string& command : expected.commands) {
      const std::string key = command_key(expected.name, command);
      for (const CallerOrigin& origin : origins) {
        EXPECT_FALSE(shipped().admitting_grants(key, "main", "main", origin)) << key;
        ++asked;
      }
    }
  }
  std::size_t commands = 0;
  for (const auto& [name, entry] : catalogue_file().items()) commands += entry.at("commands").size();
  EXPECT_EQ(asked, 2u * commands);
  // Keys outside the catalogue, and keys without the "plugin:" prefix, fare no better.
  for (const char* key : {"plugin:channel|fetch", "plugin:opener|", "open_url", ""}) {
    EXPECT_FALSE(shipped().admitting_grants(key, "main", "main", RemoteOrigin{"https://x.test/"}));
  }
}

TEST(PermissionSet, CommandKeysAndRefusalText) {
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_key("core:window", "start_dragging"), "plugin:window|start_dragging");
  EXPECT_EQ(command_key("core:app", "tessaly_bridge_version"), "plugin:app|tessaly_bridge_version");
  EXPECT_EQ(refusal_message("plugin:opener|open_url"),
            "Command plugin:opener|open_url not allowed by ACL");
}

// The tables are empty in the program; this fixture fills them to show how a grant would
// be matched, so that a future grant cannot open more than it names.
class GrantMatching : public ::testing::Test {
 protected:
  GrantMatching() {
    set_.allowed_commands["plugin:opener|open_url"] = {
        Grant{.window_labels = {"main"}, .webview_labels = {}, .origin = LocalGrant{},
              .scope_id = std::nullopt},
        Grant{.window_labels = {"main"}, .webview_labels = {},
              .origin = RemoteGrant{{"https://*.tessaly.example/*"}}, .scope_id = 0}};
    set_.denied_commands["plugin:opener|open_url"] = {
        Grant{.window_labels = {"settings"}, .webview_labels = {}, .origin = LocalGrant{},
              .scope_id = std::nullopt}};
    set_.allowed_commands["plugin:opener|open_path"] = {
        Grant{.window_labels = {"settings"}, .webview_labels = {}, .origin = LocalGrant{},
              .scope_id = std::nullopt}};
    set_.denied_commands["plugin:opener|open_path"] = set_.allowed_commands["plugin:opener|open_path"];
  }
  PermissionSet set_;
};

TEST_F(GrantMatching, AdmitsOnlyWhatAGrantNames) {
  const struct {
    const char* key;
    const char* window;
    CallerOrigin origin;
    std::size_t admitting;  // 0: refused
  } cases[] = {
      {"plugin:opener|open_url", "main", LocalOrigin{}, 1},
      {"plugin:opener|open_url", "main", RemoteOrigin{"https://app.tessaly.example/inbox"}, 1},
      {"plugin:opener|open_url", "main", RemoteOrigin{"https://tessaly.example.evil.test/"}, 0},
      {"plugin:opener|open_url", "main", RemoteOrigin{"http://app.tessaly.example/"}, 0},
      {"plugin:opener|open_url", "main", RemoteOrigin{"https://evil.test/.tessaly.example/"}, 0},
      {"plugin:opener|open_url", "Main", LocalOrigin{}, 0},
      {"plugin:opener|open_url", "other", LocalOrigin{}, 0},
      {"plugin:opener|open_url", "settings", LocalOrigin{}, 0},
      {"plugin:opener|open_path", "settings", LocalOrigin{}, 0},  // the denial wins
      {"plugin:opener|reveal_item_in_dir", "main", LocalOrigin{}, 0},
  };
  for (const auto& call : cases) {
    const auto grants = set_.admitting_grants(call.key, call.window, "", call.origin);
    EXPECT_EQ(grants ? grants->size() : 0u, call.admitting) << call.key << " from " << call.window;
  }
}

TEST(PermissionCatalogueData, RejectsACatalogueThatNamesWhatItDoesNotDefine) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"namespaces": {"x": {"commands": ["a"], "default": ["allow-b"]}}})",
       "namespaces.x.default: \"allow-b\" names nothing"},
      {R"({"namespaces": {"core": {"commands": [], "default": ["y:default"]}}})",
       "\"y:default\" names nothing"},
      {R"({"namespaces": {"x": {"commands": ["a", "a"]}}})", "listed twice"},
      {R"({"namespaces": {"x": {"commands": ["a"], "defaults": []}}})",
       "namespaces.x.defaults: is not a known member"},
      {R"({"namespaces": {"x": {"commands": "a"}}})", "namespaces.x.commands: must be an array"},
      {R"({"namespaces": {"x": {"commands": [], "permissions": [{"identifier": 1}]}}})",
       "namespaces.x.permissions[0].identifier: must be a string"},
      {R"({"namespaces": )", "is not valid JSON"},
  };
  for (const auto& bad : cases) {
    const auto catalogue = read_permission_catalogue(bad.json);
    ASSERT_FALSE(catalogue) << bad.json;
    EXPECT_NE(catalogue.error().find(bad.error), std::string::npos) << catalogue.error();
  }
}

}  // namespace
}  // namespace tessaly::manifest
