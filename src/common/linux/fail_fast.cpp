#include "common/fail_fast.hpp"

#include <cstdlib>

namespace tessaly::common {

// On Linux the counterpart of a fail-fast is death by SIGABRT: abort() runs no
// atexit handler and flushes nothing, and the parent sees the signal.
void fail_fast() noexcept { std::abort(); }

}  // namespace tessaly::common
