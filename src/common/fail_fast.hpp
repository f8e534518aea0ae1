#pragma once
// The platform's immediate, abnormal end of the process. Nothing after the call
// runs: no exit handler, no static destructor, no buffered output of our own.

namespace tessaly::common {

[[noreturn]] void fail_fast() noexcept;

}  // namespace tessaly::common
