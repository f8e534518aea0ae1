#pragma once
// Files of the user's profile that the program rewrites (what the user chose or typed):
// replaced whole so that a crash never leaves half a file, readable by the user alone, and
// rewritten under a lock so that two programs on one profile take turns.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::common {

// Replaces `file` with `content` so that a crash at any moment leaves either the old or
// the new content: a new file beside it (the user's alone), flushed to the disk, renamed
// over the old one, and the rename flushed too. The error names the file and the reason.
[[nodiscard]] std::expected<void, std::string> replace_file_durably(
    const std::filesystem::path& file, std::string_view content);

// An exclusive lock between processes on a lock file of its own (created, the user's
// alone), held until this goes. The lock file stays: the locked file itself is replaced
// by renaming, which a lock on it would not survive.
class FileLock {
 public:
  // Waits until no other process holds the lock on `lock_file`.
  [[nodiscard]] static std::expected<FileLock, std::string> acquire(
      const std::filesystem::path& lock_file);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = none; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  // A file descriptor, or a Windows HANDLE's bits.
  using Handle = long long;
  static constexpr Handle none = -1;
  explicit FileLock(Handle handle) : handle_(handle) {}
  void release() noexcept;

  Handle handle_ = none;
};

}  // namespace tessaly::common
