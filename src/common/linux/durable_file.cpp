#include "common/durable_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaly::common {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(const fs::path& file, std::string_view step, int error) {
  return std::unexpected(file.string() + ": cannot " + std::string(step) + ": " +
                         std::strerror(error));
}

}  // namespace

std::expected<void, std::string> replace_file_durably(const fs::path& file,
                                                      std::string_view content) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  fs::path temporary = file;
  temporary += ".new";
  // A leftover from an earlier crash is only ever an unfinished copy.
  ::unlink(temporary.c_str());
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         S_IRUSR | S_IWUSR);
  if (out < 0) return failure(file, "create the new copy", errno);
  // The mode asked for passes through the umask, which may only take bits away; set it
  // exactly all the same.
  ::fchmod(out, S_IRUSR | S_IWUSR);
  const auto give_up = [&](std::string_view step) {
    const int error = errno;
    ::close(out);
    ::unlink(temporary.c_str());
    return failure(file, step, error);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = ::write(out, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return give_up("write");
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(out) != 0) return give_up("flush");
  ::close(out);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(file, "replace", error);
  }
  // The rename itself reaches the disk with the folder.
  if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

std::expected<FileLock, std::string> FileLock::acquire(const fs::path& lock_file) {
  const int handle = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                            S_IRUSR | S_IWUSR);
  if (handle < 0) return failure(lock_file, "open the lock", errno);
  while (::flock(handle, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(handle);
    return failure(lock_file, "lock", error);
  }
  return FileLock(handle);
}

void FileLock::release() noexcept {
  if (handle_ == none) return;
  // Closing the descriptor ends the lock.
  ::close(static_cast<int>(handle_));
  handle_ = none;
}

}  // namespace tessaly::common
