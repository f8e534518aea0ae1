#pragma once
// Files of the user's profile that the program rewrites (what the user chose or typed):
// replaced whole so that a crash never leaves half a file, readable by the user alone, and
// rewritten under a lock so that two programs on one profile take turns.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::common {

// Replaces `file` with `content` so that a crash at any moment leaves either the old or
// the new content: a new file beside it (the user's alone), flushed to the disk, renamed
// over the old one, and the rename flushed too. The error names the file and the reason.
[[nodiscard]] std::expected<void, std::string> replace_file_durably(
    const std::filesystem::path& file, std::string_view content);

// The text of `file`, one of these files: none when there is no file yet; refused when it is
// not a regular file (a link, a folder), is larger than `largest` bytes (the message names it
// as `what`) or cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_profile_file(
    const std::filesystem::path& file, std::uintmax_t largest, std::string_view what);

// The lock file of `file`: beside it, with ".lock" added to its name.
[[nodiscard]] std::filesystem::path lock_file_for(const std::filesystem::path& file);

// An exclusive lock between processes on a lock file of its own (created, the user's
// alone), held until this goes. The lock file stays: the locked file itself is replaced
// by renaming, which a lock on it would not survive.
class FileLock {
 public:
  // Waits until no other process holds the lock on `lock_file`.
  [[nodiscard]] static std::expected<FileLock, std::string> acquire(
      const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, none)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, none);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  // A file descriptor, or a Windows HANDLE's bits.
  using Handle = long long;
  static constexpr Handle none = -1;
  explicit FileLock(Handle handle) : handle_(handle) {}
  void release() noexcept;  // one per system

  Handle handle_ = none;
};

}  // namespace tessaly::common
