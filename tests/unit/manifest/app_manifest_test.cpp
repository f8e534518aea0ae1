#include "manifest/app_manifest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tessaly::manifest {
namespace {

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const AppManifest& shipped() {
  static const AppManifest manifest = build_app_manifest(built_in_content());
  return manifest;
}

TEST(AppManifest, CarriesTheShippedIdentityAndSettings) {
  const AppManifest& m = shipped();
  EXPECT_EQ(m.product_name, "Tessaly");
  EXPECT_EQ(m.main_program_name, "Tessaly");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.identifier, "com.orvanta.tessaly.desktop");

  EXPECT_TRUE(m.windows.empty());
  EXPECT_FALSE(m.tray_icon);
  EXPECT_FALSE(m.global_api);

  EXPECT_FALSE(m.security.csp);
  EXPECT_FALSE(m.security.dev_csp);
  EXPECT_FALSE(m.security.freeze_prototype);
  EXPECT_EQ(m.security.asset_csp_modification_disabled, CspModificationSetting{false});
  EXPECT_FALSE(m.security.asset_protocol.enabled);
  EXPECT_EQ(m.security.asset_protocol.scope, AssetScope{std::vector<std::string>{}});
  EXPECT_TRUE(std::holds_alternative<BrownfieldPattern>(m.security.pattern));
  EXPECT_TRUE(m.security.capabilities.empty());
  EXPECT_FALSE(m.security.headers);

  EXPECT_EQ(m.frontend_folder, "../dist");
  EXPECT_EQ(m.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  const auto* mode = std::get_if<DownloadBootstrapper>(&m.webview_install_mode);
  ASSERT_NE(mode, nullptr);
  EXPECT_TRUE(mode->silent);
  EXPECT_TRUE(m.plugin_settings.empty());

  EXPECT_EQ(m.package_info.name, "Tessaly");
  EXPECT_EQ(m.package_info.version, (SemanticVersion{.major = 1, .minor = 0, .patch = 0,
                                                     .prerelease = {}, .build = {}}));
  EXPECT_EQ(m.package_info.authors, "");
  EXPECT_EQ(m.package_info.description, "");
  EXPECT_EQ(m.package_info.package_name, "vell-desktop");

  EXPECT_EQ(m.content.pages.size(), 1u);
  EXPECT_TRUE(m.permissions.catalogue.contains("core"));
}

TEST(AppManifest, DefaultWindowIconIsTheEmbedded32PixelImageAsRgba) {
  const auto& icon = shipped().default_window_icon;
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->pixels.size(), 32u * 32u * 4u);
  // The embedded bytes are the file's bytes.
  EXPECT_EQ(built_in_window_icon_png(), read_file(TESSALY_ICON_32_FILE));

  const auto pixel = [&icon](std::size_t x, std::size_t y) {
    const std::size_t at = (y * 32 + x) * 4;
    return std::array<int, 4>{icon->pixels[at], icon->pixels[at + 1], icon->pixels[at + 2],
                              icon->pixels[at + 3]};
  };
  // The image's transparent corner stays transparent; the mark in the middle is opaque
  // white, the ground around it opaque teal (more green and blue than red).
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{255, 255, 255, 255}));
  const auto ground = pixel(3, 16);
  EXPECT_EQ(ground[3], 255);
  EXPECT_LT(ground[0], ground[1]);
  EXPECT_LT(ground[0], ground[2]);
}

// Test manifests: the shipped file with one member changed.
std::string shipped_with(const nlohmann::json& patch) {
  nlohmann::json document = nlohmann::json::parse(read_file(TESSALY_MANIFEST_FILE));
  document.merge_patch(patch);
  return document.dump();
}

TEST(AppManifest, ReadsEveryMemberThatDiffersFromTheShippedValues) {
  const std::string text = shipped_with(R"({
    "windows": [{"label": "second", "title": "Second", "url": "index.html", "width": 640,
                 "height": 480, "create": false}],
    "tray_icon": {"id": "tray", "icon_path": "icons/32x32.png"},
    "security": {"csp": {"default-src": "'self'", "img-src": ["'self'", "data:"]},
                 "asset_csp_modification_disabled": ["script-src"],
                 "asset_protocol": {"enabled": true, "scope": {"allow": ["$APPDATA/*"], "deny": []}},
                 "pattern": {"kind": "isolation", "folder": "../isolation"},
                 "headers": {"X-Extra": "1"}},
    "webview_install_mode": {"kind": "fixed_runtime", "folder": "runtime", "silent": null},
    "plugin_settings": {"updater": {"channel": "beta"}},
    "version": "1.2.3-rc.1+build.5"
  })"_json);
  ManifestSources sources = built_in_manifest_sources();
  sources.manifest_json = text;
  const auto m = assemble_app_manifest(sources, EmbeddedContent{});
  ASSERT_TRUE(m) << m.error();

  EXPECT_EQ(m->windows, (std::vector<WindowConfig>{{.label = "second", .title = "Second",
                                                    .url = "index.html", .width = 640,
                                                    .height = 480, .create = false}}));
  ASSERT_TRUE(m->tray_icon);
  EXPECT_EQ(m->tray_icon->icon_path, "icons/32x32.png");
  ASSERT_TRUE(m->security.csp);
  EXPECT_EQ(*m->security.csp, (ContentSecurityPolicy{std::map<std::string, std::vector<std::string>>{
                                  {"default-src", {"'self'"}}, {"img-src", {"'self'", "data:"}}}}));
  EXPECT_EQ(m->security.asset_csp_modification_disabled,
            CspModificationSetting{std::vector<std::string>{"script-src"}});
  EXPECT_TRUE(m->security.asset_protocol.enabled);
  const auto* paths = std::get_if<AllowDenyPaths>(&m->security.asset_protocol.scope);
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->allow, std::vector<std::string>{"$APPDATA/*"});
  const auto* isolation = std::get_if<IsolationPattern>(&m->security.pattern);
  ASSERT_NE(isolation, nullptr);
  EXPECT_EQ(isolation->folder, "../isolation");
  EXPECT_EQ(m->security.headers, (std::map<std::string, std::string>{{"X-Extra", "1"}}));
  const auto* fixed = std::get_if<FixedRuntime>(&m->webview_install_mode);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->folder, "runtime");
  EXPECT_EQ(m->plugin_settings.at("updater"), R"({"channel": "beta"})"_json);
  EXPECT_EQ(m->package_info.version.to_string(), "1.2.3-rc.1+build.5");
}

TEST(AppManifest, NamesTheFailedCheckOfAFaultyManifest) {
  const struct {
    const char* patch;
    const char* error;
  } cases[] = {
      {R"({"version": "1.0"})", "version: not a semantic version"},
      {R"({"version": "99999999999999999999.0.0"})", "version: version number too large"},
      {R"({"version": null})", "version: is needed"},
      {R"({"identifier": "../escape"})", "identifier: must be a reverse-domain name"},
      {R"({"identifier": 7})", "identifier: must be a string"},
      {R"({"global_api": "no"})", "global_api: must be true or false"},
      {R"({"windows": [{"label": "a", "title": "A", "url": "/"}, {"label": "a", "title": "B", "url": "/"}]})",
       "windows[1].label: is used twice"},
      {R"({"windows": [{"label": "a", "title": "A", "url": "/", "width": 0}]})",
       "windows[0]: width and height must be positive"},
      {R"({"security": {"pattern": {"kind": "other"}}})", "security.pattern.kind: must be"},
      {R"({"security": {"freez_prototype": true}})", "security.freez_prototype: is not a known member"},
      {R"({"webview_install_mode": {"kind": "fixed_runtime", "silent": null}})", "webview_install_mode.folder: is missing"},
      {R"({"webview_install_mode": {"kind": "fixed_runtime", "folder": "x", "silent": true}})",
       "webview_install_mode.silent: is not a known member"},
      {R"({"package_info": {"package_name": 1}})", "package_info.package_name: must be a string"},
      {R"({"extra": 1})", "extra: is not a known member"},
  };
  for (const auto& faulty : cases) {
    const std::string text = shipped_with(nlohmann::json::parse(faulty.patch));
    ManifestSources sources = built_in_manifest_sources();
    sources.manifest_json = text;
    const auto manifest = assemble_app_manifest(sources, EmbeddedContent{});
    ASSERT_FALSE(manifest) << faulty.patch;
    EXPECT_NE(manifest.error().find(faulty.error), std::string::npos)
        << faulty.patch << " gave: " << manifest.error();
  }

  ManifestSources broken = built_in_manifest_sources();
  broken.manifest_json = "{";
  ASSERT_FALSE(assemble_app_manifest(broken, EmbeddedContent{}));
  broken = built_in_manifest_sources();
  broken.permissions_json = R"({"namespaces": {"x": {"commands": [], "default": ["nope"]}}})";
  const auto faulty_catalogue = assemble_app_manifest(broken, EmbeddedContent{});
  ASSERT_FALSE(faulty_catalogue);
  EXPECT_NE(faulty_catalogue.error().find("\"nope\" names nothing"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::manifest
