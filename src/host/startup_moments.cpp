#include "host/startup_moments.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessaly::host {

void note_startup_moment(std::string_view name) {
  static const bool wanted = std::getenv("TESSALY_BENCH_STARTUP") != nullptr;
  if (!wanted) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "tessaly-startup %.*s %lld\n", static_cast<int>(name.size()), name.data(),
               static_cast<long long>(std::chrono::nanoseconds(now).count()));
  std::fflush(stderr);
}

void note_key_press() {
  static const bool wanted = std::getenv("TESSALY_BENCH_KEYS") != nullptr;
  if (!wanted) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "tessaly-key press %lld\n",
               static_cast<long long>(std::chrono::nanoseconds(now).count()));
  std::fflush(stderr);
}

}  // namespace tessaly::host
