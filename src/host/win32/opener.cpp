/*
 * Hands a target to the Windows shell. shell_open first asks names_plain_folder whether the target
 * is a folder that is not a name-surrogate reparse point. Such a folder goes to show_folder, with
 * the explore verb as the fallback. Every other target goes to ShellExecuteExW with the handler's
 * default verb, and a failed launch returns GetLastError.
 */
#include "host/win32/opener.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>


namespace tessaly::host::win32 {
namespace {

// A folder, unless it is a link to somewhere else (a junction or a symbolic link).
bool names_plain_folder(const std::wstring& target) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  // Only reparse points need their tag, which FindFirstFileW reports in dwReserved0.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(target.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  return !IsReparseTagNameSurrogate(found.dwReserved0);
}

bool show_folder(const std::wstring& folder) {
  // A zero-size buffer returns the length needed with the terminator. The second call returns it
  // without, so written >= length means the path changed between calls.
  const DWORD length = ::GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  if (length == 0) return false;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(folder.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return false;
  full.resize(written);
  PIDLIST_ABSOLUTE item = nullptr;
  if (FAILED(::SHParseDisplayName(full.c_str(), nullptr, &item, 0, nullptr))) return false;
  const HRESULT shown = ::SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ::CoTaskMemFree(item);
  return SUCCEEDED(shown);
}

std::expected<void, unsigned long> execute(const std::wstring& target, const wchar_t* verb) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;  // none: the handler's default action
  info.lpFile = target.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&info)) return {};
  return std::unexpected(::GetLastError());
}

}  // namespace

std::expected<void, unsigned long> shell_open(const std::wstring& target) {
  if (names_plain_folder(target)) {
    if (show_folder(target)) return {};
    // When the shell view fails, the explore verb still opens the folder.
    return execute(target, L"explore");
  }
  return execute(target, nullptr);
}

}  // namespace tessaly::host::win32
