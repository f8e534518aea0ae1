#pragma once
// The window shell, its event loop and the web view host, as the portable code sees
// them. Each platform implements this in its own folder (src/host/<platform>/); no
// toolkit type appears here.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/navigation.hpp"
#include "url/url.hpp"

namespace tessaly::manifest {
struct AppManifest;
}  // namespace tessaly::manifest

namespace tessaly::host {

class PageBridge;

// Device-independent pixels: the shell multiplies them by the display's scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;

  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct WindowDescription {
  std::string label;  // the program's own name for the window
  std::string title;  // shown verbatim; the page's document title never replaces it
  LogicalSize inner_size;
  LogicalSize min_inner_size;  // the user cannot shrink the window below this; no maximum
};

struct DocumentStartScript {
  std::string source;
  // Kept as the script's author described it. The host runs every script in child
  // frames as well, so that all engines give pages the same scripts.
  bool main_frame_only = false;
};

struct WebViewDescription {
  url::Url content_url;  // loaded as soon as the web view exists
  // Run in every new document, in this order, before the document's own scripts.
  std::vector<DocumentStartScript> document_start_scripts;
  // Decides each navigation of the view's main frame to another document, and hands out
  // what it does not keep. Empty: every navigation proceeds.
  NavigationHandler navigation_handler;
  // The domain the handler keeps in the view. An engine that can stop a main-frame
  // request only inside its content process, before it is sent, reaches the same verdict
  // there from this text; whatever goes out is still decided by the handler alone.
  std::string navigation_domain{};
};

struct HostError {
  std::string message;
};

class Host {
 public:
  using ReadyHandler = std::move_only_function<void(Host&)>;

  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  virtual ~Host() = default;

  // Runs the event loop on the calling thread until it stops. `on_ready` is called once,
  // when the loop has started and before it handles any other event. Returns the loop's
  // exit code: 0 once the last window has been destroyed, or after quit().
  virtual int run(ReadyHandler on_ready) = 0;

  // Creates a visible window whose whole inner area is one web view, and starts loading
  // the content URL. The scripts and the navigation handler are in place before that first
  // navigation. Called from inside run(). The host owns the window and its web view; the
  // user's closing it destroys both.
  [[nodiscard]] virtual std::expected<void, HostError> create_window(WindowDescription window,
                                                                     WebViewDescription web_view) = 0;

  // Stops the event loop; run() then returns 0.
  virtual void quit() = 0;

  // Hands `address` to the desktop's default handler for its scheme and returns once the
  // launch has been started (the host does not wait for the desktop): success, or the
  // system's error code. Only web, mail and telephone addresses are handed on, in the
  // form address_for_default_handler gives; any other is refused without launching
  // anything. A host may also drop hand-outs that come too often without a user action.
  [[nodiscard]] virtual std::expected<void, int> open_external(std::string_view address) = 0;
};

// Creates the platform's event loop with the web view host around it. `bridge` is the
// page bridge the host carries for its pages; `manifest` gives it the local content and
// the windows' default icon. Both must outlive the host.
[[nodiscard]] std::expected<std::unique_ptr<Host>, HostError> create_host(
    const PageBridge& bridge, const manifest::AppManifest& manifest);

}  // namespace tessaly::host
