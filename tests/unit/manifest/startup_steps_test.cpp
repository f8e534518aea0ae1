#include "manifest/startup_steps.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "manifest/manifest_thread.hpp"

namespace tessaly::manifest {
namespace {

using namespace std::string_literals;

AppManifest test_manifest(const nlohmann::json& patch) {
  std::ifstream file(TESSALY_MANIFEST_FILE);
  nlohmann::json document = nlohmann::json::parse(file);
  document.merge_patch(patch);
  const std::string text = document.dump();
  ManifestSources sources = built_in_manifest_sources();
  sources.manifest_json = text;
  auto manifest = assemble_app_manifest(sources, EmbeddedContent{});
  EXPECT_TRUE(manifest) << manifest.error();
  return std::move(manifest).value_or(AppManifest{});
}

// --- The manifest worker thread

struct WorkerView {
  bool ran = false;
  bool on_calling_thread = true;
  std::string name;
  std::size_t stack_bytes = 0;
};

WorkerView observe_worker(std::string_view name, std::size_t stack_bytes) {
  WorkerView view;
  const pthread_t caller = ::pthread_self();
  auto ran = run_on_worker_thread(name, stack_bytes, [&view, caller] {
    view.ran = true;
    view.on_calling_thread = ::pthread_equal(::pthread_self(), caller) != 0;
    std::array<char, 16> thread_name{};
    ::pthread_getname_np(::pthread_self(), thread_name.data(), thread_name.size());
    view.name = thread_name.data();
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &view.stack_bytes);
      ::pthread_attr_destroy(&attributes);
    }
  });
  EXPECT_TRUE(ran) << ran.error().description;
  return view;
}

TEST(ManifestThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  EXPECT_EQ(manifest_thread_stack_bytes, 8u * 1024 * 1024);
  const WorkerView view = observe_worker(manifest_thread_name, manifest_thread_stack_bytes);
  ASSERT_TRUE(view.ran);
  EXPECT_FALSE(view.on_calling_thread);
  EXPECT_EQ(view.name, "build-manifest");
  EXPECT_GE(view.stack_bytes, 8u * 1024 * 1024);
  EXPECT_LT(view.stack_bytes, 9u * 1024 * 1024);
}

TEST(ManifestThread, CutsLongNamesToTheSystemLimit) {
  EXPECT_EQ(observe_worker("a-name-longer-than-fifteen", 1024 * 1024).name, "a-name-longer-t");
}

TEST(ManifestThread, HandsTheFinishedManifestToTheCaller) {
  auto manifest = build_manifest_on_worker_thread(built_in_content());
  ASSERT_TRUE(manifest) << manifest.error().description;
  EXPECT_EQ(manifest->identifier, "com.orvanta.tessaly.desktop");
  EXPECT_EQ(manifest->permissions.catalogue.size(),
            build_app_manifest(built_in_content()).permissions.catalogue.size());
  EXPECT_TRUE(manifest->default_window_icon);
  EXPECT_EQ(manifest->content.pages.size(), 1u);
}

TEST(ManifestThread, ReportsAThreadThatCannotBeCreatedWithoutRunningTheWork) {
  const std::size_t impossible_stacks[] = {1, std::size_t{1} << 62};
  for (const std::size_t stack_bytes : impossible_stacks) {
    bool ran = false;
    auto result = run_on_worker_thread("worker", stack_bytes, [&ran] { ran = true; });
    ASSERT_FALSE(result) << stack_bytes;
    EXPECT_NE(result.error().code, 0);
    EXPECT_FALSE(result.error().description.empty());
    EXPECT_FALSE(ran);
  }
}

TEST(ManifestThreadDeathTest, AFailureOnTheWorkerIsAFatalStopNamingTheThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)run_on_worker_thread(manifest_thread_name, manifest_thread_stack_bytes,
                                   [] { throw std::runtime_error("catalogue check"); });
      },
      ::testing::KilledBySignal(SIGABRT),
      "thread 'build-manifest' stopped at .*\nunexpected failure: catalogue check");
}

// --- The browser runtime's folder

class RuntimeEnvironment : public ::testing::Test {
 protected:
  RuntimeEnvironment() {
    if (const char* value = std::getenv(name())) saved_ = value;
  }
  ~RuntimeEnvironment() override {
    if (saved_) {
      ::setenv(name(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name());
    }
  }
  static const char* name() { return "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"; }
  static std::optional<std::string> current() {
    const char* value = std::getenv(name());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(RuntimeEnvironment, ShippedInstallModeNeitherSetsNorClearsTheVariable) {
  const AppManifest shipped = build_app_manifest(EmbeddedContent{});
  ::unsetenv(name());
  ASSERT_TRUE(apply_runtime_environment(shipped, "/opt/tessaly"));
  EXPECT_EQ(current(), std::nullopt);

  ::setenv(name(), "/somewhere/else", 1);
  ASSERT_TRUE(apply_runtime_environment(shipped, "/opt/tessaly"));
  EXPECT_EQ(current(), "/somewhere/else");
}

TEST_F(RuntimeEnvironment, FixedRuntimeFolderIsJoinedOntoTheExecutableFolder) {
  const AppManifest fixed =
      test_manifest(R"({"webview_install_mode": {"kind": "fixed_runtime", "folder": "runtime/146", "silent": null}})"_json);
  ::setenv(name(), "/somewhere/else", 1);
  ASSERT_TRUE(apply_runtime_environment(fixed, "/opt/tessaly"));
  EXPECT_EQ(current(), "/opt/tessaly/runtime/146");
}

TEST_F(RuntimeEnvironment, WithoutAnExecutableFolderTheVariableIsLeftAlone) {
  const AppManifest fixed =
      test_manifest(R"({"webview_install_mode": {"kind": "fixed_runtime", "folder": "runtime", "silent": null}})"_json);
  ::setenv(name(), "/somewhere/else", 1);
  ASSERT_TRUE(apply_runtime_environment(fixed, std::nullopt));
  EXPECT_EQ(current(), "/somewhere/else");
}

TEST_F(RuntimeEnvironment, AValueThatCannotBeSetIsAnErrorNamingVariableAndValue) {
  AppManifest fixed;
  fixed.webview_install_mode = FixedRuntime{.folder = "run\0time"s};
  ::setenv(name(), "/somewhere/else", 1);
  const auto applied = apply_runtime_environment(fixed, "/opt/tessaly");
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message,
            "failed to set environment variable `WEBVIEW2_BROWSER_EXECUTABLE_FOLDER` to `/opt/tessaly/run\0time`"s);
  EXPECT_EQ(applied.error().description, std::strerror(EINVAL));
  EXPECT_EQ(current(), "/somewhere/else");
}

TEST(ExecutableDirectory, IsTheFolderOfTheRunningProgram) {
  const auto directory = executable_directory();
  ASSERT_TRUE(directory);
  EXPECT_TRUE(directory->is_absolute());
  EXPECT_TRUE(std::filesystem::exists(*directory / "manifest_tests"));
}

// --- Plugin settings and the manifest's windows

TEST(PluginSettings, EachPluginGetsItsEntryAndTheOpenerNone) {
  EXPECT_FALSE(plugin_settings_for(build_app_manifest(EmbeddedContent{}), "opener"));
  const AppManifest manifest =
      test_manifest(R"({"plugin_settings": {"updater": {"channel": "beta"}, "opener": null}})"_json);
  EXPECT_EQ(plugin_settings_for(manifest, "updater"), R"({"channel": "beta"})"_json);
  // A JSON merge patch drops null members, so "opener" has no entry here either.
  EXPECT_FALSE(plugin_settings_for(manifest, "opener"));
}

TEST(ManifestWindows, OpensThoseWithTheCreateFlagInListOrder) {
  const AppManifest manifest = test_manifest(R"({"windows": [
      {"label": "first", "title": "First", "url": "index.html"},
      {"label": "hidden", "title": "Hidden", "url": "index.html", "create": false},
      {"label": "second", "title": "Second", "url": "https://app.tessaly.example/", "width": 400, "height": 300}
  ]})"_json);
  std::vector<std::string> opened;
  const auto result = open_manifest_windows(manifest, [&opened](const WindowConfig& window) {
    opened.push_back(window.label);
    return std::expected<void, std::string>{};
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(opened, (std::vector<std::string>{"first", "second"}));

  opened.clear();
  const auto failed = open_manifest_windows(
      manifest, [&opened](const WindowConfig& window) -> std::expected<void, std::string> {
        opened.push_back(window.label);
        return std::unexpected("no display");
      });
  EXPECT_EQ(failed, std::unexpected(std::string("no display")));
  EXPECT_EQ(opened, std::vector<std::string>{"first"});

  opened.clear();
  EXPECT_TRUE(open_manifest_windows(build_app_manifest(EmbeddedContent{}),
                                    [&opened](const WindowConfig& window) {
                                      opened.push_back(window.label);
                                      return std::expected<void, std::string>{};
                                    }));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tessaly::manifest
