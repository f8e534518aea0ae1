#include "manifest/manifest_thread.hpp"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "common/fatal_stop.hpp"
#include "manifest/worker_thread.hpp"

namespace tessaly::manifest {
namespace {

void run_worker(void* argument) {
  auto& work = *static_cast<std::move_only_function<void()>*>(argument);
  try {
    work();
  } catch (const std::bad_alloc&) {
    fatal_stop("memory allocation failed");
  } catch (const std::exception& error) {
    fatal_stop("unexpected failure", error.what());
  } catch (...) {
    fatal_stop("unexpected failure");
  }
}

}  // namespace

std::expected<void, ThreadError> run_on_worker_thread(std::string_view name,
                                                      std::size_t stack_bytes,
                                                      std::move_only_function<void()> work) {
  constexpr std::size_t max_name_length = 15;
  return run_thread_and_wait(name.substr(0, max_name_length), stack_bytes, run_worker, &work);
}

std::expected<AppManifest, ThreadError> build_manifest_on_worker_thread(EmbeddedContent content) {
  std::optional<AppManifest> built;
  auto ran = run_on_worker_thread(manifest_thread_name, manifest_thread_stack_bytes,
                                  [&built, content = std::move(content)]() mutable {
                                    built.emplace(build_app_manifest(std::move(content)));
                                  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(*built);
}

}  // namespace tessaly::manifest
