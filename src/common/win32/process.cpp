#include "common/process.hpp"

#include <windows.h>

#include <vector>

#include "common/win32/text.hpp"

// Not declared by every mingw-w64 release; kernel32 has it since Windows 10 1607.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread,
                                                                     PWSTR* description);

namespace tessaly::common {
namespace {

// Static initialisation runs on the main thread, before main().
const DWORD main_thread_id = ::GetCurrentThreadId();

}  // namespace

std::string current_thread_name() {
  if (::GetCurrentThreadId() == main_thread_id) return "main";
  PWSTR description = nullptr;
  std::string name;
  if (SUCCEEDED(::GetThreadDescription(::GetCurrentThread(), &description)) &&
      description != nullptr) {
    name = to_utf8(description);
  }
  if (description != nullptr) ::LocalFree(description);
  return name.empty() ? "<unnamed>" : name;
}

// Straight to the standard error handle, bypassing the C runtime: a GUI program's CRT
// streams may not be connected, the handle is whenever the parent redirected it.
void write_standard_error(std::string_view text) noexcept {
  HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    const DWORD chunk = text.size() > 65536 ? 65536 : static_cast<DWORD>(text.size());
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

std::optional<std::filesystem::path> executable_path() {
  // The path may be longer than MAX_PATH; grow the buffer until it fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                          std::string_view value) {
  // A NUL would end the text early and set something else.
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return std::unexpected(system_error_text(ERROR_INVALID_PARAMETER));
  }
  // The process environment block, which child processes and the engine's loader read;
  // the C runtime's copy of the environment is not updated.
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str())) {
    return std::unexpected(system_error_text(::GetLastError()));
  }
  return {};
}

}  // namespace tessaly::common
