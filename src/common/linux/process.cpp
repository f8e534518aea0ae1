#include "common/process.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tessaly::common {

// The main thread carries the program's name in the kernel; reports call it "main".
std::string current_thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  std::array<char, 16> name{};
  if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  return name.data();
}

// write(2) of the whole text: nothing buffered is lost when the process dies right after,
// and reports from two threads do not interleave.
void write_standard_error(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return std::nullopt;
  return executable;
}

std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                          std::string_view value) {
  // setenv would cut the texts at a NUL and set something else.
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return std::unexpected(std::strerror(EINVAL));
  }
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), /*overwrite=*/1) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  return {};
}

}  // namespace tessaly::common
