#pragma once
// The hand-over of an address to the shell's default handler.

#include <expected>
#include <string>

namespace tessaly::host::win32 {

// Opens `target` with the shell's default action for it, synchronously. A target that
// names an existing folder (not a name-surrogate reparse point) is shown in the file
// manager instead. The error is the system's error code.
[[nodiscard]] std::expected<void, unsigned long> shell_open(const std::wstring& target);

}  // namespace tessaly::host::win32
