#include <memory>

#include "common/fatal_stop.hpp"
#include "common/random.hpp"
#include "host/host.hpp"
#include "host/startup_moments.hpp"
#include "main/app_profile.hpp"
#include "main/startup.hpp"
#include "manifest/embedded_content.hpp"

namespace {

class Platform final : public tessaly::StartupEnvironment {
 public:
  std::string_view app_profile_text() override { return tessaly::embedded_app_profile_text(); }

  std::expected<void, std::string> fill_random(std::span<std::byte> buffer) override {
    return tessaly::common::fill_random(buffer);
  }

  std::expected<tessaly::manifest::AppManifest, tessaly::manifest::ThreadError> build_manifest()
      override {
    tessaly::host::note_startup_moment("manifest");
    auto manifest =
        tessaly::manifest::build_manifest_on_worker_thread(tessaly::manifest::built_in_content());
    tessaly::host::note_startup_moment("manifest-built");
    return manifest;
  }

  std::expected<void, tessaly::manifest::EnvironmentError> prepare_environment(
      const tessaly::manifest::AppManifest& manifest) override {
    return tessaly::manifest::apply_runtime_environment(manifest,
                                                        tessaly::manifest::executable_directory());
  }

  std::expected<std::unique_ptr<tessaly::host::Host>, tessaly::host::HostError> create_host(
      const tessaly::host::PageBridge& bridge,
      const tessaly::manifest::AppManifest& manifest) override {
    tessaly::host::note_startup_moment("host");
    auto host = tessaly::host::create_host(bridge, manifest);
    tessaly::host::note_startup_moment("host-created");
    return host;
  }

  [[noreturn]] void fatal_stop(std::string_view message, std::source_location where) override {
    tessaly::fatal_stop(message, where);
  }
};

}  // namespace

// The command line is not looked at: everything the program needs is compiled in.
int main() {
  tessaly::host::note_startup_moment("main");
  Platform platform;
  return tessaly::run_app(platform);
}
