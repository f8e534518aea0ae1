#pragma once
// The Windows host: a Win32 window shell with its message loop on the main thread, the
// runtime check and the preparation of the engine's environment, and a browser engine
// behind WebViewEngine.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "host/host.hpp"
#include "host/win32/engine.hpp"

namespace tessaly::host::win32 {

// The window class of the program's top-level windows.
inline constexpr std::wstring_view top_level_window_class = L"TessalyWindow";

// Takes the host's events for the bridge's listeners (a drag of files, for one): the event's
// name and its payload as JSON text.
using BridgeEventListener = std::function<void(std::string_view event, std::string_view payload)>;

// The host with `engine` making the web views. The program passes the build's engine and no
// listener (the permission set lets no page register one); tests pass their own.
[[nodiscard]] std::expected<std::unique_ptr<Host>, HostError> create_win32_host(
    const PageBridge& bridge, const manifest::AppManifest& manifest,
    std::unique_ptr<WebViewEngine> engine, BridgeEventListener listener = {});

}  // namespace tessaly::host::win32
