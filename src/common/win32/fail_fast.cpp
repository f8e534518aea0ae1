#include "common/fail_fast.hpp"

namespace tessaly::common {

// The fail-fast interrupt (int 0x29) with reason 7, FAST_FAIL_FATAL_APP_EXIT: the system
// ends the process at once with status 0xC0000409, without unwinding, exit handlers or
// exception filters. Written out because not every mingw-w64 release has __fastfail.
void fail_fast() noexcept {
  constexpr unsigned int fatal_app_exit = 7;
  asm volatile("int $0x29" : : "c"(fatal_app_exit) : "memory");
  __builtin_unreachable();
}

}  // namespace tessaly::common
