// A stand-in for the browser engine's loader library, for the Wine tests: built with them as
// WebView2Loader.dll, never installed. It exports the loader's two functions the program
// uses and implements the engine's interfaces in-process, as the program declares them
// (embedded/engine_interfaces.hpp); there is no browser, a document is only its address.
//
// It writes every call the program makes to the file TESSALY_STAND_IN_RECORD names, one JSON
// object a line, in order: {"call": NAME, "n": COUNT, ...values}. Unimplemented methods are
// recorded as {"call": "unimplemented", "method": "Interface::Method"}.
//
// TESSALY_STAND_IN_SCRIPT names a JSON file that says what to play:
//   "runtime": "missing"              the version call finds no runtime
//   "fail": {"call": NAME, "n": N, "hresult": H, "async": BOOL}
//                                     the Nth call of NAME fails with H, at once or (async)
//                                     through its completion handler
//   "quit": {"call": NAME, "n": N}    the Nth call of NAME posts a quit message and never
//                                     completes
//   "events": [{"event": KIND, "after_ms": MS, ...}, ...]
//                                     played one after the other once Navigate was first
//                                     called;
//                                     each is recorded with what the program answered;
//                                     with "after_call": NAME (and "count": N, 1 unless
//                                     given) it waits until NAME was recorded N times
// Event kinds: navigation_starting {uri, user_initiated, redirected} (records "cancel"),
// frame_navigation_starting {the same} (a child frame's; records "cancel"),
// navigation_starting and frame_navigation_starting also take {id, referrer} (the
// navigation's id, 1 unless given, and its Referer header),
// content_loading (the main frame's new document), download {uri} (records "cancel" and
// whether the program "held" it past the event; the deferral of a held one is recorded when
// it completes, as {"call": "Deferral.Complete", uri, cancel}),
// new_window {uri} (records "handled"), window_close, web_message {text} or {json} (a
// string, or another JSON value as posted; records the "replies" the program posted while
// it handled it), resource_request {uri, method, headers: {name: value}, body} (records the
// response), drop {files: [path, ...] or none (a drag of text), x, y (in the holder's
// client area), leave: BOOL (leaves instead of dropping)} (records the effect the drop target
// answered at each step), process_failed {kind}, close_window (WM_CLOSE to the top-level window). A new
// kind is one more entry in `event_players`.
// In an event's strings, @KEY@ stands for the bridge key, as the page holds it (read from the
// key holder's script the program added), and @FILL@ for "fill" (a count) letters "a".

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/win32/text.hpp"
#include "embedded/engine_interface_stubs.hpp"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tessaly::host::win32::engine {

using nlohmann::json;
using tessaly::common::to_utf8;
using tessaly::common::to_wide;

namespace {

// --- the record and the script

// The bridge key, as the page's key holder was given it.
std::string& bridge_key() {
  // A function-local static, so it is created on first use. note_bridge_key writes it and `filled`
  // reads it.
  static std::string key;
  return key;
}

// Takes the text between the marker `var quotedKey = "\"` and the next backslash. For example, a
// script holding `var quotedKey = "\"k1\""` yields k1. A script without the marker, or with no
// later backslash, leaves the current key as it is.
void note_bridge_key(const std::string& script) {
  constexpr std::string_view marker = R"(var quotedKey = "\")";
  const auto start = script.find(marker);
  if (start == std::string::npos) return;
  const auto from = start + marker.size();
  const auto end = script.find('\\', from);
  if (end != std::string::npos) bridge_key() = script.substr(from, end - from);
}

// The search resumes after the inserted value, so a value that itself contains the placeholder is
// not replaced again. For example, "@KEY@-@KEY@" with the value "k" becomes "k-k".
void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The event as played: the placeholders in its strings filled in.
json filled(const json& event) {
  // The replacement works on the serialized event, so placeholders are filled in every string at
  // any depth. "fill": 3 turns @FILL@ into "aaa", and without "fill" it becomes nothing.
  std::string text = event.dump();
  replace_all(text, "@KEY@", bridge_key());
  replace_all(text, "@FILL@", std::string(event.value("fill", std::size_t{0}), 'a'));
  return json::parse(text);
}

// Loaded once per process. A missing variable, an unreadable file, invalid JSON or a non-object
// all give an empty object, so every lookup then falls back to its default: a runtime present, no
// failures, no events.
json& script() {
  static json loaded = [] {
    wchar_t path[MAX_PATH]{};
    if (::GetEnvironmentVariableW(L"TESSALY_STAND_IN_SCRIPT", path, MAX_PATH) == 0) {
      return json::object();
    }
    std::ifstream file(path);
    // With exceptions turned off, a parse failure gives a discarded value instead of throwing,
    // which is_object then rejects.
    json value = json::parse(file, nullptr, false);
    return value.is_object() ? value : json::object();
  }();
  return loaded;
}

// Counts every record line by its "call", including events, completions and "played". This is what
// after_call waits on, and it is separate from the per-call numbering in `called`.
std::map<std::string, int>& recorded_counts() {
  static std::map<std::string, int> counts;
  return counts;
}

int recorded_count(const std::string& call) {
  const auto found = recorded_counts().find(call);
  return found != recorded_counts().end() ? found->second : 0;
}

// The count is kept even when no record file is named, so after_call still works without a file.
void record(const json& line) {
  if (line.contains("call") && line["call"].is_string()) {
    ++recorded_counts()[line["call"].get<std::string>()];
  }
  // Opened once in append mode, shared for reading and writing. Without the variable nothing is
  // written, but counting still happens.
  static HANDLE file = [] {
    wchar_t path[MAX_PATH]{};
    if (::GetEnvironmentVariableW(L"TESSALY_STAND_IN_RECORD", path, MAX_PATH) == 0) {
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  if (file == INVALID_HANDLE_VALUE) return;
  // Written at once: the program may stop fast right after.
  const std::string text = line.dump() + "\n";
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// What the script makes of one call.
struct Outcome {
  // The HRESULT the script assigns to this call; S_OK unless a "fail" entry matches.
  HRESULT result = S_OK;
  // When set, the call itself reports S_OK and the failure goes to its completion handler instead.
  bool async_failure = false;
  bool quit = false;
};

// n counts the calls to this name through `called` only, starting at 1. An entry without "n"
// matches the first call. For example, {"fail": {"call": "Navigate", "n": 2}} makes the second
// Navigate return the default 0x80004005 (E_FAIL). "fail" and "quit" can both match the same call.
Outcome called(const std::string& name, json values = json::object()) {
  static std::map<std::string, int> counts;
  const int n = ++counts[name];
  values["call"] = name;
  values["n"] = n;
  record(values);
  Outcome outcome;
  const auto matches = [&](const char* key) {
    const json& entry = script().value(key, json());
    return entry.is_object() && entry.value("call", "") == name && entry.value("n", 1) == n;
  };
  if (matches("fail")) {
    outcome.result = static_cast<HRESULT>(script()["fail"].value("hresult", 0x80004005u));
    outcome.async_failure = script()["fail"].value("async", false);
  }
  // PostQuitMessage puts WM_QUIT on the calling thread's queue, so that thread's message loop
  // ends.
  if (matches("quit")) {
    outcome.quit = true;
    ::PostQuitMessage(0);
  }
  return outcome;
}

// The HRESULT to return at once: S_OK when the failure is deferred to the handler, otherwise the
// scripted result.
HRESULT now(const Outcome& outcome) { return outcome.async_failure ? S_OK : outcome.result; }

// Runs `work` from the thread's message loop after `delay_ms`, as the engine's own
// completions and events arrive.
void later(std::function<void()> work, UINT delay_ms = 0) {
  // Uses a thread timer with no window, so `work` runs only while this thread dispatches messages,
  // even with a delay of 0. The timer is killed before the work runs, which makes it one-shot. The
  // work is moved out and erased first, so it may call `later` again, as `play` does, without
  // breaking the map.
  static std::map<UINT_PTR, std::function<void()>> waiting;
  const UINT_PTR timer = ::SetTimer(nullptr, 0, delay_ms, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    auto found = waiting.find(id);
    if (found == waiting.end()) return;
    std::function<void()> run = std::move(found->second);
    waiting.erase(found);
    run();
  });
  waiting[timer] = std::move(work);
}

// A null string reads as empty.
std::string text(LPCWSTR value) { return value != nullptr ? to_utf8(value) : std::string(); }

// The copy includes the terminator and is allocated with CoTaskMemAlloc, the allocator COM callers
// free out-strings with.
wchar_t* engine_text(const std::string& value) {
  const std::wstring wide = to_wide(value);
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::char_traits<wchar_t>::copy(copy, wide.c_str(), wide.size() + 1);
  return copy;
}

// Whether the script plays an older engine that lacks the interface `asked` ("refuse":
// [IID, ...], as the facts table writes them).
bool refused(REFIID asked) {
  // StringFromGUID2 writes the IID as 38 characters in braces. Characters 1 to 36 drop the braces,
  // and the result is lowercased, so script entries must be lowercase strings to match. A failed
  // conversion refuses nothing.
  wchar_t text[40]{};
  if (::StringFromGUID2(asked, text, 40) == 0) return false;
  std::string iid = to_utf8(text).substr(1, 36);  // without the braces
  for (char& c : iid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const json& refuse : script().value("refuse", json::array())) {
    if (refuse == iid) return true;
  }
  return false;
}

template <class Interface>
bool in_chain(REFIID asked) {
  if (IsEqualIID(asked, Interface::iid)) return true;
  if constexpr (std::is_same_v<typename Interface::base_interface, IUnknown>) {
    return IsEqualIID(asked, IID_IUnknown);
  } else {
    return in_chain<typename Interface::base_interface>(asked);
  }
}

// One object of the engine, counted by reference; every method it does not implement is
// recorded as unimplemented.
template <class Interface>
class Object : public Unimplemented<Interface> {
 public:
  // The refuse list is checked for the exact IID asked, so refusing a newer interface still lets
  // its bases be obtained.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!in_chain<Interface>(asked) || refused(asked)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected and virtual, so only Release deletes and a derived object is destroyed whole.
  virtual ~Object() = default;

 private:
  // The creator holds the first reference; objects handed out through out-parameters pass that
  // reference on to the program.
  ULONG references_ = 1;
};

template <class Interface>
HRESULT give(Interface* object, Interface** out) {
  if (out == nullptr) return E_POINTER;
  object->AddRef();
  *out = object;
  return S_OK;
}

// Each setter records "put_<Name>" with the value as a boolean and returns what the script
// decides.
#define STAND_IN_SETTING(Name)                                           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {           \
    return now(called("put_" #Name, {{"value", value != FALSE}}));      \
  }

// Only the setters are implemented; any getter the program calls is recorded as unimplemented.
class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  STAND_IN_SETTING(IsScriptEnabled)
  STAND_IN_SETTING(IsStatusBarEnabled)
  STAND_IN_SETTING(AreDevToolsEnabled)
  STAND_IN_SETTING(AreDefaultContextMenusEnabled)
  STAND_IN_SETTING(IsZoomControlEnabled)
  STAND_IN_SETTING(IsPinchZoomEnabled)
  STAND_IN_SETTING(IsSwipeNavigationEnabled)
  STAND_IN_SETTING(IsGeneralAutofillEnabled)
  STAND_IN_SETTING(IsNonClientRegionSupportEnabled)
  STAND_IN_SETTING(AreBrowserAcceleratorKeysEnabled)
  STAND_IN_SETTING(IsWebMessageEnabled)
  STAND_IN_SETTING(AreDefaultScriptDialogsEnabled)
  STAND_IN_SETTING(AreHostObjectsAllowed)
  STAND_IN_SETTING(IsBuiltInErrorPageEnabled)
  STAND_IN_SETTING(IsPasswordAutosaveEnabled)
  STAND_IN_SETTING(IsReputationCheckingRequired)
};

class Profile final : public Object<ICoreWebView2Profile> {
 public:
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME value) override {
    return now(called("put_PreferredColorScheme", {{"value", static_cast<int>(value)}}));
  }
};

// --- event arguments

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // Every value the program can read back is fixed at construction; only cancel_ changes.
  NavigationStartingArgs(std::string uri, bool user, bool redirected, UINT64 id, json headers)
      : uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id),
        headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = engine_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = redirected_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return S_OK;
  }
  // Public so play_navigation can read the answer after every handler has run.
  BOOL cancel_ = FALSE;

 private:
  std::string uri_;
  BOOL user_;
  BOOL redirected_;
  UINT64 id_;
  json headers_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = engine_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  BOOL handled_ = FALSE;

 private:
  std::string uri_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `as_json`: posted as a JSON value, which is not to be read as a string.
  WebMessageArgs(std::string message, bool as_json)
      : message_(std::move(message)), as_json_(as_json) {}
  // A message posted as JSON refuses to be read as a string, with E_INVALIDARG and a null pointer.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    if (as_json_) {
      *message = nullptr;
      return E_INVALIDARG;
    }
    *message = engine_text(message_);
    return S_OK;
  }
  // Text is quoted into a JSON string, so hi becomes "hi"; a JSON message is returned as it was
  // posted.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* message) override {
    *message = engine_text(as_json_ ? message_ : json(message_).dump());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = engine_text("https://app.tessaly.example/inbox");
    return S_OK;
  }

 private:
  std::string message_;
  bool as_json_;
};

class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(json headers) : headers_(std::move(headers)) {}
  // A header that is found must hold a JSON string, because get<std::string> throws on any other
  // type.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    const json* found = find(name);
    if (found == nullptr) {
      *value = nullptr;
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    *value = engine_text(found->get<std::string>());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = find(name) != nullptr;
    return S_OK;
  }

 private:
  // Header names are compared without regard to case, as HTTP has them.
  const json* find(LPCWSTR name) const {
    const std::string wanted = text(name);
    for (const auto& [key, value] : headers_.items()) {
      if (key.size() == wanted.size() &&
          std::equal(key.begin(), key.end(), wanted.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return &value;
      }
    }
    return nullptr;
  }
  json headers_;
};

// A new headers object on each call; its first reference passes to the caller.
HRESULT STDMETHODCALLTYPE NavigationStartingArgs::get_RequestHeaders(
    ICoreWebView2HttpRequestHeaders** headers) {
  *headers = new RequestHeaders(headers_);
  return S_OK;
}

// A download: its address only. Whatever the program answered shows in the arguments.
class DownloadOperation final : public Object<ICoreWebView2DownloadOperation> {
 public:
  explicit DownloadOperation(std::string uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = engine_text(uri_);
    return S_OK;
  }

 private:
  std::string uri_;
};

class DownloadArgs;

// Completing it records the download's answer as it stands then.
class Deferral final : public Object<ICoreWebView2Deferral> {
 public:
  explicit Deferral(DownloadArgs* args);
  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  ~Deferral() override;
  DownloadArgs* args_;
};

class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs(std::string uri) : uri_(std::move(uri)) {}
  // A new operation object on each call, holding only the address.
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    *operation = new DownloadOperation(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel_ = value;
    return S_OK;
  }
  // Taking a deferral marks the download as held. The deferral's reference keeps these arguments
  // alive after the event's own Release.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    deferred_ = true;
    *deferral = new Deferral(this);
    return S_OK;
  }
  const std::string uri_;
  BOOL cancel_ = FALSE;
  bool deferred_ = false;
  // completed_ is set by Deferral::Complete; event_done_ is set once the event's record is made.
  bool completed_ = false;
  bool event_done_ = false;
};

// The deferral holds a reference to the arguments until it is destroyed.
Deferral::Deferral(DownloadArgs* args) : args_(args) { args_->AddRef(); }
Deferral::~Deferral() { args_->Release(); }
// Completing after the event ends adds a separate "Deferral.Complete" line with cancel as it
// stands at that moment. Completing again adds another line.
HRESULT STDMETHODCALLTYPE Deferral::Complete() {
  args_->completed_ = true;
  // Completed while the event is handled, the event's record says it all.
  if (args_->event_done_) {
    record({{"call", "Deferral.Complete"}, {"uri", args_->uri_}, {"cancel", args_->cancel_ != FALSE}});
  }
  return S_OK;
}

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method, json headers, std::optional<std::string> body)
      : uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)),
        body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = engine_text(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = engine_text(method_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    *headers = new RequestHeaders(headers_);
    return S_OK;
  }
  // No body: no stream, as the engine has it for a GET.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = body_ ? ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body_->data()),
                                           static_cast<UINT>(body_->size()))
                     : nullptr;
    return S_OK;
  }

 private:
  std::string uri_;
  std::string method_;
  json headers_;
  std::optional<std::string> body_;
};

class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // described_ is exactly what CreateWebResourceResponse recorded; it is copied into the event's
  // result.
  explicit Response(json described) : described_(std::move(described)) {}
  json described_;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Takes over the request's first reference and releases it in the destructor.
  explicit ResourceArgs(Request* request) : request_(request) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_ != nullptr) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return give<ICoreWebView2WebResourceRequest>(request_, request);
  }
  // The new response is referenced before the old one is released, so setting the same response
  // twice keeps it alive. The cast assumes the response came from this library's Environment. A
  // null response clears it.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response != nullptr) response->AddRef();
    if (response_ != nullptr) response_->Release();
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
  }
  Request* request_;
  Response* response_ = nullptr;
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

// What a drag carries: files (as the shell hands them over) or, without files, text only.
class DraggedData final : public IDataObject {
 public:
  // nullopt means a drag of text only. An empty vector still offers the file format, with an empty
  // list.
  explicit DraggedData(std::optional<std::vector<std::string>> files) : files_(std::move(files)) {}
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
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (format == nullptr || medium == nullptr) return E_POINTER;
    // Only file lists in global memory are given out; a request for any other storage medium gets
    // DV_E_FORMATETC.
    if (!files_ || format->cfFormat != CF_HDROP || (format->tymed & TYMED_HGLOBAL) == 0) {
      return DV_E_FORMATETC;
    }
    std::wstring names;
    for (const std::string& file : *files_) names += to_wide(file) + L'\0';
    names += L'\0';
    const SIZE_T size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return files_ && format != nullptr && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // ptd is set to null even on failure, since callers may read the output structure anyway.
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  std::optional<std::vector<std::string>> files_;
  ULONG references_ = 1;
};

// --- the web view

template <class Handler>
struct Handlers {
  // Each registered handler gets a reference held here. The token is its 1-based position, so the
  // first handler gets 1.
  std::vector<Handler*> registered;
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    // The registration is recorded under `name`, and a scripted failure refuses it without keeping
    // the handler.
    const HRESULT result = now(called(name));
    if (FAILED(result)) return result;
    handler->AddRef();
    registered.push_back(handler);
    if (token != nullptr) token->value = static_cast<__int64>(registered.size());
    return S_OK;
  }
};

class WebView final : public Object<ICoreWebView2_13> {
 public:
  // The root ancestor is taken at construction, while the parent still exists.
  explicit WebView(HWND parent) : parent_(parent), top_level_(::GetAncestor(parent, GA_ROOT)) {}

  // A new settings object on each call, so every setter the program makes is recorded whichever
  // object it goes through.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (const HRESULT result = now(called("get_Settings")); FAILED(result)) return result;
    *settings = new Settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override {
    if (const HRESULT result = now(called("get_Profile")); FAILED(result)) return result;
    *profile = new Profile;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return close_.add("add_WindowCloseRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return loading_.add("add_ContentLoading", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return completed_.add("add_NavigationCompleted", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return starting_.add("add_NavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) override {
    return frame_starting_.add("add_FrameNavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return new_window_.add("add_NewWindowRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return failed_.add("add_ProcessFailed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return downloads_.add("add_DownloadStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return messages_.add("add_WebMessageReceived", handler, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return resources_.add("add_WebResourceRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    return now(called("AddWebResourceRequestedFilter",
                      {{"uri", text(uri)}, {"context", static_cast<int>(context)}}));
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR source, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The key is taken before recording, so events played later can use @KEY@. A deferred failure
    // returns S_OK here and the handler receives the failure.
    note_bridge_key(text(source));
    const Outcome outcome = called("AddScriptToExecuteOnDocumentCreated", {{"script", text(source)}});
    if (FAILED(now(outcome))) return outcome.result;
    if (outcome.quit) return S_OK;  // never completes
    handler->AddRef();
    const HRESULT result = outcome.result;
    // Ids count per view from 1: "script-1", "script-2", and so on.
    const std::wstring id = L"script-" + std::to_wstring(++scripts_);
    later([handler, result, id] {
      record({{"call", "AddScriptToExecuteOnDocumentCreated.completed"}});
      handler->Invoke(result, id.c_str());
      handler->Release();
    });
    return S_OK;
  }
  // A scripted failure returns before this view becomes newest() or playing starts.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const HRESULT result = now(called("Navigate", {{"uri", text(uri)}}));
    if (FAILED(result)) return result;
    // The events go to the newest web view: one made anew after the engine failed gets the
    // rest of them. The script plays once, from the first navigation.
    AddRef();
    // newest() holds its own reference, released when a later view replaces it.
    if (newest() != nullptr) newest()->Release();
    newest() = this;
    static bool playing = false;
    // The static flag makes the script play only once per process, however many views navigate.
    if (!playing) {
      playing = true;
      later([] { play(0); });
    }
    return result;
  }
  static WebView*& newest() {
    static WebView* view = nullptr;
    return view;
  }

  HRESULT STDMETHODCALLTYPE Reload() override { return now(called("Reload")); }
  // The reply is kept before recording, so it shows up in the event's "replies" even when the
  // script fails the call.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    replies_.push_back(text(message));
    return now(called("PostWebMessageAsString", {{"message", text(message)}}));
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    return now(called("PostWebMessageAsJson", {{"message", text(message)}}));
  }

  static void play(std::size_t index);

  // Cleared at the start of each web_message event, so the record holds only that event's replies.
  std::vector<std::string> replies_;  // posted while the current event is handled
  HWND parent_;
  // Read by close_window to post WM_CLOSE.
  HWND top_level_;  // kept: the page may have closed the parent away
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_starting_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> downloads_;
  int scripts_ = 0;
};

using EventPlayer = std::function<void(WebView&, const json& event, json& result)>;

// A single arguments object goes to every handler in registration order, so a handler sees an
// earlier one's cancel. A "referrer" becomes the Referer header, and the navigation id defaults to
// 1.
void play_navigation(const Handlers<ICoreWebView2NavigationStartingEventHandler>& handlers,
                     WebView& view, const json& event, json& result) {
  json headers = json::object();
  if (event.contains("referrer")) headers["Referer"] = event["referrer"];
  auto* args = new NavigationStartingArgs(event.value("uri", ""),
                                          event.value("user_initiated", false),
                                          event.value("redirected", false),
                                          event.value("id", UINT64{1}), std::move(headers));
  for (auto* handler : handlers.registered) handler->Invoke(&view, args);
  result["cancel"] = args->cancel_ != FALSE;
  args->Release();
}

// Built once and keyed by the event's "event" name; a name that is not here is recorded as
// unknown.
const std::map<std::string, EventPlayer>& event_players() {
  static const std::map<std::string, EventPlayer> players = {
      {"navigation_starting",
       [](WebView& view, const json& event, json& result) {
         play_navigation(view.starting_, view, event, result);
       }},
      {"frame_navigation_starting",
       [](WebView& view, const json& event, json& result) {
         play_navigation(view.frame_starting_, view, event, result);
       }},
      {"new_window",
       [](WebView& view, const json& event, json& result) {
         auto* args = new NewWindowArgs(event.value("uri", ""));
         for (auto* handler : view.new_window_.registered) handler->Invoke(&view, args);
         result["handled"] = args->handled_ != FALSE;
         args->Release();
       }},
      {"content_loading",
       [](WebView& view, const json&, json&) {
         // The program's handlers are invoked with null arguments.
         for (auto* handler : view.loading_.registered) handler->Invoke(&view, nullptr);
       }},
      {"download",
       [](WebView& view, const json& event, json& result) {
         auto* args = new DownloadArgs(event.value("uri", ""));
         for (auto* handler : view.downloads_.registered) handler->Invoke(&view, args);
         // Without a deferral, or with one completed at once, the answer is final here.
         result["cancel"] = args->cancel_ != FALSE;
         // Held means a deferral was taken but not completed by the time the handlers returned.
         result["held"] = args->deferred_ && !args->completed_;
         // Set before the release, so a completion that comes later writes its own line.
         args->event_done_ = true;
         args->Release();
       }},
      {"window_close",
       [](WebView& view, const json&, json&) {
         for (auto* handler : view.close_.registered) handler->Invoke(&view, nullptr);
       }},
      {"web_message",
       [](WebView& view, const json& event, json& result) {
         // A "json" entry is re-serialized and posted as a JSON value; otherwise "text" is posted
         // as a string, empty if absent.
         auto* args = event.contains("json") ? new WebMessageArgs(event["json"].dump(), true)
                                             : new WebMessageArgs(event.value("text", ""), false);
         view.replies_.clear();
         for (auto* handler : view.messages_.registered) handler->Invoke(&view, args);
         result["replies"] = view.replies_;
         args->Release();
       }},
      {"resource_request",
       [](WebView& view, const json& event, json& result) {
         // The method defaults to GET, and the body is given as a memory stream only when the
         // event has one.
         auto* args = new ResourceArgs(new Request(
             event.value("uri", ""), event.value("method", "GET"),
             event.value("headers", json::object()),
             event.contains("body") ? std::optional<std::string>(event["body"].get<std::string>())
                                    : std::nullopt));
         for (auto* handler : view.resources_.registered) handler->Invoke(&view, args);
         // The record shows null when no handler set a response.
         result["response"] = args->response_ != nullptr ? args->response_->described_ : json();
         args->Release();
       }},
      {"process_failed",
       [](WebView& view, const json& event, json&) {
         // The kind defaults to 1 when the event gives none.
         auto* args = new ProcessFailedArgs(event.value("kind", 1));
         for (auto* handler : view.failed_.registered) handler->Invoke(&view, args);
         args->Release();
       }},
      {"drop",
       [](WebView& view, const json& event, json& result) {
         // The target now on the engine's window, as the system hands drags to it.
         HWND engine_window = ::FindWindowExW(view.parent_, nullptr, L"STATIC", nullptr);
         // The engine window is the first STATIC child of the holder, made by Controller. With no
         // such window or no target on it, the record says "target": false and no drag is played.
         auto* target = engine_window != nullptr
                            ? static_cast<IDropTarget*>(::GetPropW(engine_window, L"OleDropTargetInterface"))
                            : nullptr;
         if (target == nullptr) {
           result["target"] = false;
           return;
         }
         std::optional<std::vector<std::string>> files;
         if (event.contains("files")) files = event["files"].get<std::vector<std::string>>();
         auto* data = new DraggedData(files);
         POINT at{event.value("x", 0), event.value("y", 0)};
         ::ClientToScreen(view.parent_, &at);
         const POINTL point{at.x, at.y};
         // Link is offered as well as copy and move, and the effect is reset before each call
         // because the target may narrow it.
         DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
         target->DragEnter(data, MK_LBUTTON, point, &effect);
         result["enter"] = effect;
         effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
         target->DragOver(MK_LBUTTON, point, &effect);
         result["over"] = effect;
         if (event.value("leave", false)) {
           target->DragLeave();
         } else {
           effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
           target->Drop(data, 0, point, &effect);
           result["drop"] = effect;
         }
         data->Release();
       }},
      {"close_window",
       [](WebView& view, const json&, json&) {
         ::PostMessageW(view.top_level_, WM_CLOSE, 0, 0);
       }},
  };
  return players;
}

// The events are re-read on every step. An event waiting on after_call is retried every 50 ms.
// Otherwise it runs after after_ms, which counts from the end of the previous event, because the
// next event is scheduled only after this one is recorded. The final record is "played" with the
// number of events.
void WebView::play(std::size_t index) {
  const json events = script().value("events", json::array());
  if (index >= events.size()) {
    record({{"call", "played"}, {"events", events.size()}});
    return;
  }
  const json event = filled(events[index]);
  // An event that waits for a call plays once the call was recorded often enough.
  if (event.contains("after_call") &&
      recorded_count(event["after_call"].get<std::string>()) < event.value("count", 1)) {
    later([index] { play(index); }, 50);
    return;
  }
  later(
      [index, event] {
        // The view is chosen when the event fires, not when it was scheduled, so a view created
        // after a process failure receives it.
        WebView& view = *newest();
        json result = {{"call", "event"}, {"event", event.value("event", "")}};
        // The result copies the event's own keys as written, before placeholders are filled,
        // leaving out the control keys; the filled copy is what the player acts on.
        for (const auto& [key, value] : script()["events"][index].items()) {
          if (key != "event" && key != "after_ms" && key != "after_call" && key != "count") {
            result[key] = value;
          }
        }
        const auto player = event_players().find(event.value("event", ""));
        if (player == event_players().end()) {
          result["unknown"] = true;
        } else {
          player->second(view, event, result);
        }
        record(result);
        play(index + 1);
      },
      event.value("after_ms", 0u));
}

// --- controller and environment

// The engine's own drop target on its window; the host is to take drops over.
class EngineDropTarget final : public IDropTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (!IsEqualIID(asked, IID_IUnknown) && !IsEqualIID(asked, IID_IDropTarget)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      // This record shows when the registration on the engine window let go of the target, for
      // example when that window is destroyed.
      record({{"call", "engine_drop_target_released"}});
      delete this;
    }
    return left;
  }
  // Any of these would mean the engine saw a drag, and would open a dropped file.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override {
    return now(called("engine_drop_target.DragEnter"));
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override {
    return now(called("engine_drop_target.DragOver"));
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return now(called("engine_drop_target.DragLeave")); }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD*) override {
    return now(called("engine_drop_target.Drop"));
  }

 private:
  ULONG references_ = 1;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  // Creates a visible 10×10 STATIC child of the holder and registers a drop target on it,
  // recording RegisterDragDrop's HRESULT. That call needs OLE to be initialized on this thread.
  explicit Controller(HWND parent) : parent_(parent), web_view_(new WebView(parent)) {
    // The engine's own window inside the holder, with a drop target of the engine's.
    window_ = ::CreateWindowExW(0, L"STATIC", L"stand-in engine", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                                10, parent, nullptr, nullptr, nullptr);
    auto* target = new EngineDropTarget;
    record({{"call", "engine_drop_target_registered"},
            {"result", static_cast<long>(::RegisterDragDrop(window_, target))}});
    target->Release();  // the window's registration holds it now
  }
  // Releases the reference to the WebView created in the constructor.
  ~Controller() override { web_view_->Release(); }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    if (const HRESULT result = now(called("get_CoreWebView2")); FAILED(result)) return result;
    // The same WebView is handed out on every call, with a new reference each time.
    return give<ICoreWebView2>(web_view_, web_view);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    return now(called("put_Bounds", {{"width", bounds.right - bounds.left},
                                     {"height", bounds.bottom - bounds.top}}));
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    return now(called("put_IsVisible", {{"value", visible != FALSE}}));
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return now(called("MoveFocus", {{"reason", static_cast<int>(reason)}}));
  }
  // The engine window is destroyed only once, and window_ is cleared so a later Close records
  // without touching a window.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (window_ != nullptr && ::IsWindow(window_)) ::DestroyWindow(window_);
    window_ = nullptr;
    return now(called("Close"));
  }

 private:
  HWND parent_;
  HWND window_ = nullptr;
  WebView* web_view_;
};

class ControllerOptions final : public Object<ICoreWebView2ControllerOptions> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    return now(called("put_IsInPrivateModeEnabled", {{"value", value != FALSE}}));
  }
  HRESULT STDMETHODCALLTYPE put_ProfileName(LPCWSTR value) override {
    return now(called("put_ProfileName", {{"value", text(value)}}));
  }
};

class Environment final : public Object<ICoreWebView2Environment10> {
 public:
  // A new options object on each call; its setters are only recorded.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    if (const HRESULT result = now(called("CreateCoreWebView2ControllerOptions")); FAILED(result)) {
      return result;
    }
    *options = new ControllerOptions;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* /*options*/,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create("CreateCoreWebView2ControllerWithOptions", parent, handler);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create("CreateCoreWebView2Controller", parent, handler);
  }
  // Reads the whole stream in 4096-byte chunks until Read fails or returns nothing, and records
  // the status, reason, header text and body. On success the response keeps that description.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    std::string body;
    if (content != nullptr) {
      char chunk[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(chunk, sizeof(chunk), &read)) && read > 0) body.append(chunk, read);
    }
    json described = {{"status", status}, {"reason", text(reason)}, {"headers", text(headers)},
                      {"body", body}};
    const Outcome outcome = called("CreateWebResourceResponse", described);
    if (FAILED(now(outcome))) return outcome.result;
    *response = new Response(std::move(described));
    return S_OK;
  }

 private:
  // Records whether the parent is a real window. On success the completion creates the Controller
  // for that parent, passes it to the handler and then drops this library's reference, so the
  // controller survives only if the program kept one.
  HRESULT create(const char* name, HWND parent,
                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    const Outcome outcome = called(name, {{"parent_is_window", ::IsWindow(parent) != FALSE}});
    if (FAILED(now(outcome))) return outcome.result;
    if (outcome.quit) return S_OK;
    handler->AddRef();
    const HRESULT result = outcome.result;
    later([handler, result, parent, name] {
      record({{"call", std::string(name) + ".completed"}});
      Controller* controller = SUCCEEDED(result) ? new Controller(parent) : nullptr;
      handler->Invoke(result, controller);
      handler->Release();
      if (controller != nullptr) controller->Release();
    });
    return S_OK;
  }
};

}  // namespace

// Records the unimplemented method as a line of its own and answers E_NOTIMPL.
HRESULT unimplemented_call(const char* method) {
  record({{"call", "unimplemented"}, {"method", method}});
  return E_NOTIMPL;
}

}  // namespace tessaly::host::win32::engine

using namespace tessaly::host::win32::engine;

// A null browser folder is recorded as JSON null. With "runtime": "missing", the call fails with
// ERROR_FILE_NOT_FOUND and a null version; otherwise it returns a fixed version string allocated
// with CoTaskMemAlloc.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
  called("GetAvailableCoreWebView2BrowserVersionString",
         {{"browser_folder", browser_folder != nullptr ? json(text(browser_folder)) : json()}});
  if (script().value("runtime", "") == "missing") {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *version = engine_text("145.0.3800.47");
  return S_OK;
}

// Reads three strings back through the options' getters and frees each one. A getter that fails or
// returns null leaves its key out of the record. The completion then follows the same deferred,
// scripted path as controller creation.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  json values = {{"browser_folder", browser_folder != nullptr ? json(text(browser_folder)) : json()},
                 {"user_data_folder", text(user_data_folder)}};
  // Read back as the real loader would.
  const auto read = [&](const char* key, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    wchar_t* value = nullptr;
    if (options != nullptr && SUCCEEDED((options->*get)(&value)) && value != nullptr) {
      values[key] = text(value);
      ::CoTaskMemFree(value);
    }
  };
  read("additional_browser_arguments", &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  read("language", &ICoreWebView2EnvironmentOptions::get_Language);
  read("target_compatible_browser_version",
       &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  const Outcome outcome = called("CreateCoreWebView2EnvironmentWithOptions", values);
  if (FAILED(now(outcome))) return outcome.result;
  if (outcome.quit) return S_OK;
  handler->AddRef();
  const HRESULT result = outcome.result;
  // The environment is made with one reference, handed to the handler and then released, so it
  // lives on only through references the program took.
  later([handler, result] {
    record({{"call", "CreateCoreWebView2EnvironmentWithOptions.completed"}});
    Environment* environment = SUCCEEDED(result) ? new Environment : nullptr;
    handler->Invoke(result, environment);
    handler->Release();
    if (environment != nullptr) environment->Release();
  });
  return S_OK;
}
