#pragma once
// What the Windows host settles before the engine is created: the profile folder, the
// language, the browser arguments and the colour scheme, and the dialog shown when the
// runtime is missing.

#include <expected>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/win32/engine.hpp"

namespace tessaly::host::win32 {

// Read by the engine's loader: a user data folder that replaces the host's.
inline constexpr std::wstring_view user_data_folder_variable = L"WEBVIEW2_USER_DATA_FOLDER";

// The runtime version the engine's SDK is built against; any compatible runtime serves.
inline constexpr std::wstring_view target_compatible_browser_version = L"145.0.3800.47";

// The failure of a web view creation when no runtime was found.
inline constexpr std::string_view missing_runtime_error =
    "Could not find the webview runtime, make sure it is installed";

// The engine's profile folder: WEBVIEW2_USER_DATA_FOLDER when it is set, otherwise the
// user's Local AppData folder joined with `identifier`. Created with every missing parent
// when it cannot be opened; the error carries the file system's reason.
[[nodiscard]] std::expected<std::wstring, HostError> prepare_profile_folder(
    std::string_view identifier);

// The locale name of the user's default display language ("en-US"; neutral names allowed);
// empty when the system has none.
[[nodiscard]] std::wstring user_interface_language();

// The additional browser arguments, separated by single spaces. With `autoplay`, media may
// start playing with sound without a user gesture.
[[nodiscard]] std::wstring additional_browser_arguments(bool autoplay);

// The app theme the user chose for windows, as it is now.
[[nodiscard]] ColorScheme window_color_scheme();

// The modal "Error" task dialog that says the runtime is missing and links to its download
// page (opened in the default browser when clicked); returns once the user dismissed it.
void show_missing_runtime_dialog();

}  // namespace tessaly::host::win32
