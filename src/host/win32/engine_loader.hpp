#pragma once
// The engine's loader library, loaded at run time: the program carries no link to it, so it
// starts (and says what is missing) on a machine without it.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "embedded/engine_interfaces.hpp"

namespace tessaly::host::win32 {

// The loader library's file name, looked for beside the program first.
inline constexpr std::wstring_view engine_loader_file = L"WebView2Loader.dll";

class EngineLoader {
 public:
  using VersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);
  using CreateFunction = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder,
      engine::ICoreWebView2EnvironmentOptions* options,
      engine::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

  // Loads the library beside the program, else from the system's own folders (never from
  // the current folder or PATH, where anyone could have put a library of that name), and
  // takes its two functions. The error says what was missing.
  [[nodiscard]] static std::expected<EngineLoader, std::string> load();

  // The runtime version the loader would use, with no browser folder given: the loader
  // then reads the WEBVIEW2_ variables itself. The error says why there is none.
  [[nodiscard]] std::expected<std::wstring, std::string> available_runtime_version() const;

  [[nodiscard]] CreateFunction create_environment() const noexcept { return create_; }

 private:
  EngineLoader(HMODULE library, VersionFunction version, CreateFunction create)
      : library_(library), version_(version), create_(create) {}

  HMODULE library_;  // kept loaded for the life of the process
  VersionFunction version_;
  CreateFunction create_;
};

// An HRESULT for reports: the system's words for it with its code, "Access is denied
// (0x80070005)", or "error 0x8004D001" where it has none.
[[nodiscard]] std::string describe_result(HRESULT result);

}  // namespace tessaly::host::win32
