#pragma once
// The conformance cases that fail for a stated reason outside the URL parser: the platform's
// UTS 46 step (ICU on Linux, the system's IDN conversion on Windows) answers them otherwise.
// One list per platform, chosen by the build.

#include <span>
#include <string_view>

namespace tessaly::url::test {

// Listed by file and input. A listed case that starts passing fails the test, so the list
// cannot go stale.
struct KnownException {
  std::string_view file;
  std::string_view input;
  std::string_view reason;
};

[[nodiscard]] std::span<const KnownException> known_exceptions();

// Which UTS 46 step the build has, for the hand-written cases whose answer is the platform's.
enum class Uts46Step { icu, windows };
[[nodiscard]] Uts46Step uts46_step() noexcept;

}  // namespace tessaly::url::test
