#include "manifest/startup_steps.hpp"

#include "common/process.hpp"

namespace tessaly::manifest {

std::optional<std::filesystem::path> executable_directory() {
  const auto executable = common::executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

std::expected<void, EnvironmentError> apply_runtime_environment(
    const AppManifest& manifest, const std::optional<std::filesystem::path>& executable_dir) {
  const auto* fixed = std::get_if<FixedRuntime>(&manifest.webview_install_mode);
  if (fixed == nullptr || !executable_dir) return {};

  // Paths are UTF-8 text on every platform; the system's own separators in the result.
  const std::filesystem::path folder(std::u8string(fixed->folder.begin(), fixed->folder.end()));
  const std::u8string joined = (*executable_dir / folder).make_preferred().u8string();
  const std::string value(joined.begin(), joined.end());
  const std::string name(browser_folder_variable);
  auto set = common::set_environment_variable(name, value);
  if (set) return {};
  return std::unexpected(EnvironmentError{
      .message = "failed to set environment variable `" + name + "` to `" + value + "`",
      .description = std::move(set.error())});
}

std::optional<nlohmann::json> plugin_settings_for(const AppManifest& manifest,
                                                  std::string_view plugin_name) {
  const auto found = manifest.plugin_settings.find(std::string(plugin_name));
  if (found == manifest.plugin_settings.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> open_manifest_windows(const AppManifest& manifest,
                                                       const OpenWindow& open_window) {
  for (const WindowConfig& window : manifest.windows) {
    if (!window.create) continue;
    if (auto opened = open_window(window); !opened) return opened;
  }
  return {};
}

}  // namespace tessaly::manifest
