#pragma once
// Hands addresses to the shell's default handler for the program's windows: only what may
// leave the program (address_for_default_handler), and only with a reason (HandOutLimiter:
// something the user did, else rarely, never in a flood).

#include <expected>
#include <string_view>

#include "host/hand_out_limiter.hpp"

namespace tessaly::host::win32 {

class HandOuts {
 public:
  // The user acted in a window: the engine says a navigation was started by the user.
  void note_user_action();

  // Launches `address`'s handler, synchronously: success, or why not: not an address to
  // hand out or over the limit (ERROR_NOT_SUPPORTED, ERROR_BUSY), or the shell's error.
  // Addresses come from the main frame's navigations only.
  [[nodiscard]] std::expected<void, int> open(std::string_view address);

 private:
  HandOutLimiter limiter_;
};

}  // namespace tessaly::host::win32
