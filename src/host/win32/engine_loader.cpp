#include "host/win32/engine_loader.hpp"

#include <objbase.h>

#include "common/win32/text.hpp"
#include "host/win32/com.hpp"

namespace tessaly::host::win32 {
namespace {

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(),
                                              static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

HMODULE load_library() {
  const std::wstring file(engine_loader_file);
  if (const std::wstring folder = program_folder(); !folder.empty()) {
    if (HMODULE beside = ::LoadLibraryExW((folder + file).c_str(), nullptr,
                                          LOAD_WITH_ALTERED_SEARCH_PATH);
        beside != nullptr) {
      return beside;
    }
  }
  return ::LoadLibraryExW(file.c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
}

}  // namespace

std::string describe_result(HRESULT result) {
  return common::system_error_text(static_cast<unsigned long>(result));
}

std::expected<EngineLoader, std::string> EngineLoader::load() {
  const std::string file = common::to_utf8(engine_loader_file);
  HMODULE library = load_library();
  if (library == nullptr) {
    return std::unexpected("the engine's loader " + file +
                           " was found neither beside the program nor in the system's folders");
  }
  auto version = reinterpret_cast<VersionFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateFunction>(
      reinterpret_cast<void*>(::GetProcAddress(library, "CreateCoreWebView2EnvironmentWithOptions")));
  if (version == nullptr || create == nullptr) {
    ::FreeLibrary(library);
    return std::unexpected("the engine's loader " + file + " lacks " +
                           (version == nullptr ? "GetAvailableCoreWebView2BrowserVersionString"
                                               : "CreateCoreWebView2EnvironmentWithOptions"));
  }
  return EngineLoader(library, version, create);
}

std::expected<std::wstring, std::string> EngineLoader::available_runtime_version() const {
  wchar_t* version = nullptr;
  const HRESULT result = version_(nullptr, &version);
  std::wstring text = take_engine_string(version);
  if (FAILED(result)) {
    return std::unexpected("the engine's loader found no runtime: " + describe_result(result));
  }
  if (text.empty()) return std::unexpected(std::string("the engine's loader found no runtime"));
  return text;
}

}  // namespace tessaly::host::win32
