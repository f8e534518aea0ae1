// The host on GTK 4 and WebKitGTK 6.0: a GtkApplication runs the GLib main loop on
// the main thread, and each window holds one WebKitWebView as its only child.

#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/gtk/bridge_transport.hpp"
#include "host/gtk/browser_view.hpp"
#include "host/gtk/engine_setup.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/hand_outs.hpp"
#include "host/gtk/program_files.hpp"
#include "host/host.hpp"
#include "host/navigation.hpp"
#include "host/page_bridge.hpp"
#include "host/startup_moments.hpp"
#include "manifest/app_manifest.hpp"
#include "host/gtk/local_content_scheme.hpp"
#include "host/gtk/window_icon.hpp"

namespace tessaly::host {
namespace {

// GTK's sizes are logical pixels already; it applies the display's scale itself.
int to_gtk_size(double logical_pixels) { return static_cast<int>(std::lround(logical_pixels)); }

// An engine context of the view's own whose content processes load the navigation
// guard, told the domain the view keeps and whether the service is reached over https only.
std::expected<GObjectRef<WebKitWebContext>, HostError> guarded_context(
    const std::string& domain, bool https_only) {
  auto directory = navigation_guard_directory();
  if (!directory) return std::unexpected(HostError{std::move(directory.error())});
  // The engine starts a content process of its own for a navigation to another site, so
  // each outside site the guard refuses has had one. Under the web-browser cache model the
  // engine keeps such processes for reuse, one per site and up to 30 of them, about 30 MB
  // each, for a long while after the navigation was refused. Every other model turns that
  // cache off. The model is the whole engine's, and a context sizes its cache when it is
  // created, so it is set before this one exists.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  auto context = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
  webkit_web_context_set_web_process_extensions_directory(context.get(), directory->c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context.get(), g_variant_new(webkit::guard_data_type, domain.c_str(), https_only));
  return context;
}

// Settings of a guarded view. The engine opens a connection to a link's host as soon as
// the link is clicked, in parallel with the navigation decision; an outside host would
// see it even when the navigation is refused.
WebKitSettings* guarded_settings() {
  WebKitSettings* settings = webkit_settings_new();
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "LinkPreconnect") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    // The document's navigation object, whose navigate event comes before the engine
    // starts a load: the guard refuses an outside navigation started by the page's script
    // there, without stopping the page's own loads (extension/script_navigations.hpp).
    if (g_strcmp0(webkit_feature_get_identifier(feature), "NavigationAPI") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  return settings;
}

class GtkHost final : public Host {
 public:
  GtkHost(GtkApplication* application, const PageBridge& bridge,
          const manifest::AppManifest& manifest)
      : application_(GObjectRef<GtkApplication>::adopt(application)),
        bridge_(&bridge),
        manifest_(&manifest),
        engine_(manifest.identifier),
        bridge_transport_(bridge.key(), manifest.permissions),
        activated_(application, "activate", G_CALLBACK(on_activate), this) {
    // Read while the loop starts, so that the answer is usually in before the first window.
    engine_.start_reading_colour_scheme();
  }

  ~GtkHost() override {
    activated_.disconnect();
    // Windows still open when quit() stopped the loop go while the toolkit is still up,
    // and their views' owners with them.
    // Each is held while the list is walked: destroying a window takes its dialogs with it.
    g_autolist(GtkWindow) windows = g_list_copy_deep(
        gtk_application_get_windows(application()),
        [](gconstpointer window, gpointer /*data*/) {
          return g_object_ref(const_cast<gpointer>(window));
        },
        nullptr);
    for (GList* item = windows; item != nullptr; item = item->next) {
      gtk_window_destroy(GTK_WINDOW(item->data));
    }
  }

  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  int run(ReadyHandler on_ready) override {
    on_ready_ = std::move(on_ready);
    // No arguments: the program takes no notice of its command line, and GTK must not
    // act on it either.
    return g_application_run(G_APPLICATION(application()), 0, nullptr);
  }

  std::expected<void, HostError> create_window(WindowDescription window,
                                               WebViewDescription web_view) override;

  void quit() override { g_application_quit(G_APPLICATION(application())); }

  std::expected<void, int> open_external(std::string_view address) override;

 private:
  // "activate" is the first thing the application emits once its loop is set up; with a
  // non-unique application it comes exactly once.
  static void on_activate(GApplication* /*application*/, gpointer self) {
    auto& host = *static_cast<GtkHost*>(self);
    if (!host.on_ready_) return;
    note_startup_moment("loop");
    // The first window waits for the desktop's colour scheme, briefly at most; the loop
    // keeps running meanwhile, and the application, which has no window yet, is held so
    // that it does not end.
    g_application_hold(G_APPLICATION(host.application()));
    host.engine_.after_colour_scheme([&host] {
      auto on_ready = std::exchange(host.on_ready_, nullptr);
      on_ready(host);
      g_application_release(G_APPLICATION(host.application()));
    });
  }

  [[nodiscard]] GtkApplication* application() const { return application_.get(); }

  GObjectRef<GtkApplication> application_;
  const PageBridge* bridge_;  // carried for the pages; outlives the host
  const manifest::AppManifest* manifest_;  // the local content it serves; outlives the host
  ReadyHandler on_ready_;
  bool application_named_ = false;  // GLib takes the application's name once
  gtk::Engine engine_;  // the profile and settings every view shares, named by the identifier
  gtk::BridgeTransport bridge_transport_;  // answers the bridge calls of every view's pages
  gtk::HandOuts hand_outs_;  // watches every window; outlives them (see ~GtkHost)
  SignalConnection activated_;
};

std::expected<void, HostError> GtkHost::create_window(WindowDescription window,
                                                      WebViewDescription web_view) {
  if (auto profile = engine_.open_profile(); !profile) return std::unexpected(profile.error());
  const bool guarded = static_cast<bool>(web_view.navigation_handler);
  const bool https_only = url::https_only_service(web_view.content_url);
  GObjectRef<WebKitWebContext> context;
  if (guarded) {
    auto made = guarded_context(web_view.navigation_domain, https_only);
    if (!made) return std::unexpected(std::move(made.error()));
    context = std::move(*made);
    gtk::register_local_content_scheme(context.get(), *manifest_);
  }

  // Scripts first, then the view with its policy handler, then the first load, so the
  // first document and the first navigation already see both.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  bridge_transport_.add_scripts(content);  // the bridge's scripts come before the view's own
  for (const DocumentStartScript& script : web_view.document_start_scripts) {
    g_autoptr(WebKitUserScript) user_script = webkit_user_script_new(
        script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
  }
  g_autoptr(WebKitSettings) settings = guarded ? guarded_settings() : webkit_settings_new();
  // The profile's network session keeps its data on disk, so the service's sign-in
  // survives from one run to the next.
  // A group for assistive tools, named after its page by its owner.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, "web-context",
      guarded ? context.get() : webkit_web_context_get_default(), "settings", settings,
      "user-content-manager", content, "network-session", engine_.network_session(),
      "website-policies", engine_.website_policies(), nullptr));
  engine_.configure(webkit_web_view_get_settings(view), webkit_web_view_get_context(view));
  // The minimum belongs on the view: it is the window's inner area.
  gtk_widget_set_size_request(GTK_WIDGET(view), to_gtk_size(window.min_inner_size.width),
                              to_gtk_size(window.min_inner_size.height));

  if (!application_named_) {
    // The profile's name, for the desktop's notifications and for assistive tools, which
    // announce the application by the program name. The identifier stays wherever the
    // desktop matches it: the application's id (Wayland's app id, the notifications'
    // desktop entry) and the X windows' class; the engine's folders are named by it
    // explicitly. Only the X windows' instance name becomes the profile's name.
    g_set_application_name(window.title.c_str());
    g_set_prgname(window.title.c_str());
    application_named_ = true;
  }
  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_application(gtk_window, application());
  gtk_widget_set_name(GTK_WIDGET(gtk_window), window.label.c_str());
  gtk_window_set_title(gtk_window, window.title.c_str());
  gtk_window_set_default_size(gtk_window, to_gtk_size(window.inner_size.width),
                              to_gtk_size(window.inner_size.height));
  const gtk::BrowserView& owner = gtk::BrowserView::attach({
      .window = gtk_window,
      .view = view,
      .domain = web_view.navigation_domain,
      .https_only = https_only,
      .label = window.label,
      .navigation_handler = std::move(web_view.navigation_handler),
      .guarded_context = std::move(context),
      .transport = &bridge_transport_,
      .form_memory = guarded ? engine_.form_memory() : nullptr,
      .permission_answers = guarded ? engine_.permission_answers() : nullptr,
  });
  hand_outs_.watch(gtk_window);

  // Shown before the first load: starting the engine's content process takes a while, and
  // the window need not wait for it.
  gtk_window_present(gtk_window);
  note_startup_moment("window-presented");
  // The first navigation is the host's own and is decided before anything loads: an
  // address the handler keeps out never reaches the engine, and the window stays empty.
  const std::string first = web_view.content_url.href();
  if (decide_navigation(first, owner.navigation_handler()) == NavigationDecision::proceed) {
    webkit_web_view_load_uri(view, first.c_str());
    note_startup_moment("load-requested");
  }
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return {};
}

std::expected<void, int> GtkHost::open_external(std::string_view address) {
  return hand_outs_.open(address);
}

}  // namespace

std::expected<std::unique_ptr<Host>, HostError> create_host(const PageBridge& bridge,
                                                            const manifest::AppManifest& manifest) {
  // The manifest's identifier names the application, and the host writes it nowhere else.
  const char* application_id = manifest.identifier.c_str();
  if (!g_application_id_is_valid(application_id)) {
    return std::unexpected(HostError{"the manifest's identifier \"" + manifest.identifier +
                                     "\" is not a valid application identifier"});
  }
  // Without arguments GTK names nothing after the program file: the identifier is the
  // program name until the first window gives it the profile's name.
  g_set_prgname(application_id);
  gtk::choose_renderer();
  note_startup_moment("toolkit");
  // Opening the display here, not when the loop starts, makes a missing display a
  // start-up error rather than GTK's own exit.
  if (!gtk_init_check()) return std::unexpected(HostError{"cannot open the display"});
  // The class part of the X windows' WM_CLASS, which the desktop entry's StartupWMClass
  // names; GTK would derive it from the program name, which the first window changes.
  if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_program_class(display, application_id);
  }
  // Non-unique: a second start is an independent instance with its own window.
  GtkApplication* application = gtk_application_new(application_id, G_APPLICATION_NON_UNIQUE);
  if (application == nullptr) return std::unexpected(HostError{"cannot create the application"});
  note_startup_moment("toolkit-ready");
  note_startup_moment("engine");
  gtk::register_local_content_scheme(webkit_web_context_get_default(), manifest);
  note_startup_moment("engine-ready");
  gtk::install_default_window_icon(application, manifest);
  return std::make_unique<GtkHost>(application, bridge, manifest);
}

}  // namespace tessaly::host
