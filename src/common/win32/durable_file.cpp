#include "common/durable_file.hpp"

#include <windows.h>

#include "common/win32/text.hpp"

namespace tessaly::common {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(const fs::path& file, std::string_view step,
                                     DWORD error) {
  return std::unexpected(file.string() + ": cannot " + std::string(step) + ": error " +
                         std::to_string(error));
}

}  // namespace

std::expected<void, std::string> replace_file_durably(const fs::path& file,
                                                      std::string_view content) {
  fs::path temporary = file;
  temporary += ".new";
  const std::wstring temporary_name = temporary.wstring();
  // A leftover from an earlier crash is only ever an unfinished copy. A new file created
  // in the user's profile folder inherits its access list: the user's alone.
  ::DeleteFileW(temporary_name.c_str());
  HANDLE out = ::CreateFileW(temporary_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return failure(file, "create the new copy", ::GetLastError());
  const auto give_up = [&](std::string_view step) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(out);
    ::DeleteFileW(temporary_name.c_str());
    return failure(file, step, error);
  };
  std::size_t written = 0;
  while (written < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written,
                                                                 1u << 30));
    DWORD step = 0;
    if (!::WriteFile(out, content.data() + written, chunk, &step, nullptr) || step == 0) {
      return give_up("write");
    }
    written += step;
  }
  if (!::FlushFileBuffers(out)) return give_up("flush");
  ::CloseHandle(out);
  if (!::MoveFileExW(temporary_name.c_str(), file.wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary_name.c_str());
    return failure(file, "replace", error);
  }
  return {};
}

std::expected<FileLock, std::string> FileLock::acquire(const fs::path& lock_file) {
  HANDLE handle = ::CreateFileW(lock_file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failure(lock_file, "open the lock", ::GetLastError());
  OVERLAPPED whole{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    return failure(lock_file, "lock", error);
  }
  return FileLock(reinterpret_cast<Handle>(handle));
}

void FileLock::release() noexcept {
  if (handle_ == none) return;
  // Closing the handle ends the lock.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = none;
}

}  // namespace tessaly::common
