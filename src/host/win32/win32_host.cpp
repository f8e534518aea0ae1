// The host on Win32: one window class for the program's top-level windows, a holder child
// window in each for the engine, and the thread's message loop as the event loop.

#include "host/win32/win32_host.hpp"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <cmath>
#include <utility>

#include "common/process.hpp"
#include "common/win32/text.hpp"
#include "host/bridge/document_scripts.hpp"
#include "host/page_bridge.hpp"
#include "host/win32/browser_view.hpp"
#include "host/win32/hand_outs.hpp"
#include "host/win32/web_view_environment.hpp"
#include "manifest/app_manifest.hpp"
#include "url/url.hpp"

namespace tessaly::host::win32 {
namespace {

constexpr wchar_t holder_window_class[] = L"TessalyWebViewHolder";
constexpr DWORD top_level_style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD top_level_ex_style = 0;
constexpr double logical_dpi = USER_DEFAULT_SCREEN_DPI;

int to_physical(double logical_pixels, UINT dpi) {
  return static_cast<int>(std::lround(logical_pixels * dpi / logical_dpi));
}

// The outer size of a top-level window whose client area is `client` logical pixels.
SIZE outer_size(LogicalSize client, UINT dpi) {
  RECT rect{0, 0, to_physical(client.width, dpi), to_physical(client.height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, top_level_style, FALSE, top_level_ex_style, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// An icon made from straight-alpha RGBA pixels; none when the system refuses it.
HICON icon_from(const manifest::RgbaImage& image) {
  const std::size_t pixel_count = std::size_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != pixel_count * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* target = static_cast<std::uint8_t*>(bits);
  for (std::size_t offset = 0; offset < pixel_count * 4; offset += 4) {
    target[offset] = image.pixels[offset + 2];  // red-green-blue to blue-green-red
    target[offset + 1] = image.pixels[offset + 1];
    target[offset + 2] = image.pixels[offset];
    target[offset + 3] = image.pixels[offset + 3];
  }
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1,
                                1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? ::CreateIconIndirect(&info) : nullptr;
  ::DeleteObject(colour);
  if (mask != nullptr) ::DeleteObject(mask);
  return icon;
}

class Win32Host;

// What a top-level window carries, owned by the window and freed when it is destroyed.
struct WindowState {
  Win32Host* host = nullptr;
  std::string label;
  LogicalSize min_inner_size;
  HWND holder = nullptr;  // none once the page closed its web view
  bool counted = false;  // fully created: its end may end the loop
};

class Win32Host final : public Host {
 public:
  Win32Host(const PageBridge& bridge, const manifest::AppManifest& manifest,
            std::unique_ptr<WebViewEngine> engine, HICON default_icon,
            BridgeEventListener listener)
      : bridge_(&bridge),
        listener_(std::move(listener)),
        manifest_(&manifest),
        engine_(std::move(engine)),
        default_icon_(default_icon),
        // The runtime is looked for once; installing it while the program runs changes
        // nothing.
        missing_runtime_(engine_->missing_runtime()),
        judge_(manifest.permissions) {}

  ~Win32Host() override {
    // Windows still open when quit() stopped the loop go while the host is still whole.
    ::EnumThreadWindows(::GetCurrentThreadId(), destroy_own_window, 0);
    ::UnregisterClassW(top_level_window_class.data(), ::GetModuleHandleW(nullptr));
    ::UnregisterClassW(holder_window_class, ::GetModuleHandleW(nullptr));
    if (default_icon_ != nullptr) ::DestroyIcon(default_icon_);
    ::OleUninitialize();
  }

  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  int run(ReadyHandler on_ready) override {
    // The ready event comes first, before the loop handles any message.
    on_ready(*this);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    // The last window's end and a quit message both stop the loop normally.
    return 0;
  }

  std::expected<void, HostError> create_window(WindowDescription window,
                                               WebViewDescription web_view) override;

  void quit() override { ::PostQuitMessage(0); }

  std::expected<void, int> open_external(std::string_view address) override {
    return hand_outs_.open(address);
  }

  void window_destroyed(WindowState& state) {
    if (!state.counted) return;
    // The last window gone is an exit request; nothing in the program vetoes it.
    if (--live_windows_ == 0) ::PostQuitMessage(0);
  }

  [[nodiscard]] HICON default_icon() const noexcept { return default_icon_; }

  // The engine itself failed under `view`: its web view is made anew in `holder`, as it was
  // first made. Should that fail, the window stays, empty, until the user closes it.
  void recreate_view(HWND holder, BrowserView& view) {
    view.detach();
    auto created = engine_->create_web_view(holder, view.creation_options(), view.creation_setup(),
                                            view);
    if (!created) {
      common::write_standard_error("the web view could not be made anew: " +
                                   created.error().message + "\n");
      return;
    }
    view.attach(std::move(*created));
    view.view_recreated();
    view.fit_to_holder();
  }

 private:
  static BOOL CALLBACK destroy_own_window(HWND window, LPARAM /*unused*/) {
    wchar_t class_name[64]{};
    ::GetClassNameW(window, class_name, 64);
    if (top_level_window_class == class_name) ::DestroyWindow(window);
    return TRUE;
  }

  const PageBridge* bridge_;  // carried for the pages; outlives the host
  BridgeEventListener listener_;  // none in the program
  const manifest::AppManifest* manifest_;
  std::unique_ptr<WebViewEngine> engine_;
  HICON default_icon_;
  std::optional<std::string> missing_runtime_;  // determined once, when the host was created
  bridge::CallJudge judge_;                     // judges every view's bridge calls
  HandOuts hand_outs_;                          // for every window's view; outlives them
  int live_windows_ = 0;
};

WindowState* state_of(HWND window) {
  return reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK top_level_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  WindowState* state = state_of(window);
  if (state == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_GETMINMAXINFO: {
      // The minimum is for the client area, in logical pixels at the window's DPI.
      const SIZE minimum = outer_size(state->min_inner_size, ::GetDpiForWindow(window));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize.x = minimum.cx;
      limits->ptMinTrackSize.y = minimum.cy;
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      // While the engine is still being created, closing stops it as a quit would: the
      // creation fails, and nothing half-made stays open.
      if (!state->counted) {
        ::PostQuitMessage(0);
        return 0;
      }
      return ::DefWindowProcW(window, message, wparam, lparam);
    case WM_PARENTNOTIFY:
      if (LOWORD(wparam) == WM_DESTROY && reinterpret_cast<HWND>(lparam) == state->holder) {
        state->holder = nullptr;
      }
      return 0;
    case WM_SIZE:
      if (state->holder != nullptr) {
        ::MoveWindow(state->holder, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      }
      return 0;
    case WM_SETFOCUS:
      if (state->holder != nullptr) ::SetFocus(state->holder);
      return 0;
    case WM_DESTROY:
      state->host->window_destroyed(*state);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete state;
      return ::DefWindowProcW(window, message, wparam, lparam);
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

// The holder of the engine's windows owns the view (its BrowserView) and hands the keyboard
// focus on to the engine.
LRESULT CALLBACK holder_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<BrowserView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SETFOCUS:
      if (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr) ::SetFocus(child);
      return 0;
    case WM_SIZE:
      if (view != nullptr) view->fit_to_holder();
      return 0;
    case close_view_message:
      ::DestroyWindow(window);
      return 0;
    case ask_retry_message:
      if (view != nullptr) view->ask_retry();
      return 0;
    case ask_downloads_message:
      if (view != nullptr) view->ask_about_downloads();
      return 0;
    case recreate_view_message:
      if (WindowState* state = state_of(::GetParent(window)); state != nullptr && view != nullptr) {
        // Closing the window while the engine is made anew ends the program, as it does
        // while the engine is first made: nothing half-made is left to a closed window.
        state->counted = false;
        state->host->recreate_view(window, *view);
        state->counted = true;
      }
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete view;
      return ::DefWindowProcW(window, message, wparam, lparam);
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

std::expected<void, HostError> register_window_classes(HICON icon) {
  HINSTANCE program = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW top_level{};
  top_level.cbSize = sizeof(top_level);
  top_level.lpfnWndProc = top_level_procedure;
  top_level.hInstance = program;
  top_level.hIcon = icon;  // none: the system's default icon
  top_level.hIconSm = icon;
  top_level.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  top_level.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  top_level.lpszClassName = top_level_window_class.data();
  if (::RegisterClassExW(&top_level) == 0) {
    return std::unexpected(
        HostError{"cannot register the window class: " +
                  common::system_error_text(::GetLastError())});
  }
  WNDCLASSEXW holder{};
  holder.cbSize = sizeof(holder);
  holder.lpfnWndProc = holder_procedure;
  holder.hInstance = program;
  holder.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  holder.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);  // until the engine paints
  holder.lpszClassName = holder_window_class;
  if (::RegisterClassExW(&holder) == 0) {
    const DWORD error = ::GetLastError();
    ::UnregisterClassW(top_level_window_class.data(), program);
    return std::unexpected(
        HostError{"cannot register the window class: " + common::system_error_text(error)});
  }
  return {};
}

std::expected<void, HostError> Win32Host::create_window(WindowDescription window,
                                                        WebViewDescription web_view) {
  // Everything the engine is created with is settled before any window exists, so that a
  // missing runtime or profile folder leaves no empty window behind.
  auto profile_folder = prepare_profile_folder(manifest_->identifier);
  if (!profile_folder) return std::unexpected(std::move(profile_folder.error()));
  if (missing_runtime_) {
    common::write_standard_error("the web view runtime is not available: " + *missing_runtime_ +
                                 "\n");
    show_missing_runtime_dialog();
    return std::unexpected(HostError{std::string(missing_runtime_error)});
  }

  auto* state = new WindowState{.host = this,
                                .label = std::move(window.label),
                                .min_inner_size = window.min_inner_size,
                                .holder = nullptr,
                                .counted = false};
  HINSTANCE program = ::GetModuleHandleW(nullptr);
  const SIZE initial = outer_size(window.inner_size, ::GetDpiForSystem());
  HWND top_level = ::CreateWindowExW(top_level_ex_style, top_level_window_class.data(),
                                     common::to_wide(window.title).c_str(), top_level_style,
                                     CW_USEDEFAULT, CW_USEDEFAULT, initial.cx, initial.cy,
                                     nullptr, nullptr, program, state);
  if (top_level == nullptr) {
    const DWORD error = ::GetLastError();
    delete state;  // WM_NCCREATE never stored it
    return std::unexpected(
        HostError{"cannot create the window: " + common::system_error_text(error)});
  }
  // The window may have opened on a display whose scale differs from the system's.
  if (const UINT dpi = ::GetDpiForWindow(top_level); dpi != ::GetDpiForSystem()) {
    const SIZE scaled = outer_size(window.inner_size, dpi);
    ::SetWindowPos(top_level, nullptr, 0, 0, scaled.cx, scaled.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT client{};
  ::GetClientRect(top_level, &client);
  state->holder = ::CreateWindowExW(0, holder_window_class, L"", WS_CHILD | WS_VISIBLE |
                                    WS_CLIPCHILDREN, 0, 0, client.right, client.bottom,
                                    top_level, nullptr, program, nullptr);
  if (state->holder == nullptr) {
    const DWORD error = ::GetLastError();
    ::DestroyWindow(top_level);
    return std::unexpected(
        HostError{"cannot create the web view's window: " + common::system_error_text(error)});
  }
  // The holder owns the view from here on, and deletes it when it goes.
  auto* view = new BrowserView(state->holder, state->label,
                               std::move(web_view.navigation_handler), hand_outs_, *manifest_,
                               BridgeAnswers{.key = bridge_->key(), .judge = &judge_,
                                             .listener = &listener_},
                               ServiceSite{.domain = web_view.navigation_domain,
                                           .https_only = url::https_only_service(web_view.content_url)});
  ::SetWindowLongPtrW(state->holder, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  ::ShowWindow(top_level, SW_SHOWNORMAL);
  ::UpdateWindow(top_level);

  const EngineOptions options{
      .user_data_folder = std::move(*profile_folder),
      .additional_browser_arguments = additional_browser_arguments(/*autoplay=*/true),
      .language = user_interface_language(),
      .target_compatible_browser_version = std::wstring(target_compatible_browser_version)};
  // The bridge's scripts (the message channel's first), then the description's own.
  WebViewSetup setup{.document_start_scripts = {},
                     .intercepted_requests = {},
                     .color_scheme = window_color_scheme(),
                     .content_url = web_view.content_url.href()};
  // The key's holder comes right after the channel's first script, before every other.
  bool channel_first = true;
  for (const DocumentStartScript& script : bridge::bridge_document_scripts()) {
    setup.document_start_scripts.push_back(script.source);
    if (channel_first) setup.document_start_scripts.push_back(key_holder_script(bridge_->key()));
    channel_first = false;
  }
  for (DocumentStartScript& script : web_view.document_start_scripts) {
    setup.document_start_scripts.push_back(std::move(script.source));
  }
  for (std::string_view host : {local_content_host, bridge_endpoint_host}) {
    setup.intercepted_requests.push_back("http://" + std::string(host) + "/*");
  }
  auto created = engine_->create_web_view(state->holder, options, setup, *view);
  if (!created) {
    ::DestroyWindow(top_level);
    return std::unexpected(std::move(created.error()));
  }
  view->attach(std::move(*created));
  view->remember_creation(options, std::move(setup));
  state->counted = true;
  ++live_windows_;
  return {};
}

}  // namespace

std::expected<std::unique_ptr<Host>, HostError> create_win32_host(
    const PageBridge& bridge, const manifest::AppManifest& manifest,
    std::unique_ptr<WebViewEngine> engine, BridgeEventListener listener) {
  // Sizes are the program's own logical pixels scaled by each display's DPI. Where the
  // awareness is already set (or the system refuses), the process keeps what it has.
  (void)::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The engine and the shell's launches expect a single-threaded apartment on this thread,
  // and the drop targets OLE on top of it.
  if (const HRESULT joined = ::OleInitialize(nullptr); FAILED(joined)) {
    return std::unexpected(HostError{"cannot join a single-threaded COM apartment: " +
                                     common::system_error_text(
                                         static_cast<unsigned long>(joined))});
  }
  HICON icon = manifest.default_window_icon ? icon_from(*manifest.default_window_icon) : nullptr;
  if (auto registered = register_window_classes(icon); !registered) {
    if (icon != nullptr) ::DestroyIcon(icon);
    ::OleUninitialize();
    return std::unexpected(std::move(registered.error()));
  }
  return std::make_unique<Win32Host>(bridge, manifest, std::move(engine), icon,
                                     std::move(listener));
}

}  // namespace tessaly::host::win32

namespace tessaly::host {

std::expected<std::unique_ptr<Host>, HostError> create_host(const PageBridge& bridge,
                                                            const manifest::AppManifest& manifest) {
  return win32::create_win32_host(bridge, manifest, win32::create_build_engine());
}

}  // namespace tessaly::host
