#include "manifest/app_manifest.hpp"

#include <utility>

#include "common/fatal_stop.hpp"
#include "embedded/manifest_json.hpp"
#include "embedded/permissions_json.hpp"
#include "manifest/json_fields.hpp"

namespace tessaly::manifest {
namespace {

using data::DataError;
using data::fail;
using nlohmann::json;

std::optional<ContentSecurityPolicy> read_csp(const json& object, std::string_view name,
                                              const std::string& path) {
  const json* value = data::optional_member(object, name, path);
  if (value == nullptr) return std::nullopt;
  const std::string value_path = data::child_path(path, name);
  if (value->is_string()) return ContentSecurityPolicy{value->get<std::string>()};
  std::map<std::string, std::vector<std::string>> directives;
  for (const auto& [directive, sources] : data::object_at(*value, value_path).items()) {
    const std::string directive_path = data::child_path(value_path, directive);
    // A directive's sources may be written as one space-separated text or as a list.
    if (sources.is_string()) {
      directives[directive] = {sources.get<std::string>()};
    } else {
      directives[directive] = data::as_strings(sources, directive_path);
    }
  }
  return ContentSecurityPolicy{std::move(directives)};
}

CspModificationSetting read_csp_modification(const json& object, const std::string& path) {
  const json& value = data::member(object, "asset_csp_modification_disabled", path);
  const std::string value_path = data::child_path(path, "asset_csp_modification_disabled");
  if (value.is_boolean()) return value.get<bool>();
  return data::as_strings(value, value_path);
}

AssetProtocol read_asset_protocol(const json& object, const std::string& path) {
  const std::string protocol_path = data::child_path(path, "asset_protocol");
  const json& protocol = data::member(object, "asset_protocol", path);
  data::only_members(protocol, {"enabled", "scope"}, protocol_path);
  AssetProtocol asset{.enabled = data::bool_member(protocol, "enabled", protocol_path), .scope = {}};
  const json& scope = data::member(protocol, "scope", protocol_path);
  const std::string scope_path = data::child_path(protocol_path, "scope");
  if (scope.is_array()) {
    asset.scope = data::as_strings(scope, scope_path);
  } else {
    data::only_members(scope, {"allow", "deny"}, scope_path);
    asset.scope = AllowDenyPaths{.allow = data::strings_member(scope, "allow", scope_path),
                                 .deny = data::strings_member(scope, "deny", scope_path)};
  }
  return asset;
}

SecurityPattern read_pattern(const json& object, const std::string& path) {
  const std::string pattern_path = data::child_path(path, "pattern");
  const json& pattern = data::member(object, "pattern", path);
  const std::string kind = data::string_member(pattern, "kind", pattern_path);
  if (kind == "brownfield") {
    data::only_members(pattern, {"kind"}, pattern_path);
    return BrownfieldPattern{};
  }
  if (kind == "isolation") {
    data::only_members(pattern, {"kind", "folder"}, pattern_path);
    return IsolationPattern{.folder = data::string_member(pattern, "folder", pattern_path)};
  }
  fail(data::child_path(pattern_path, "kind"), "must be \"brownfield\" or \"isolation\"");
}

std::vector<CapabilityEntry> read_capabilities(const json& object, const std::string& path) {
  const std::string list_path = data::child_path(path, "capabilities");
  std::vector<CapabilityEntry> capabilities;
  std::size_t index = 0;
  for (const json& item : data::array_at(data::member(object, "capabilities", path), list_path)) {
    const std::string item_path = data::index_path(list_path, index++);
    data::only_members(item, {"identifier", "windows", "webviews", "permissions", "remote_urls"},
                       item_path);
    CapabilityEntry entry;
    entry.identifier = data::string_member(item, "identifier", item_path);
    entry.windows = data::strings_member(item, "windows", item_path);
    entry.permissions = data::strings_member(item, "permissions", item_path);
    if (const json* webviews = data::optional_member(item, "webviews", item_path)) {
      entry.webviews = data::as_strings(*webviews, data::child_path(item_path, "webviews"));
    }
    if (const json* remote = data::optional_member(item, "remote_urls", item_path)) {
      entry.remote_urls = data::as_strings(*remote, data::child_path(item_path, "remote_urls"));
    }
    capabilities.push_back(std::move(entry));
  }
  return capabilities;
}

SecurityConfig read_security(const json& document) {
  const std::string path = "security";
  const json& security = data::member(document, "security", "");
  data::only_members(security,
                     {"csp", "dev_csp", "freeze_prototype", "asset_csp_modification_disabled",
                      "asset_protocol", "pattern", "capabilities", "headers"},
                     path);
  SecurityConfig config;
  config.csp = read_csp(security, "csp", path);
  config.dev_csp = read_csp(security, "dev_csp", path);
  config.freeze_prototype = data::bool_member(security, "freeze_prototype", path);
  config.asset_csp_modification_disabled = read_csp_modification(security, path);
  config.asset_protocol = read_asset_protocol(security, path);
  config.pattern = read_pattern(security, path);
  config.capabilities = read_capabilities(security, path);
  if (const json* headers = data::optional_member(security, "headers", path)) {
    const std::string headers_path = data::child_path(path, "headers");
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : data::object_at(*headers, headers_path).items()) {
      values[name] = data::as_string(value, data::child_path(headers_path, name));
    }
    config.headers = std::move(values);
  }
  return config;
}

std::vector<WindowConfig> read_windows(const json& document) {
  const std::string list_path = "windows";
  std::vector<WindowConfig> windows;
  std::size_t index = 0;
  for (const json& item : data::array_at(data::member(document, "windows", ""), list_path)) {
    const std::string path = data::index_path(list_path, index++);
    data::only_members(item, {"label", "title", "url", "width", "height", "create"}, path);
    WindowConfig window;
    window.label = data::string_member(item, "label", path);
    window.title = data::string_member(item, "title", path);
    window.url = data::string_member(item, "url", path);
    if (const json* width = data::optional_member(item, "width", path)) {
      window.width = data::as_number(*width, data::child_path(path, "width"));
    }
    if (const json* height = data::optional_member(item, "height", path)) {
      window.height = data::as_number(*height, data::child_path(path, "height"));
    }
    if (const json* create = data::optional_member(item, "create", path)) {
      window.create = data::as_bool(*create, data::child_path(path, "create"));
    }
    if (!(window.width > 0 && window.height > 0)) fail(path, "width and height must be positive");
    for (const WindowConfig& earlier : windows) {
      if (earlier.label == window.label) fail(data::child_path(path, "label"), "is used twice");
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<TrayIconConfig> read_tray_icon(const json& document) {
  const json* tray = data::optional_member(document, "tray_icon", "");
  if (tray == nullptr) return std::nullopt;
  const std::string path = "tray_icon";
  data::only_members(*tray, {"id", "icon_path", "tooltip"}, path);
  return TrayIconConfig{.id = data::string_member(*tray, "id", path),
                        .icon_path = data::string_member(*tray, "icon_path", path),
                        .tooltip = data::optional_string_member(*tray, "tooltip", path).value_or("")};
}

WebviewInstallMode read_install_mode(const json& document) {
  const std::string path = "webview_install_mode";
  const json& mode = data::member(document, "webview_install_mode", "");
  const std::string kind = data::string_member(mode, "kind", path);
  const auto silent = [&] {
    data::only_members(mode, {"kind", "silent"}, path);
    return data::bool_member(mode, "silent", path);
  };
  if (kind == "download_bootstrapper") return DownloadBootstrapper{.silent = silent()};
  if (kind == "bundled_bootstrapper") return BundledBootstrapper{.silent = silent()};
  if (kind == "standalone_installer") return StandaloneInstaller{.silent = silent()};
  if (kind == "no_install") {
    data::only_members(mode, {"kind"}, path);
    return NoRuntimeInstall{};
  }
  if (kind == "fixed_runtime") {
    data::only_members(mode, {"kind", "folder"}, path);
    return FixedRuntime{.folder = data::string_member(mode, "folder", path)};
  }
  fail(data::child_path(path, "kind"), "is not a known install mode");
}

std::map<std::string, json> read_plugin_settings(const json& document) {
  std::map<std::string, json> settings;
  for (const auto& [name, value] :
       data::object_at(data::member(document, "plugin_settings", ""), "plugin_settings").items()) {
    settings.emplace(name, value);
  }
  return settings;
}

// Step 1: every member that is a constant of the manifest file.
AppManifest read_constant_members(const json& document) {
  data::only_members(document,
                     {"product_name", "main_program_name", "version", "identifier", "windows",
                      "tray_icon", "global_api", "security", "frontend_folder", "bundle_icons",
                      "webview_install_mode", "plugin_settings", "package_info"},
                     "");
  AppManifest manifest;
  manifest.product_name = data::optional_string_member(document, "product_name", "");
  manifest.main_program_name = data::optional_string_member(document, "main_program_name", "");
  manifest.version = data::optional_string_member(document, "version", "");
  manifest.identifier = data::string_member(document, "identifier", "");
  if (manifest.identifier.empty() || manifest.identifier.find('/') != std::string::npos ||
      manifest.identifier.find('\\') != std::string::npos || manifest.identifier.starts_with('.')) {
    // It becomes one component of the profile folder's path.
    fail("identifier", "must be a reverse-domain name usable as a folder name");
  }
  manifest.windows = read_windows(document);
  manifest.tray_icon = read_tray_icon(document);
  manifest.global_api = data::bool_member(document, "global_api", "");
  manifest.security = read_security(document);
  manifest.frontend_folder = data::string_member(document, "frontend_folder", "");
  manifest.bundle_icons = data::strings_member(document, "bundle_icons", "");
  manifest.webview_install_mode = read_install_mode(document);
  manifest.plugin_settings = read_plugin_settings(document);
  return manifest;
}

// Step 3: the package information, its version parsed from the manifest's version text.
PackageInfo read_package_info(const json& document, const std::optional<std::string>& version) {
  const std::string path = "package_info";
  const json& info = data::member(document, "package_info", "");
  data::only_members(info, {"name", "authors", "description", "package_name"}, path);
  if (!version) fail("version", "is needed for the package information");
  auto parsed = SemanticVersion::parse(*version);
  if (!parsed) fail("version", describe(parsed.error()));
  return PackageInfo{.name = data::string_member(info, "name", path),
                     .version = std::move(*parsed),
                     .authors = data::string_member(info, "authors", path),
                     .description = data::string_member(info, "description", path),
                     .package_name = data::string_member(info, "package_name", path)};
}

}  // namespace

ManifestSources built_in_manifest_sources() noexcept {
  return ManifestSources{.manifest_json = embedded::manifest_json,
                         .permissions_json = embedded::permissions_json,
                         .window_icon_png = built_in_window_icon_png()};
}

std::expected<AppManifest, std::string> assemble_app_manifest(const ManifestSources& sources,
                                                              EmbeddedContent content) {
  try {
    const json document = data::parse_document(sources.manifest_json, "manifest");
    AppManifest manifest = read_constant_members(document);
    manifest.default_window_icon = derive_default_window_icon(sources.window_icon_png);
    manifest.package_info = read_package_info(document, manifest.version);
    auto catalogue = read_permission_catalogue(sources.permissions_json);
    if (!catalogue) return std::unexpected(std::move(catalogue.error()));
    // The grant tables stay empty: the program grants nothing.
    manifest.permissions.catalogue = std::move(*catalogue);
    manifest.content = std::move(content);
    return manifest;
  } catch (const DataError& error) {
    return std::unexpected("manifest: " + std::string(error.what()));
  } catch (const json::exception& error) {
    return std::unexpected(std::string("manifest: ") + error.what());
  }
}

AppManifest build_app_manifest(EmbeddedContent content) {
  auto manifest = assemble_app_manifest(built_in_manifest_sources(), std::move(content));
  if (!manifest) fatal_stop("the built-in application manifest failed its check", manifest.error());
  return std::move(*manifest);
}

}  // namespace tessaly::manifest
