#include "host/win32/web_view_environment.hpp"

#include <windows.h>
#include <commctrl.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

#include "common/win32/text.hpp"

namespace tessaly::host::win32 {
namespace {

// The runtime's download page, shown and linked in the missing-runtime dialog.
constexpr std::wstring_view runtime_download_page =
    L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

std::optional<std::wstring> environment_variable(std::wstring_view name) {
  const std::wstring key(name);
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;  // not set (an empty value counts as not set)
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

HostError folder_error(const std::wstring& folder, DWORD code) {
  return HostError{"cannot create the profile folder " + common::to_utf8(folder) + ": " +
                   common::system_error_text(code)};
}

// Creates `folder` and every missing parent, outermost first.
std::expected<void, HostError> create_folder_with_parents(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring current = folder;
  while (::GetFileAttributesW(current.c_str()) == INVALID_FILE_ATTRIBUTES) {
    missing.push_back(current);
    const std::size_t separator = current.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator == 0) break;
    current.resize(separator);
    if (current.size() == 2 && current[1] == L':') break;  // a drive root always exists
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(folder_error(folder, ::GetLastError()));
    }
  }
  return {};
}

HRESULT CALLBACK on_dialog_notification(HWND /*dialog*/, UINT notification, WPARAM /*wparam*/,
                                        LPARAM lparam, LONG_PTR /*data*/) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The shell's default verb in a normal window: the default browser opens the page.
    // The dialog stays open; a failed launch leaves it as it is.
    ::ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr,
                    SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::expected<std::wstring, HostError> prepare_profile_folder(std::string_view identifier) {
  std::wstring folder;
  if (auto chosen = environment_variable(user_data_folder_variable)) {
    folder = std::move(*chosen);
  } else {
    PWSTR local_app_data = nullptr;
    const HRESULT result =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local_app_data);
    if (FAILED(result)) {
      ::CoTaskMemFree(local_app_data);
      return std::unexpected(HostError{"cannot find the Local AppData folder: " +
                                       common::system_error_text(
                                           static_cast<unsigned long>(result))});
    }
    folder = local_app_data;
    ::CoTaskMemFree(local_app_data);
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    folder += common::to_wide(identifier);
  }
  // A folder that can be opened for its attributes is taken as it is.
  if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return folder;
  if (auto created = create_folder_with_parents(folder); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return folder;
}

std::wstring user_interface_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH]{};
  const LCID locale = MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (::LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) == 0) {
    return {};
  }
  return name;
}

std::wstring additional_browser_arguments(bool autoplay) {
  std::wstring arguments = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
  if (autoplay) arguments += L" --autoplay-policy=no-user-gesture-required";
  return arguments;
}

ColorScheme window_color_scheme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  // Absent (as on systems before app themes): light.
  if (::RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return ColorScheme::light;
  }
  return light == 0 ? ColorScheme::dark : ColorScheme::light;
}

void show_missing_runtime_dialog() {
  const std::wstring link(runtime_download_page);
  const std::wstring text =
      L"Could not find the WebView2 Runtime.\n"
      L"\n"
      L"Make sure it is installed or download it from <A href=\"" + link + L"\">" + link + L"</A>\n"
      L"\n"
      L"You may have it installed on another user account, but it is not available for this one.\n";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = nullptr;
  // Esc and the close box dismiss it like OK.
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = text.c_str();
  config.pfCallback = on_dialog_notification;
  // Whatever the dialog answers, the caller goes on to fail the creation.
  (void)::TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tessaly::host::win32
