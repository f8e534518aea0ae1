// The host on GTK 4 and WebKitGTK 6.0: a GtkApplication runs the GLib main loop on
// the main thread, and each window holds one WebKitWebView as its only child.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/gtk/bridge_transport.hpp"
#include "host/gtk/engine_setup.hpp"
#include "host/gtk/extension/guard_protocol.hpp"
#include "host/gtk/file_drops.hpp"
#include "host/gtk/program_files.hpp"
#include "host/gtk/view_services.hpp"
#include "host/host.hpp"
#include "host/navigation.hpp"
#include "host/page_bridge.hpp"
#include "host/startup_moments.hpp"
#include "manifest/app_manifest.hpp"
#include "host/gtk/local_content_scheme.hpp"
#include "host/gtk/window_icon.hpp"

namespace tessaly::host {
namespace {

constexpr const char* application_id = "com.orvanta.tessaly.desktop";

// GTK's sizes are logical pixels already; it applies the display's scale itself.
int to_gtk_size(double logical_pixels) { return static_cast<int>(std::lround(logical_pixels)); }

// What one web view's signal handlers need. Owned by the view's "decide-policy"
// connection and deleted when that connection goes, with the view.
struct WebViewHooks {
  NavigationHandler navigation_handler;
  // The view's own engine context when it is guarded, with the handler for its content
  // processes' messages; a reference is held until the hooks go.
  WebKitWebContext* context = nullptr;
  gulong message_handler = 0;

  WebViewHooks() = default;
  WebViewHooks(const WebViewHooks&) = delete;
  WebViewHooks& operator=(const WebViewHooks&) = delete;
  ~WebViewHooks() {
    if (context == nullptr) return;
    g_signal_handler_disconnect(context, message_handler);
    g_object_unref(context);
  }
};

void delete_web_view_hooks(gpointer hooks, GClosure* /*closure*/) {
  delete static_cast<WebViewHooks*>(hooks);
}

// WebKit turns a middle click, and a Ctrl- or Shift-click, on a link into a navigation of
// the view itself. Such clicks ask for another window, which the program never opens, so
// they do nothing at all, whatever the link points to. A middle click fires no click event,
// so no script in the page ever sees it; the host's click handler in the page cancels the
// other two for web, mail and telephone links only.
bool asks_for_another_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  constexpr guint middle_button = 2;
  constexpr guint new_window_keys = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
  return webkit_navigation_action_get_mouse_button(action) == middle_button ||
         (webkit_navigation_action_get_modifiers(action) & new_window_keys) != 0;
}

// Web addresses are left to the navigation guard in the content process, which alone can
// tell the main frame's requests from the child frames'. Every other scheme never makes a
// request the guard could stop (the engine shows its error page in place of the page), so
// the handler decides it here, for whichever frame asked.
NavigationDecision decide_in_program(std::string_view target, const NavigationHandler& handler) {
  const auto parsed = url::parse(target);
  if (!parsed) return NavigationDecision::proceed;
  const std::string& scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https") return NavigationDecision::proceed;
  return handler(*parsed) ? NavigationDecision::proceed : NavigationDecision::cancel;
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      const auto& hooks = *static_cast<const WebViewHooks*>(user_data);
      if (!hooks.navigation_handler) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (asks_for_another_window(action) ||
          decide_in_program(target != nullptr ? target : "", hooks.navigation_handler) ==
              NavigationDecision::cancel) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The program opens no second window: the request is dropped, its address neither
      // loaded nor handed out.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      break;
  }
  return FALSE;  // the engine's default
}

// window.open() and the like ask for a view to load into; none is supplied, so nothing
// opens and the page's call returns null.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/,
                     gpointer /*user_data*/) {
  return nullptr;
}

// The guard asks for the address of a main-frame navigation it stopped. A content
// process can only ask: the address is parsed and decided here again, from itself alone,
// and the handler hands it out only if it would have done so for a navigation.
gboolean on_user_message(WebKitWebContext* /*context*/, WebKitUserMessage* message,
                         gpointer user_data) {
  if (g_strcmp0(webkit_user_message_get_name(message), webkit::outside_navigation_message) != 0) {
    return FALSE;
  }
  const auto& hooks = *static_cast<const WebViewHooks*>(user_data);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    (void)decide_navigation(g_variant_get_string(parameters, nullptr), hooks.navigation_handler);
  }
  return TRUE;
}

// An engine context of the view's own whose content processes load the navigation
// guard, told the domain the view keeps.
std::expected<WebKitWebContext*, HostError> guarded_context(const std::string& domain) {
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
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_web_process_extensions_directory(context, directory->c_str());
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_new(webkit::guard_data_type, domain.c_str()));
  return context;
}

// Settings of a guarded view. The engine opens a connection to a link's host as soon as
// the link is clicked, in parallel with the navigation decision; an outside host would
// see it even when the navigation is refused.
WebKitSettings* guarded_settings() {
  WebKitSettings* settings = webkit_settings_new();
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "LinkPreconnect") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
  return settings;
}

class GtkHost final : public Host {
 public:
  GtkHost(GtkApplication* application, const PageBridge& bridge,
          const manifest::AppManifest& manifest)
      : application_(application),
        bridge_(&bridge),
        manifest_(&manifest),
        engine_(manifest.identifier),
        bridge_transport_(bridge.key(), manifest.permissions) {
    activate_handler_ = g_signal_connect_data(application_, "activate", G_CALLBACK(on_activate),
                                              this, nullptr, G_CONNECT_DEFAULT);
  }

  ~GtkHost() override {
    g_signal_handler_disconnect(application_, activate_handler_);
    // Windows still open when quit() stopped the loop go while the toolkit is still up.
    GList* windows = g_list_copy(gtk_application_get_windows(application_));
    for (GList* item = windows; item != nullptr; item = item->next) {
      gtk_window_destroy(GTK_WINDOW(item->data));
    }
    g_list_free(windows);
    g_object_unref(application_);
  }

  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  int run(ReadyHandler on_ready) override {
    on_ready_ = std::move(on_ready);
    // No arguments: the program takes no notice of its command line, and GTK must not
    // act on it either.
    return g_application_run(G_APPLICATION(application_), 0, nullptr);
  }

  std::expected<void, HostError> create_window(WindowDescription window,
                                               WebViewDescription web_view) override;

  void quit() override { g_application_quit(G_APPLICATION(application_)); }

  std::expected<void, int> open_external(std::string_view address) override;

 private:
  // "activate" is the first thing the application emits once its loop is set up; with a
  // non-unique application it comes exactly once.
  static void on_activate(GApplication* /*application*/, gpointer self) {
    auto& host = *static_cast<GtkHost*>(self);
    if (!host.on_ready_) return;
    note_startup_moment("loop");
    auto on_ready = std::exchange(host.on_ready_, nullptr);
    on_ready(host);
  }

  GtkApplication* application_;
  const PageBridge* bridge_;  // carried for the pages; outlives the host
  const manifest::AppManifest* manifest_;  // the local content it serves; outlives the host
  gulong activate_handler_ = 0;
  bool application_named_ = false;
  ReadyHandler on_ready_;
  gtk::Engine engine_;  // the profile and settings every view shares, named by the identifier
  gtk::BridgeTransport bridge_transport_;  // answers the bridge calls of every view's pages
};

std::expected<void, HostError> GtkHost::create_window(WindowDescription window,
                                                      WebViewDescription web_view) {
  if (auto profile = engine_.open_profile(); !profile) return std::unexpected(profile.error());
  auto hooks = std::make_unique<WebViewHooks>();
  hooks->navigation_handler = std::move(web_view.navigation_handler);
  const bool guarded = static_cast<bool>(hooks->navigation_handler);
  if (guarded) {
    auto context = guarded_context(web_view.navigation_domain);
    if (!context) return std::unexpected(std::move(context.error()));
    hooks->context = *context;
    gtk::register_local_content_scheme(hooks->context, *manifest_);
    hooks->message_handler =
        g_signal_connect_data(hooks->context, "user-message-received",
                              G_CALLBACK(on_user_message), hooks.get(), nullptr, G_CONNECT_DEFAULT);
  }

  // Scripts first, then the view with its policy handler, then the first load, so the
  // first document and the first navigation already see both.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge_transport_.add_scripts(content);  // the bridge's scripts come before the view's own
  for (const DocumentStartScript& script : web_view.document_start_scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  WebKitSettings* settings = guarded ? guarded_settings() : webkit_settings_new();
  // The profile's network session keeps its data on disk, so the service's sign-in
  // survives from one run to the next.
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context",
      guarded ? hooks->context : webkit_web_context_get_default(), "settings", settings,
      "user-content-manager", content, "network-session", engine_.network_session(),
      "website-policies", engine_.website_policies(), nullptr));
  engine_.configure(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                    webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)));
  g_object_unref(settings);
  g_object_unref(content);
  WebViewHooks& view_hooks = *hooks;
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), hooks.release(),
                        delete_web_view_hooks, G_CONNECT_DEFAULT);
  g_signal_connect_data(view, "create", G_CALLBACK(on_create), nullptr, nullptr,
                        G_CONNECT_DEFAULT);
  bridge_transport_.attach(WEBKIT_WEB_VIEW(view), window.label);
  // The minimum belongs on the view: it is the window's inner area.
  gtk_widget_set_size_request(view, to_gtk_size(window.min_inner_size.width),
                              to_gtk_size(window.min_inner_size.height));

  // The desktop and screen readers name the program as its main window is titled, by the
  // profile's name; without it they would read out the identifier.
  if (!application_named_) {
    g_set_application_name(window.title.c_str());
    application_named_ = true;
  }
  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_application(gtk_window, application_);
  gtk_widget_set_name(GTK_WIDGET(gtk_window), window.label.c_str());
  gtk_window_set_title(gtk_window, window.title.c_str());
  gtk_window_set_default_size(gtk_window, to_gtk_size(window.inner_size.width),
                              to_gtk_size(window.inner_size.height));
  gtk_window_set_child(gtk_window, gtk::attach_view_services(gtk_window, WEBKIT_WEB_VIEW(view),
                                                           web_view.navigation_domain));
  gtk::attach_file_drops(gtk_window, WEBKIT_WEB_VIEW(view), bridge_transport_);
  gtk::close_view_on_request(gtk_window, WEBKIT_WEB_VIEW(view));

  // Shown before the first load: starting the engine's content process takes a while, and
  // the window need not wait for it.
  gtk_window_present(gtk_window);
  // The first navigation is the host's own and is decided before anything loads: an
  // address the handler keeps out never reaches the engine, and the window stays empty.
  const std::string first = web_view.content_url.href();
  if (decide_navigation(first, view_hooks.navigation_handler) == NavigationDecision::proceed) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), first.c_str());
  }
  gtk_widget_grab_focus(view);
  return {};
}

std::expected<void, int> GtkHost::open_external(std::string_view address) {
  const auto checked = address_for_default_handler(address);
  if (!checked) return std::unexpected(static_cast<int>(G_IO_ERROR_NOT_SUPPORTED));
  // The desktop's launch context lets the handler's window come to the front. GIO runs
  // the handler from its desktop entry with the address as one argument, without a shell.
  GdkDisplay* display = gdk_display_get_default();
  GdkAppLaunchContext* launch =
      display != nullptr ? gdk_display_get_app_launch_context(display) : nullptr;
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(
      checked->c_str(), launch != nullptr ? G_APP_LAUNCH_CONTEXT(launch) : nullptr, &error);
  if (launch != nullptr) g_object_unref(launch);
  if (launched) return {};
  const int code = error != nullptr ? error->code : static_cast<int>(G_IO_ERROR_FAILED);
  g_clear_error(&error);
  return std::unexpected(code);
}

}  // namespace

std::expected<std::unique_ptr<Host>, HostError> create_host(const PageBridge& bridge,
                                                            const manifest::AppManifest& manifest) {
  // Without arguments GTK names nothing after the program file; the identifier names the
  // windows' class and the engine's default folders instead.
  g_set_prgname(application_id);
  gtk::choose_renderer();
  note_startup_moment("toolkit");
  // Opening the display here, not when the loop starts, makes a missing display a
  // start-up error rather than GTK's own exit.
  if (!gtk_init_check()) return std::unexpected(HostError{"cannot open the display"});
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
