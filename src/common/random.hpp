#pragma once
// The operating system's cryptographically secure random source.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace tessaly::common {

// Fills all of `buffer`, or says why it could not.
[[nodiscard]] std::expected<void, std::string> fill_random(std::span<std::byte> buffer);

}  // namespace tessaly::common
