#pragma once
// The engine's set-up shared by every web view of the program: the renderer, the user's
// profile (data and cache folders, cookies kept on disk), downloads, the settings, the
// language and the website policies.

#include <webkit/webkit.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/form_memory.hpp"
#include "host/permission_answers.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/bus_subscription.hpp"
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

  // Starts reading the desktop's colour scheme from its settings portal, without waiting
  // for the answer; a dark preference is handed to GTK when it comes. Changes the portal
  // announces later are followed by the program's own widgets and dialogs; pages keep the
  // scheme their view was created with.
  void start_reading_colour_scheme();

  // Runs `then` once the colour scheme has been read, or at the latest after a short
  // while (a portal that is slow to answer), so that the first view sees the desktop's
  // preference. Runs it at once when nothing is being read.
  void after_colour_scheme(std::move_only_function<void()> then);

  // Creates the profile folders and the network session on the first call; later calls
  // find them ready. Fails with the file system's error when a folder cannot be created.
  [[nodiscard]] std::expected<void, HostError> open_profile();

  // Applies the program's settings to a web view's `settings`, and the user's language
  // to `context`, before the view's first load. The spell checker follows once the main
  // loop is idle: loading its dictionary takes tens of milliseconds on the main thread,
  // which would hold up the window and the first request, while the engine's content
  // process, which the first load waits for anyway, takes far longer to start.
  void configure(WebKitSettings* settings, WebKitWebContext* context);

  // Valid after open_profile() succeeded: to be given to each web view as it is built.
  [[nodiscard]] WebKitNetworkSession* network_session() const { return session_.get(); }
  [[nodiscard]] WebKitWebsitePolicies* website_policies() const { return policies_.get(); }
  // What the user typed into the service's fields, in the profile's data folder.
  [[nodiscard]] FormMemory* form_memory() { return form_memory_ ? &*form_memory_ : nullptr; }
  // The user's answers to the service's permission questions, in the profile's data folder.
  [[nodiscard]] PermissionAnswers* permission_answers() {
    return permission_answers_ ? &*permission_answers_ : nullptr;
  }

 private:
  std::string identifier_;
  std::string language_;
  GObjectRef<WebKitNetworkSession> session_;
  GObjectRef<WebKitWebsitePolicies> policies_;
  std::unique_ptr<Downloads> downloads_;  // of the session
  std::optional<FormMemory> form_memory_;
  std::optional<PermissionAnswers> permission_answers_;

  // Gives a context the kept answers about notifications when it asks for them, once.
  static void on_initialize_notifications(WebKitWebContext* context, gpointer self);
  std::vector<SignalConnection> notification_answers_;

  static gboolean on_spelling_idle(gpointer self);
  std::vector<GObjectRef<WebKitWebContext>> spelling_pending_;
  LoopSource spelling_idle_;
  bool spelling_folder_set_ = false;  // ENCHANT_CONFIG_DIR, until the dictionaries are open
  bool spelling_languages_given_ = false;

  static void on_session_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_portal_reply(GObject* bus, GAsyncResult* result, gpointer self);
  static gboolean on_wait_timeout(gpointer self);
  static void on_setting_changed(GDBusConnection* bus, const char* sender, const char* path,
                                 const char* interface, const char* signal,
                                 GVariant* parameters, gpointer self);
  void colour_scheme_read();
  void apply_colour_scheme(bool dark);

  GObjectRef<GCancellable> reading_;  // cancelled when the engine goes
  bool colour_scheme_pending_ = false;
  std::move_only_function<void()> after_colour_scheme_;
  LoopSource wait_timeout_;
  BusSubscription scheme_changes_;  // the portal's announcements
  bool views_created_ = false;   // the first view has been created
  bool set_dark_ = false;        // a dark preference was handed to GTK's settings
  GObjectRef<GtkCssProvider> scheme_overlay_;  // the theme's other variant, while it differs
};

}  // namespace tessaly::host::gtk
