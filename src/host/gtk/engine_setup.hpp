#pragma once
// The engine's set-up shared by every web view of the program: the renderer, the user's
// profile (data and cache folders, cookies kept on disk), downloads, the settings, the
// language and the website policies.

#include <webkit/webkit.h>

#include <expected>
#include <memory>
#include <string>

#include "host/gtk/gobject_ref.hpp"
#include "host/host.hpp"

namespace tessaly::host::gtk {

class Downloads;

// Chooses the renderers before the toolkit starts. On a machine without a usable GPU
// both GTK's and the engine's GL paths run on a software rasteriser, which is slow and
// roughly doubles the engine's memory; there GTK draws with cairo and the engine without
// hardware acceleration. Where the GPU is usable, or the user has chosen a renderer
// (GSK_RENDERER), nothing changes.
void choose_renderer();

class Engine {
 public:
  // `identifier` names the profile folders.
  explicit Engine(std::string identifier);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Creates the profile folders and the network session on the first call, and takes the
  // desktop's colour scheme as it is then; later calls find them ready. Fails with the
  // file system's error when a folder cannot be created.
  [[nodiscard]] std::expected<void, HostError> open_profile();

  // Applies the program's settings to a web view's `settings`, and the user's language
  // to `context`, before the view's first load.
  void configure(WebKitSettings* settings, WebKitWebContext* context) const;

  // Valid after open_profile() succeeded: to be given to each web view as it is built.
  [[nodiscard]] WebKitNetworkSession* network_session() const { return session_.get(); }
  [[nodiscard]] WebKitWebsitePolicies* website_policies() const { return policies_.get(); }

 private:
  std::string identifier_;
  std::string language_;
  GObjectRef<WebKitNetworkSession> session_;
  GObjectRef<WebKitWebsitePolicies> policies_;
  std::unique_ptr<Downloads> downloads_;  // of the session
};

}  // namespace tessaly::host::gtk
