#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace tessaly::common {

std::expected<void, std::string> fill_random(std::span<std::byte> buffer) {
  while (!buffer.empty()) {
    // Without flags getrandom(2) waits for the kernel's pool to be seeded once and then
    // never blocks; a signal can interrupt it, and a large request can come back short.
    const ssize_t drawn = ::getrandom(buffer.data(), buffer.size(), 0);
    if (drawn < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("getrandom: " + std::generic_category().message(errno));
    }
    buffer = buffer.subspan(static_cast<std::size_t>(drawn));
  }
  return {};
}

}  // namespace tessaly::common
