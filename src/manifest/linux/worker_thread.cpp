#include "manifest/worker_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <string>

#include "common/fatal_stop.hpp"

namespace tessaly::manifest {
namespace {

struct ThreadStart {
  std::string name;
  void (*entry)(void*);
  void* argument;
};

ThreadError thread_error(int code) {
  return ThreadError{.code = code, .description = std::strerror(code)};
}

extern "C" void* start_thread(void* start_pointer) {
  const auto& start = *static_cast<const ThreadStart*>(start_pointer);
  // Named before any work, so that a fatal report from this thread carries the name.
  ::pthread_setname_np(::pthread_self(), start.name.c_str());
  start.entry(start.argument);
  return nullptr;
}

// Destroys the attribute object however the function is left.
struct ThreadAttributes {
  pthread_attr_t value{};
  int init_result = ::pthread_attr_init(&value);
  ThreadAttributes() = default;
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    if (init_result == 0) ::pthread_attr_destroy(&value);
  }
};

}  // namespace

std::expected<void, ThreadError> run_thread_and_wait(std::string_view name,
                                                     std::size_t stack_bytes,
                                                     void (*entry)(void*), void* argument) {
  ThreadStart start{.name = std::string(name), .entry = entry, .argument = argument};
  ThreadAttributes attributes;
  if (attributes.init_result != 0) return std::unexpected(thread_error(attributes.init_result));
  if (const int result = ::pthread_attr_setstacksize(&attributes.value, stack_bytes); result != 0) {
    return std::unexpected(thread_error(result));
  }
  pthread_t thread{};
  if (const int result = ::pthread_create(&thread, &attributes.value, start_thread, &start);
      result != 0) {
    return std::unexpected(thread_error(result));
  }
  // Joining a joinable thread of our own cannot fail; `start` must outlive the thread.
  if (const int result = ::pthread_join(thread, nullptr); result != 0) {
    fatal_stop("the manifest worker could not be joined", std::strerror(result));
  }
  return {};
}

}  // namespace tessaly::manifest
