#pragma once
// The browser engine behind the Windows host. The host prepares everything the engine is
// created with (profile folder, language, browser arguments, scripts) and the window that
// holds it; the engine makes the web view inside that window and reports what happens in
// it, typed, to the view's owner (EngineEvents). The engine knows no policy of its own.

#include <windows.h>
#include <oleidl.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "host/navigation.hpp"

namespace tessaly::host::win32 {

// The options the engine's environment is created with.
struct EngineOptions {
  std::wstring user_data_folder;  // the profile folder, created already
  std::wstring additional_browser_arguments;
  std::wstring language;                           // a locale name such as "en-US"
  std::wstring target_compatible_browser_version;  // the runtime version the SDK was built for
};

enum class ColorScheme : unsigned char { light, dark };

// What one web view is created with, besides its options.
struct WebViewSetup {
  // Run in every document, in this order. The first is the message channel's: the engine's
  // message receiver is registered right after it.
  std::vector<std::string> document_start_scripts;
  // Address patterns ("http://name.localhost/*") whose requests the host answers itself.
  std::vector<std::string> intercepted_requests;
  ColorScheme color_scheme = ColorScheme::light;
  std::string content_url;  // navigated to once everything above is in place
};

struct NavigationStarting {
  std::string uri;
  bool user_initiated = false;  // the engine's word: the user clicked or typed
  bool redirected = false;
  std::uint64_t id = 0;         // the engine's, the same for a navigation and its redirects
  std::string referrer;         // the request's Referer header: the asking document, if sent
};

// A download a page started. The engine holds it until it is answered, once: at once while
// its event is handled, or later, when the user was asked. One never answered is cancelled.
class DownloadStart {
 public:
  DownloadStart() = default;
  DownloadStart(const DownloadStart&) = delete;
  DownloadStart& operator=(const DownloadStart&) = delete;
  virtual ~DownloadStart() = default;

  [[nodiscard]] virtual const std::string& uri() const = 0;
  // Whether the engine can hold it past its event; one it cannot must be answered at once.
  [[nodiscard]] virtual bool can_wait() const = 0;
  virtual void answer(bool go_ahead) = 0;
};

// A request for one of the intercepted addresses. Its headers and body are read on demand,
// while the engine's event lasts.
struct ResourceRequest {
  std::string uri;
  std::string method;
  // A header's value, none when the request has no such header.
  std::function<std::optional<std::string>(std::string_view name)> header;
  // The body's next bytes into `buffer`: how many (0 at its end), or none when it failed.
  std::function<std::optional<std::size_t>(std::span<char> buffer)> read_body;
};

// Longer messages are not copied out of the engine's string: twice a call, as the page's end
// carries a call as a string inside its envelope.
inline constexpr std::size_t web_message_units_limit = (std::size_t{2} << 20) + 64;

// A message of the page, as the engine's channel hands it over.
struct WebMessage {
  enum class Kind : unsigned char {
    text,       // `text` is the message
    too_large,  // longer than any call: `text` holds its first characters only
    not_text,   // posted as another JSON value than a string
  };
  Kind kind = Kind::text;
  std::string text;
};

struct ResourceAnswer {
  int status = 404;
  std::string reason = "Not Found";
  std::string headers;  // "Name: value" lines separated by CRLF
  std::string body;
};

// The engine's kinds of process failure that concern the page (its numbers).
enum class ProcessFailure : int {
  browser_exited = 0,         // the engine itself: every view of it is gone
  page_exited = 1,            // the main frame's page process
  page_unresponsive = 2,      // the main frame's page process stopped answering
  frame_exited = 3,           // a frame's own page process: the page stays
};

// What an engine reports about one web view, on the main thread.
class EngineEvents {
 public:
  EngineEvents() = default;
  EngineEvents(const EngineEvents&) = delete;
  EngineEvents& operator=(const EngineEvents&) = delete;
  virtual ~EngineEvents() = default;

  // A navigation of the main frame to another document, redirects included.
  [[nodiscard]] virtual NavigationDecision navigation_starting(const NavigationStarting& event) = 0;
  // The same for a child frame of the page (an iframe), which may belong to any site.
  [[nodiscard]] virtual NavigationDecision frame_navigation_starting(
      const NavigationStarting& event) = 0;
  // The main frame began to show another document.
  virtual void content_loading() = 0;
  // A download started by the page, to be answered (see DownloadStart).
  virtual void download_starting(std::unique_ptr<DownloadStart> download) = 0;
  // The page asked for a new window; the engine marks the request handled, so nothing opens.
  virtual void new_window_requested(std::string_view uri) = 0;
  // The page asked to close its window.
  virtual void window_close_requested() = 0;
  // A message posted through the engine's message channel.
  virtual void web_message(const WebMessage& message) = 0;
  // A request for one of the intercepted addresses.
  [[nodiscard]] virtual ResourceAnswer resource_requested(const ResourceRequest& request) = 0;
  // One of the engine's processes failed (the engine's own kind number, ProcessFailure).
  virtual void process_failed(int kind) = 0;
  // Takes drops on the engine's windows in place of the engine's own target.
  [[nodiscard]] virtual IDropTarget* drop_target() = 0;
};

// One web view of the engine. Destroying it closes the web view.
class EngineView {
 public:
  EngineView() = default;
  EngineView(const EngineView&) = delete;
  EngineView& operator=(const EngineView&) = delete;
  virtual ~EngineView() = default;

  // The holder's client area changed.
  virtual void set_bounds(const RECT& bounds) = 0;
  // Posts `message` as a string to the page's end of the message channel.
  virtual void post_message(std::string_view message) = 0;
  // Loads the page again, in a new page process when the last one failed.
  virtual void reload() = 0;
};

class WebViewEngine {
 public:
  WebViewEngine() = default;
  WebViewEngine(const WebViewEngine&) = delete;
  WebViewEngine& operator=(const WebViewEngine&) = delete;
  virtual ~WebViewEngine() = default;

  // Whether a runtime is there, asked once at start-up: nothing, or what is missing.
  [[nodiscard]] virtual std::optional<std::string> missing_runtime() = 0;

  // Called on the main thread, inside the event loop, once the holder window exists:
  // creates the engine's environment with `options` and one web view filling `holder`,
  // with the setup's scripts, handlers and interceptions in place before it starts loading
  // the content URL. `events` outlives the view. An error leaves nothing of the engine
  // behind in `holder`.
  [[nodiscard]] virtual std::expected<std::unique_ptr<EngineView>, HostError> create_web_view(
      HWND holder, const EngineOptions& options, const WebViewSetup& setup,
      EngineEvents& events) = 0;
};

// The engine of this build: the installed runtime, through its loader library.
[[nodiscard]] std::unique_ptr<WebViewEngine> create_build_engine();

}  // namespace tessaly::host::win32
