// A Windows test program for the Wine tests (run_wine_tests.py). It looks at the Windows
// host and the platform services from inside a process, where Wine shows what Windows
// would: each mode writes what it saw as JSON to the file named after the mode.
//
//   probe.exe icon OUT              the default window icon's pixels
//   probe.exe system OUT            random bytes, the worker thread, the environment rule
//   probe.exe window OUT            the main window with an engine stand-in; runs until closed
//   probe.exe locate OUT            the missing-runtime dialog's link and OK button on screen
//   probe.exe button OUT TEXT        a button that says TEXT (mnemonic marks left out) on screen
//   probe.exe launch OUT ERR PROGRAM [NAME=VALUE | ARGUMENT]...
//                                   runs PROGRAM as a Windows parent would, standard error to
//                                   ERR, with the extra environment and arguments, and
//                                   records its exit code

#include <windows.h>
#include <commctrl.h>
#include <oleidl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "common/random.hpp"
#include "common/win32/text.hpp"
#include "embedded/app_profile.hpp"
#include "host/page_bridge.hpp"
#include "host/win32/win32_host.hpp"
#include "main/app_profile.hpp"
#include "main/main_window.hpp"
#include "manifest/app_manifest.hpp"
#include "manifest/manifest_thread.hpp"
#include "manifest/startup_steps.hpp"
#include "manifest/window_icon.hpp"

// Declared here with C linkage and dllimport, so the call binds to the system export of that name;
// the worker probe passes it the current thread's pseudo-handle and frees the returned string with
// LocalFree.
extern "C" __declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread,
                                                                     PWSTR* description);

namespace {

using nlohmann::json;
using tessaly::common::to_utf8;
using tessaly::common::to_wide;

// Writes the value with two-space indentation and one trailing newline. Binary mode keeps that
// newline a single LF on Windows. The temporary stream is closed at the end of the statement, and
// a file that cannot be opened is skipped without any error.
void write_json(const std::string& path, const json& value) {
  std::ofstream(path, std::ios::binary) << value.dump(2) << '\n';
}

// Lowercase hex, two digits per byte, high nibble first: the bytes {0x0A, 0xFF} become "0aff", and
// a count of 0 gives "". So N input bytes always give 2N characters.
std::string hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

// --- icon

int probe_icon(const std::string& out) {
  // The keys width, height and rgba are written only when derivation succeeded; otherwise the
  // result holds just "derived": false.
  const auto icon = tessaly::manifest::derive_default_window_icon("");
  json result = {{"derived", icon.has_value()}};
  if (icon) {
    result["width"] = icon->width;
    result["height"] = icon->height;
    // The pixel buffer goes out as one hex string, so a buffer of N bytes becomes 2N characters.
    result["rgba"] = hex(icon->pixels.data(), icon->pixels.size());
  }
  write_json(out, result);
  return 0;
}

// --- system

int probe_system(const std::string& out) {
  json result;
  std::vector<std::string> draws;
  // Two separate 16-byte draws, so the record can show they differ. A failed draw stores "error: "
  // plus the message in its slot instead of hex, so the array always has two entries.
  for (int i = 0; i < 2; ++i) {
    std::array<std::byte, 16> bytes{};
    const auto filled = tessaly::common::fill_random(bytes);
    draws.push_back(filled ? hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())
                           : "error: " + filled.error());
  }
  result["random"] = draws;
  // Records only whether the system copy of the DLL loads from System32 and exports ProcessPrng;
  // nothing from it is called.
  HMODULE primitives = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr,
                                        LOAD_LIBRARY_SEARCH_SYSTEM32);
  result["process_prng_present"] =
      primitives != nullptr && ::GetProcAddress(primitives, "ProcessPrng") != nullptr;

  json worker;
  // The worker gets the name and stack size the program uses for its manifest thread. The lambda
  // fills `worker` by reference, and `ran` holds whether the helper reported success.
  auto ran = tessaly::manifest::run_on_worker_thread(
      tessaly::manifest::manifest_thread_name, tessaly::manifest::manifest_thread_stack_bytes,
      [&worker] {
        // GetCurrentThreadStackLimits gives the lowest and highest addresses of the thread's
        // stack. High minus low is therefore the whole reservation, not only the committed part.
        ULONG_PTR low = 0;
        ULONG_PTR high = 0;
        ::GetCurrentThreadStackLimits(&low, &high);
        worker["stack_reservation"] = high - low;
        // A description is recorded only when the call succeeds and returns a string; otherwise
        // the key is left out.
        PWSTR description = nullptr;
        if (SUCCEEDED(::GetThreadDescription(::GetCurrentThread(), &description)) &&
            description != nullptr) {
          worker["description"] = to_utf8(description);
          ::LocalFree(description);
        }
        // This is the name the program's own helper reports for this thread, next to the system
        // description. on_main_thread is written as false because this lambda runs only on the
        // worker.
        worker["report_name"] = tessaly::common::current_thread_name();
        worker["on_main_thread"] = false;
      });
  result["worker_created"] = ran.has_value();
  result["worker"] = worker;
  // The same helper asked from the probe's main thread, for comparison with the worker's
  // report_name.
  result["main_report_name"] = tessaly::common::current_thread_name();

  // The browser-folder rule with a fixed-runtime manifest, then with the shipped one.
  const auto executable_dir = tessaly::manifest::executable_directory();
  // An unknown executable directory is recorded as an empty string.
  result["executable_dir"] = executable_dir ? to_utf8(executable_dir->wstring()) : "";
  // First case: a manifest set to a fixed runtime folder. The variable read back afterwards shows
  // what the rule put into the environment.
  tessaly::manifest::AppManifest fixed;
  fixed.webview_install_mode = tessaly::manifest::FixedRuntime{.folder = "runtime/146"};
  const auto applied = tessaly::manifest::apply_runtime_environment(fixed, executable_dir);
  result["fixed_runtime_applied"] = applied.has_value();
  // The buffer is zero-filled, so a variable the rule did not set reads back as an empty string.
  wchar_t value[1024]{};
  ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", value, 1024);
  result["fixed_runtime_variable"] = to_utf8(value);
  ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"C:\\somewhere\\else");
  const auto shipped = tessaly::manifest::apply_runtime_environment(
      tessaly::manifest::build_app_manifest({}), executable_dir);
  // The buffer is cleared again, so a variable removed by the rule cannot show up as the
  // fixed-runtime value read before.
  value[0] = L'\0';
  ::GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", value, 1024);
  result["shipped_mode_applied"] = shipped.has_value();
  result["shipped_mode_variable"] = to_utf8(value);
  write_json(out, result);
  return 0;
}

// --- window

// Stands in for the browser engine inside the probe: records what it is created with.
class RecordingEngine final : public tessaly::host::win32::WebViewEngine {
 public:
  // The view ignores bounds, messages and reloads; it exists only so create_web_view has something
  // to return.
  struct View final : tessaly::host::win32::EngineView {
    void set_bounds(const RECT& /*bounds*/) override {}
    void post_message(std::string_view /*message*/) override {}
    void reload() override {}
  };

  // Reports that no runtime is missing, so the host goes on to create the view.
  std::optional<std::string> missing_runtime() override { return std::nullopt; }

  // Keeps a copy of the options and the setup, and the address of the host's events. probe_window
  // reads all of these after create_main_window returns; events_ is used later to reach the host's
  // drop target.
  std::expected<std::unique_ptr<tessaly::host::win32::EngineView>, tessaly::host::HostError>
  create_web_view(HWND holder, const tessaly::host::win32::EngineOptions& options,
                  const tessaly::host::win32::WebViewSetup& setup,
                  tessaly::host::win32::EngineEvents& events) override {
    events_ = &events;
    holder_ = holder;
    options_ = options;
    setup_ = setup;
    return std::make_unique<View>();
  }

  // The fields are public so the ready callback in probe_window can read them directly. holder_ is
  // the window the host gave the view, used for sizes and drag coordinates.
  HWND holder_ = nullptr;
  tessaly::host::win32::EngineEvents* events_ = nullptr;
  tessaly::host::win32::EngineOptions options_;
  tessaly::host::win32::WebViewSetup setup_;
};

// COM interfaces have no destructor: objects go through Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Files as the shell hands a drag of them over (CF_HDROP), or text only.
class DraggedFiles final : public IDataObject {
 public:
  // Takes ownership of the path list. The reference count starts at 1, so whoever creates the
  // object holds the first reference and must Release it.
  explicit DraggedFiles(std::vector<std::wstring> files) : files_(std::move(files)) {}
  // Only IUnknown and IDataObject are served. Each success adds a reference that the caller
  // releases.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (!IsEqualIID(asked, IID_IUnknown) && !IsEqualIID(asked, IID_IDataObject)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The remaining count is taken before deletion, so it is still valid to return after `this` is
  // gone.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Builds a DROPFILES block in movable global memory: the header, then each path NUL-terminated,
  // then one more NUL. For example, the paths "a" and "bc" give L"a\0bc\0\0", which is 6 wide
  // characters, so the allocation is sizeof(DROPFILES) + 12 bytes. A drag with no files refuses
  // the format, so the receiver sees something other than a file drop.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (files_.empty() || format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    std::wstring names;
    // Appending L'\0' stores a real NUL inside the wstring, because size() counts it, so the
    // separators survive the memcpy below.
    for (const std::wstring& file : files_) names += file + L'\0';
    names += L'\0';
    HGLOBAL memory =
        ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    // pFiles is the offset of the path list from the start of the block, and fWide marks the list
    // as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(drop + 1, names.data(), names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // A null pUnkForRelease hands the memory to the receiver, which frees it when it releases the
    // medium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  // Every other IDataObject method declines with E_NOTIMPL; the drag below only needs GetData.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  std::vector<std::wstring> files_;
  ULONG references_ = 1;
};

#pragma GCC diagnostic pop

// Drags over the view's drop target: files dropped at (30, 40) of the holder, text dragged
// over, files dragged in and out again. Each step's answer, in order.
json drag_over_view(IDropTarget* target, HWND holder) {
  // `steps` is a flat array of effects, one per call. Run one (drop of two files) adds 3 entries,
  // run two (drop with no files) adds 3, and run three (enter, over, leave) adds 2, so 8 entries
  // in all.
  json steps = json::array();
  // (30, 40) is in the holder's client coordinates. It is converted to screen coordinates because
  // the drop-target calls take a screen POINTL.
  POINT at{30, 40};
  ::ClientToScreen(holder, &at);
  const POINTL point{at.x, at.y};
  // Each run uses a fresh data object. The effect is reset to copy|move before each call because
  // the target may narrow it.
  const auto run = [&](std::vector<std::wstring> files, bool drop) {
    auto* data = new DraggedFiles(std::move(files));
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // The HRESULTs are ignored; only the effect each call leaves is recorded.
    target->DragEnter(data, MK_LBUTTON, point, &effect);
    steps.push_back(effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    target->DragOver(MK_LBUTTON, point, &effect);
    steps.push_back(effect);
    if (drop) {
      effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
      target->Drop(data, 0, point, &effect);
      steps.push_back(effect);
    } else {
      target->DragLeave();
    }
    // Drops the creator's reference; any references the target took are its own to release.
    data->Release();
  };
  // The second path holds non-ASCII characters, so the UTF-16 path list carries more than ASCII.
  run({L"C:\\users\\Public\\report.pdf", L"C:\\users\\Public\\\u00e9t\u00e9.txt"}, true);
  run({}, true);
  run({L"C:\\users\\Public\\report.pdf"}, false);
  return steps;
}

// EnumThreadWindows callback: it stops at the first window whose class equals the host's top-level
// class and stores that window through `found`. Returning FALSE ends the enumeration. Class names
// are read into 64 characters, so longer names are cut and cannot match.
BOOL CALLBACK find_top_level(HWND window, LPARAM found) {
  wchar_t class_name[64]{};
  ::GetClassNameW(window, class_name, 64);
  if (tessaly::host::win32::top_level_window_class == class_name) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// Sizes are in physical pixels at the window's DPI. The holder's client rectangle always starts at
// (0, 0), so right and bottom are its width and height.
json describe_window(HWND window, HWND holder) {
  json result;
  wchar_t title[256]{};
  ::GetWindowTextW(window, title, 256);
  result["title"] = to_utf8(title);
  result["visible"] = ::IsWindowVisible(window) != FALSE;
  const UINT dpi = ::GetDpiForWindow(window);
  result["dpi"] = dpi;
  RECT client{};
  ::GetClientRect(window, &client);
  result["client"] = {client.right - client.left, client.bottom - client.top};
  RECT holder_client{};
  ::GetClientRect(holder, &holder_client);
  result["holder_client"] = {holder_client.right, holder_client.bottom};
  result["holder_is_child"] = ::GetParent(holder) == window;

  // The minimum the window reports to the system, and the client size it stands for.
  MINMAXINFO limits{};
  ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // Adjusting an empty rectangle gives only the frame's thickness for this style and DPI. For
  // example, a result of {-8, -31, 8, 8} is a frame 16 wide and 39 tall, so a minimum track size
  // of 800×600 stands for a minimum client of 784×561.
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)),
                             FALSE, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)),
                             dpi);
  result["min_track"] = {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y};
  result["min_client"] = {limits.ptMinTrackSize.x - (frame.right - frame.left),
                          limits.ptMinTrackSize.y - (frame.bottom - frame.top)};
  // Whether the window class carries an icon, which is separate from any icon set on the window
  // itself.
  result["has_class_icon"] = ::GetClassLongPtrW(window, GCLP_HICON) != 0;
  return result;
}

// The order matters. The profile, manifest, bridge and recording engine are set up before the
// host, and the window is created only inside run's ready callback. That window creation is what
// calls create_web_view on the recorder, whose fields are read afterwards. The recorder is owned
// by the host once moved, so the `recorder` reference stays usable only while the host is alive.
int probe_window(const std::string& out) {
  auto profile = tessaly::AppProfile::parse(tessaly::embedded::app_profile_text);
  const tessaly::manifest::AppManifest manifest = tessaly::manifest::build_app_manifest({});
  tessaly::host::PageBridge bridge("probe");
  auto engine = std::make_unique<RecordingEngine>();
  RecordingEngine& recorder = *engine;
  json bridge_events = json::array();
  auto host = tessaly::host::win32::create_win32_host(
      bridge, manifest, std::move(engine),
      [&bridge_events](std::string_view event, std::string_view payload) {
        // Each bridge event's payload is parsed as JSON; json::parse throws if a payload is not
        // valid JSON.
        bridge_events.push_back({{"event", event}, {"payload", json::parse(payload)}});
      });
  // Exit code 2 means the host could not be created; the file then holds only the error.
  if (!host) {
    write_json(out, {{"error", host.error().message}});
    return 2;
  }
  // run's return value becomes the probe's exit code. On success the result is written from inside
  // the callback, and the loop keeps going until the window is closed; only a failed window
  // creation calls quit.
  return (*host)->run([&](tessaly::host::Host& ready) {
    json result;
    auto created = tessaly::create_main_window(ready, std::move(profile));
    result["created"] = created.has_value();
    if (!created) {
      result["error"] = created.error().message;
      write_json(out, result);
      ready.quit();
      return;
    }
    // The main window is found by its class among this thread's windows, because
    // create_main_window does not hand back a window handle.
    HWND window = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), find_top_level,
                        reinterpret_cast<LPARAM>(&window));
    result["window"] = describe_window(window, recorder.holder_);
    const auto& options = recorder.options_;
    result["engine"] = {{"user_data_folder", to_utf8(options.user_data_folder)},
                        {"additional_browser_arguments",
                         to_utf8(options.additional_browser_arguments)},
                        {"language", to_utf8(options.language)},
                        {"target_compatible_browser_version",
                         to_utf8(options.target_compatible_browser_version)}};
    // Checks that the profile folder exists and is a directory at the moment the view was created.
    const DWORD folder_attributes = ::GetFileAttributesW(options.user_data_folder.c_str());
    result["profile_folder_exists"] = folder_attributes != INVALID_FILE_ATTRIBUTES &&
                                      (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    result["document_start_scripts"] = recorder.setup_.document_start_scripts.size();
    // This uses the drop target the host exposed through the events the engine was created with,
    // so it needs create_web_view to have run; the drags go over the holder.
    result["drag_answers"] = drag_over_view(recorder.events_->drop_target(), recorder.holder_);
    result["bridge_events"] = bridge_events;
    write_json(out, result);
  });
}

// --- locate

// Where a user would click: the text control that holds the link (another process cannot
// ask it where the link is, so the test finds the link's colour on the screen there) and
// the OK button.
struct DialogParts {
  std::optional<RECT> link_control;
  std::optional<POINT> ok_button;
};

// Looks at every descendant of the dialog. It keeps the screen rectangle of the link control and
// the centre of a button whose text is exactly "OK" (read into 32 characters). Enumeration never
// stops early, so a later match replaces an earlier one.
BOOL CALLBACK find_parts(HWND child, LPARAM parts_pointer) {
  auto& parts = *reinterpret_cast<DialogParts*>(parts_pointer);
  wchar_t class_name[64]{};
  ::GetClassNameW(child, class_name, 64);
  RECT rect{};
  ::GetWindowRect(child, &rect);
  if (std::wstring_view(class_name) == WC_LINK) {
    parts.link_control = rect;
  } else if (std::wstring_view(class_name) == L"Button") {
    wchar_t text[32]{};
    ::GetWindowTextW(child, text, 32);
    if (std::wstring_view(text) == L"OK") {
      parts.ok_button = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }
  }
  return TRUE;
}

// Polls up to 100 times, 100 ms apart (about 10 seconds), for a top-level window titled "Error".
// Output is written only once both the link control and the OK button are found; otherwise the
// search fails with exit code 1.
int probe_locate(const std::string& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (HWND dialog = ::FindWindowW(nullptr, L"Error"); dialog != nullptr) {
      DialogParts parts;
      ::EnumChildWindows(dialog, find_parts, reinterpret_cast<LPARAM>(&parts));
      if (parts.link_control && parts.ok_button) {
        const RECT& link = *parts.link_control;
        wchar_t text[1024]{};
        ::GetWindowTextW(::FindWindowExW(dialog, nullptr, WC_LINK, nullptr), text, 1024);
        write_json(out, {{"link_control", {link.left, link.top, link.right, link.bottom}},
                         {"link_text", to_utf8(text)},
                         {"ok", {parts.ok_button->x, parts.ok_button->y}}});
        return 0;
      }
    }
    ::Sleep(100);
  }
  write_json(out, {{"error", "no Error dialog with a link and an OK button"}});
  return 1;
}

// --- button

struct ButtonSearch {
  std::wstring text;
  std::optional<POINT> centre;
};

// Skips anything that is not a visible Button. Every '&' is removed before comparing, so a button
// labelled "&Save" matches the text "Save".
BOOL CALLBACK find_button(HWND child, LPARAM search_pointer) {
  auto& search = *reinterpret_cast<ButtonSearch*>(search_pointer);
  wchar_t class_name[64]{};
  ::GetClassNameW(child, class_name, 64);
  if (std::wstring_view(class_name) != L"Button" || !::IsWindowVisible(child)) return TRUE;
  wchar_t text[64]{};
  ::GetWindowTextW(child, text, 64);
  std::wstring plain;
  for (const wchar_t* c = text; *c != 0; ++c) {
    if (*c != L'&') plain += *c;
  }
  if (plain != search.text) return TRUE;
  RECT rect{};
  ::GetWindowRect(child, &rect);
  // The centre is in screen coordinates. Returning FALSE stops this dialog's child enumeration at
  // the first match.
  search.centre = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  return FALSE;
}

// Returns FALSE once a centre is known, which stops EnumWindows from visiting further top-level
// windows.
BOOL CALLBACK search_window(HWND window, LPARAM search_pointer) {
  ::EnumChildWindows(window, find_button, search_pointer);
  return !reinterpret_cast<ButtonSearch*>(search_pointer)->centre;
}

// Tries up to 100 passes over all top-level windows, sleeping 100 ms between misses, and stops at
// the first pass that finds the button.
int probe_button(const std::string& out, const std::string& text) {
  ButtonSearch search{.text = to_wide(text), .centre = std::nullopt};
  for (int attempt = 0; attempt < 100 && !search.centre; ++attempt) {
    ::EnumWindows(search_window, reinterpret_cast<LPARAM>(&search));
    if (!search.centre) ::Sleep(100);
  }
  if (!search.centre) {
    write_json(out, {{"error", "no such button"}});
    return 1;
  }
  write_json(out, {{"centre", {search.centre->x, search.centre->y}}});
  return 0;
}

// --- launch

int probe_launch(int argc, wchar_t** argv) {
  // Kept wide and converted only when written, after the child has finished.
  const std::wstring out = argv[2];
  // The handle is inheritable and CreateProcessW is told to inherit handles, so the child receives
  // the error file as its standard error.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // CREATE_ALWAYS empties any earlier file, and FILE_SHARE_READ lets it be read while the child is
  // still writing.
  HANDLE error_file = ::CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The program path is quoted so a path with spaces stays one argument; it becomes the child's
  // first argument.
  std::wstring command = L"\"" + std::wstring(argv[4]) + L"\"";
  for (int i = 5; i < argc; ++i) {
    const std::wstring argument = argv[i];
    // An argument containing '=' is split at the first '=' and set in this process's environment,
    // which the child inherits because no environment block is passed. So "A=b=c" sets A to "b=c".
    // Every other argument is appended in quotes, in order.
    if (const std::size_t equals = argument.find(L'='); equals != std::wstring::npos) {
      ::SetEnvironmentVariableW(argument.substr(0, equals).c_str(),
                                argument.substr(equals + 1).c_str());
    } else {
      command += L" \"" + argument + L"\"";
    }
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // With STARTF_USESTDHANDLES the child's standard input and output are null handles and only
  // standard error is connected.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = error_file;
  PROCESS_INFORMATION process{};
  json result;
  // The program is named explicitly as the application, so no search path is used. command.data()
  // gives the writable buffer CreateProcessW requires.
  if (!::CreateProcessW(argv[4], command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    // On failure the record holds the numeric system error code instead of an exit code.
    result["error"] = "CreateProcessW failed: " + std::to_string(::GetLastError());
  } else {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result["exit_code"] = code;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(error_file);
  // The probe itself returns 0 either way; the child's exit code appears only in the output file.
  write_json(to_utf8(out), result);
  return 0;
}

}  // namespace

// Arguments are parsed from the wide command line, so paths outside the ANSI code page survive.
// argv[0] is the probe itself. A mode and an output path are required, and 64 is returned for any
// call that matches no mode or lacks that mode's arguments.
int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 64;
  const std::string mode = to_utf8(argv[1]);
  const std::string out = to_utf8(argv[2]);
  if (mode == "icon") return probe_icon(out);
  if (mode == "system") return probe_system(out);
  if (mode == "window") return probe_window(out);
  if (mode == "locate") return probe_locate(out);
  if (mode == "button" && argc >= 4) return probe_button(out, to_utf8(argv[3]));
  if (mode == "launch" && argc >= 5) return probe_launch(argc, argv);
  return 64;
}
