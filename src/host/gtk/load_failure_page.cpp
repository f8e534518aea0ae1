#include "host/gtk/load_failure_page.hpp"
#include "host/gtk/window_notices.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly::host::gtk {
namespace {

using Clock = RetrySchedule::Clock;

// A document that has not painted after this long shows the progress line; a fast one
// never does.
constexpr guint progress_delay_ms = 500;
// Until its first bytes arrive the engine's estimate of a load stands still, so the line
// moves by time instead, as a sign that the window is still waiting.
constexpr guint progress_pulse_ms = 100;
constexpr double progress_pulse_step = 0.04;
// The engine waits for an answer without end; a service that has said nothing for this
// long is taken as unreachable, so the window says so and its tries carry on.
constexpr guint answer_timeout_s = 30;

constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* logind_path = "/org/freedesktop/login1";
constexpr const char* logind_manager = "org.freedesktop.login1.Manager";

// The host named on the page, read by the same parser that decides navigations.
std::string host_of(const char* uri) { return uri != nullptr ? host_to_show(uri) : ""; }

bool is_web_address(const char* uri) {
  return uri != nullptr && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

unsigned certificate_problems(GTlsCertificateFlags flags) {
  constexpr std::array<std::pair<GTlsCertificateFlags, unsigned>, 7> translation{{
      {G_TLS_CERTIFICATE_UNKNOWN_CA, certificate_problem::unknown_authority},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, certificate_problem::wrong_host},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, certificate_problem::not_yet_valid},
      {G_TLS_CERTIFICATE_EXPIRED, certificate_problem::expired},
      {G_TLS_CERTIFICATE_REVOKED, certificate_problem::revoked},
      {G_TLS_CERTIFICATE_INSECURE, certificate_problem::weak},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, certificate_problem::other},
  }};
  unsigned problems = 0;
  for (const auto& [flag, problem] : translation) {
    if ((flags & flag) != 0) problems |= problem;
  }
  // A flag this table does not know still makes the certificate unacceptable.
  return problems != 0 || flags == 0 ? problems : certificate_problem::other;
}

const char* icon_for(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::offline:
      return "network-offline-symbolic";
    case LoadFailureKind::unreachable:
      return "network-error-symbolic";
    case LoadFailureKind::insecure:
      return "channel-insecure-symbolic";
    case LoadFailureKind::server_error:
      return "computer-fail-symbolic";
  }
  return "dialog-warning-symbolic";
}

// "Trying again in 30 seconds", for `seconds` left.
std::string countdown_text(long long seconds) {
  if (seconds <= 0) return "Trying again now…";
  return "Trying again in " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

guint milliseconds_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  return left.count() > 0 ? static_cast<guint>(left.count()) : 0;
}

}  // namespace

LoadFailurePage::LoadFailurePage(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                                 std::string domain)
    : window_(window),
      domain_(std::move(domain)),
      view_(GObjectRef<WebKitWebView>::retain(view)),
      overlay_(GObjectRef<GtkOverlay>::retain(overlay)),
      network_(GObjectRef<GNetworkMonitor>::retain(g_network_monitor_get_default())),
      cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  const char* title = gtk_window_get_title(window);
  app_name_ = title != nullptr && *title != '\0' ? title : "The app";
  build_widgets();

  load_changed_ = SignalConnection(view, "load-changed", G_CALLBACK(on_load_changed), this);
  load_failed_ = SignalConnection(view, "load-failed", G_CALLBACK(on_load_failed), this);
  tls_failed_ =
      SignalConnection(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
  network_changed_ = SignalConnection(network_.get(), "network-changed",
                                      G_CALLBACK(on_network_changed), this);
  // The window's surface exists once it is realized; shown again after being hidden or
  // minimized is read from it.
  window_realized_ = SignalConnection(window_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                        static_cast<LoadFailurePage*>(self)->watch_surface();
                                      }),
                                      this);
  if (gtk_widget_get_realized(GTK_WIDGET(window_))) watch_surface();
  // Waking from suspend is announced on the system bus, where there is one. A connection
  // of our own: the shared one ends the whole program when the bus goes away.
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (address != nullptr) {
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(), on_system_bus, this);
  }
}

LoadFailurePage::~LoadFailurePage() {
  g_cancellable_cancel(cancellable_.get());
  sleep_subscription_.reset();
  if (system_bus_) g_dbus_connection_close(system_bus_.get(), nullptr, nullptr, nullptr);
  try_again_clicked_.disconnect();
  gtk_overlay_remove_overlay(overlay_.get(), progress_);
  gtk_overlay_remove_overlay(overlay_.get(), page_);
}

void LoadFailurePage::build_widgets() {
  // The window's crash message is the model: opaque over the whole view, a title, a line
  // of explanation and one button in the middle.
  page_ = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL,
                                  "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
  gtk_widget_add_css_class(page_, "background");
  GtkWidget* centre = make_message_column();
  // The icon only repeats the title's words.
  GtkWidget* icon = GTK_WIDGET(
      g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 64);
  gtk_widget_add_css_class(icon, "dim-label");
  gtk_widget_set_name(icon, "failure-icon");
  gtk_widget_set_margin_bottom(icon, 12);
  title_ = make_label("title-2");
  // Full strength: the toolkit's dimmed text is too faint to read on the plain background.
  text_ = make_label(nullptr);
  countdown_ = make_label(nullptr);
  gtk_widget_set_name(countdown_, "retry-countdown");
  // The words are a label of the button's own: with the button's label property the
  // toolkit (4.8) names the button twice over, once with the mnemonic's underscore.
  button_ = gtk_button_new();
  GtkWidget* button_text = gtk_label_new_with_mnemonic("_Try Again");
  gtk_label_set_mnemonic_widget(GTK_LABEL(button_text), button_);
  gtk_button_set_child(GTK_BUTTON(button_), button_text);
  gtk_widget_set_halign(button_, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button_, "suggested-action");
  gtk_widget_add_css_class(button_, "pill");
  gtk_widget_set_margin_top(button_, 12);
  try_again_clicked_ = SignalConnection(button_, "clicked", G_CALLBACK(on_try_again), this);
  gtk_box_append(GTK_BOX(centre), icon);
  gtk_box_append(GTK_BOX(centre), title_);
  gtk_box_append(GTK_BOX(centre), text_);
  gtk_box_append(GTK_BOX(centre), countdown_);
  gtk_box_append(GTK_BOX(centre), button_);
  gtk_box_append(GTK_BOX(page_), centre);
  gtk_widget_set_visible(page_, FALSE);

  // A thin line along the top edge, over the page and over the failure page alike.
  progress_ = gtk_progress_bar_new();
  gtk_widget_set_valign(progress_, GTK_ALIGN_START);
  gtk_widget_set_hexpand(progress_, TRUE);
  gtk_widget_set_can_target(progress_, FALSE);
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(progress_), progress_pulse_step);
  gtk_accessible_update_property(GTK_ACCESSIBLE(progress_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Loading", -1);
  gtk_widget_set_visible(progress_, FALSE);

  gtk_overlay_add_overlay(overlay_.get(), page_);
  gtk_overlay_add_overlay(overlay_.get(), progress_);
}

void LoadFailurePage::show_failure(LoadFailure failure, const char* uri) {
  failed_uri_ = uri;
  const FailureMessage message = describe(failure, app_name_);
  gtk_label_set_text(GTK_LABEL(title_), message.title.c_str());
  gtk_label_set_text(GTK_LABEL(text_), message.text.c_str());
  GtkWidget* icon = gtk_widget_get_prev_sibling(title_);
  gtk_image_set_from_icon_name(GTK_IMAGE(icon), icon_for(failure.kind));
  gtk_accessible_update_property(GTK_ACCESSIBLE(page_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 message.title.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 message.text.c_str(), -1);
  const bool was_shown = gtk_widget_get_visible(page_);
  gtk_widget_set_visible(page_, TRUE);
  if (!was_shown) gtk_widget_grab_focus(button_);
  shown_ = std::move(failure);
  schedule_retry(*shown_);
}

void LoadFailurePage::hide_failure() {
  retry_timer_.reset();
  schedule_.restart();
  if (!shown_) return;
  shown_.reset();
  update_countdown();
  const bool had_focus = gtk_widget_has_focus(button_);
  gtk_widget_set_visible(page_, FALSE);
  if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void LoadFailurePage::schedule_retry(const LoadFailure& failure) {
  retry_at(schedule_.on_failure(failure.kind, Clock::now()));
}

void LoadFailurePage::retry_at(Clock::time_point when) {
  retry_timer_.reset();
  retry_due_ = when;
  retry_timer_ = LoopSource(g_timeout_add(milliseconds_until(when), on_retry_due, this));
  update_countdown();
}

void LoadFailurePage::update_countdown() {
  countdown_timer_.reset();
  if (!shown_) {
    gtk_widget_set_visible(countdown_, FALSE);
    return;
  }
  if (!retry_timer_) {
    // A try is on its way (or the user went elsewhere): no time to count down to.
    const bool trying = loading_ || own_try_pending_;
    gtk_label_set_text(GTK_LABEL(countdown_), trying ? countdown_text(0).c_str() : "");
    gtk_widget_set_visible(countdown_, trying);
    return;
  }
  // Whole seconds left, rounded up, so that "1 second" is the last figure before the try;
  // the label changes again the moment that figure does.
  const guint left_ms = milliseconds_until(retry_due_);
  const guint seconds = (left_ms + 999) / 1000;
  gtk_label_set_text(GTK_LABEL(countdown_), countdown_text(seconds).c_str());
  gtk_widget_set_visible(countdown_, TRUE);
  if (seconds > 1) {
    countdown_timer_ =
        LoopSource(g_timeout_add(left_ms - (seconds - 1) * 1000, on_countdown_due, this));
  }
}

gboolean LoadFailurePage::on_countdown_due(gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  page.countdown_timer_.ended();
  page.update_countdown();
  return G_SOURCE_REMOVE;
}

void LoadFailurePage::try_again(bool by_user) {
  if (failed_uri_.empty()) return;
  retry_timer_.reset();
  if (by_user) schedule_.restart();
  schedule_.on_try(Clock::now());
  // An ordinary navigation: the navigation policy and the guard decide it like any other.
  own_try_pending_ = true;
  webkit_web_view_load_uri(view_.get(), failed_uri_.c_str());
  update_countdown();
}

void LoadFailurePage::on_hint_of_service() {
  if (!shown_) return;
  if (schedule_.may_try_early(Clock::now())) {
    try_again(false);
    return;
  }
  // Too soon after the last try: the next one is brought forward to when the gap allows.
  const Clock::time_point soonest = schedule_.earliest_early_try();
  if (!retry_timer_ || soonest < retry_due_) retry_at(soonest);
}

void LoadFailurePage::show_progress_later() {
  if (!progress_timer_ && !gtk_widget_get_visible(progress_)) {
    progress_timer_ = LoopSource(g_timeout_add(progress_delay_ms, on_progress_due, this));
  }
}

void LoadFailurePage::hide_progress() {
  progress_timer_.reset();
  pulse_timer_.reset();
  gtk_widget_set_visible(progress_, FALSE);
}

void LoadFailurePage::check_answer_when_committed() {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view_.get());
  WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource)
                                                    : nullptr;
  const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
  if (status < 500 || status > 599) {
    hide_failure();
    return;
  }
  // A server error: whether it has a page to show is known once its body is all there.
  // A declared length of 0 says so at once, and the failure page need not wait for it.
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* length = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Length")
                                          : nullptr;
  const char* uri = webkit_uri_response_get_uri(response);
  if (length != nullptr && std::string_view(length) == "0") {
    if (auto failure = classify_answer(static_cast<int>(status), true, host_of(uri))) {
      show_failure(std::move(*failure), uri);
      return;
    }
  }
  answer_status_ = static_cast<int>(status);
}

void LoadFailurePage::watch_surface() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
  if (surface == surface_.get() || surface == nullptr) return;
  surface_changed_.disconnect();
  surface_ = GObjectRef<GdkSurface>::retain(surface);
  surface_changed_ = SignalConnection(surface, "notify", G_CALLBACK(on_surface_state), this);
  was_on_screen_ = window_on_screen();
}

bool LoadFailurePage::window_on_screen() const {
  GdkSurface* surface = surface_.get();
  if (surface == nullptr || !gdk_surface_get_mapped(surface)) return false;
  return !GDK_IS_TOPLEVEL(surface) ||
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) == 0;
}

void LoadFailurePage::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                      gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      page.loading_ = true;
      page.answer_status_ = 0;
      // Anything but the page's own try is the user (or the service's page) going
      // elsewhere: the automatic tries stop, and start afresh should that fail too.
      if (!std::exchange(page.own_try_pending_, false)) {
        page.retry_timer_.reset();
        page.schedule_.restart();
      }
      page.update_countdown();
      page.show_progress_later();
      page.answer_timer_ =
          LoopSource(g_timeout_add_seconds(answer_timeout_s, on_answer_overdue, self));
      return;
    case WEBKIT_LOAD_REDIRECTED:
      return;
    case WEBKIT_LOAD_COMMITTED:
      page.answer_timer_.reset();
      // The engine gives no signal for a document's first paint; it paints right after the
      // commit, so this is when the line goes.
      page.hide_progress();
      page.check_answer_when_committed();
      return;
    case WEBKIT_LOAD_FINISHED:
      page.answer_timer_.reset();
      page.stopping_overdue_ = false;
      page.loading_ = false;
      page.hide_progress();
      if (page.answer_status_ != 0) {
        if (WebKitWebResource* resource = webkit_web_view_get_main_resource(page.view_.get())) {
          webkit_web_resource_get_data(resource, page.cancellable_.get(), on_body, self);
        }
      }
      return;
  }
}

void LoadFailurePage::on_body(GObject* resource, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  gsize length = 0;
  g_autofree guchar* data =
      webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &length, &error);
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return;  // the page may be gone
  }
  auto& page = *static_cast<LoadFailurePage*>(self);
  // No data at all is an empty body too: the window would stay blank.
  const bool empty =
      data == nullptr || body_is_empty({reinterpret_cast<const char*>(data), length});
  const int status = std::exchange(page.answer_status_, 0);
  if (status == 0 || page.loading_) return;  // another load has begun meanwhile
  WebKitURIResponse* response =
      webkit_web_resource_get_response(WEBKIT_WEB_RESOURCE(resource));
  const char* uri = response != nullptr ? webkit_uri_response_get_uri(response)
                                        : webkit_web_resource_get_uri(WEBKIT_WEB_RESOURCE(resource));
  if (auto failure = classify_answer(status, empty, host_of(uri))) {
    page.show_failure(std::move(*failure), uri);
  } else {
    page.hide_failure();  // the service's own page for its error
  }
}

gboolean LoadFailurePage::on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                         const char* uri, GError* error, gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  if (std::exchange(page.stopping_overdue_, false)) return TRUE;  // the page says so already
  if (uri == nullptr || error == nullptr || !is_service_load(uri, page.domain_)) return FALSE;
  std::string host = host_of(uri);
  auto failure =
      classify_load_error(g_quark_to_string(error->domain), error->code, std::move(host),
                          g_network_monitor_get_network_available(page.network_.get()) != FALSE);
  if (!failure) return FALSE;  // stopped on purpose: the engine's way
  page.show_failure(std::move(*failure), uri);
  return TRUE;
}

gboolean LoadFailurePage::on_tls_failed(WebKitWebView* /*view*/, const char* uri,
                                        GTlsCertificate* /*certificate*/,
                                        GTlsCertificateFlags errors, gpointer self) {
  // Never passed through: no exception is stored and the page offers no way past it. Not
  // the service's (a page's own navigation, say): the engine's way, which is no way past.
  auto& page = *static_cast<LoadFailurePage*>(self);
  if (uri == nullptr || !is_service_load(uri, page.domain_)) return FALSE;
  std::string host = host_of(uri);
  page.show_failure({.kind = LoadFailureKind::insecure,
                     .host = std::move(host),
                     .certificate_problems = certificate_problems(errors)},
                    uri);
  return TRUE;
}

gboolean LoadFailurePage::on_progress_due(gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  page.progress_timer_.ended();
  if (page.loading_) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(page.progress_));
    gtk_widget_set_visible(page.progress_, TRUE);
    page.pulse_timer_ = LoopSource(g_timeout_add(progress_pulse_ms, on_pulse_due, self));
  }
  return G_SOURCE_REMOVE;
}

gboolean LoadFailurePage::on_pulse_due(gpointer self) {
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(static_cast<LoadFailurePage*>(self)->progress_));
  return G_SOURCE_CONTINUE;
}

gboolean LoadFailurePage::on_answer_overdue(gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  page.answer_timer_.ended();
  const char* uri = webkit_web_view_get_uri(page.view_.get());
  if (is_web_address(uri)) {
    const std::string address = uri;
    page.show_failure({.kind = LoadFailureKind::unreachable,
                       .host = host_of(address.c_str()),
                       .reason = UnreachableReason::timed_out},
                      address.c_str());
  }
  // Stopped, the load ends as cancelled; the engine must not show that over the page.
  page.stopping_overdue_ = true;
  webkit_web_view_stop_loading(page.view_.get());
  return G_SOURCE_REMOVE;
}

gboolean LoadFailurePage::on_retry_due(gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  page.retry_timer_.ended();
  if (page.shown_) page.try_again(false);
  return G_SOURCE_REMOVE;
}

void LoadFailurePage::on_try_again(GtkButton* /*button*/, gpointer self) {
  static_cast<LoadFailurePage*>(self)->try_again(true);
}

void LoadFailurePage::on_network_changed(GNetworkMonitor* /*monitor*/, gboolean available,
                                         gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  if (!page.shown_) return;
  if (available) {
    page.on_hint_of_service();
    return;
  }
  // The service is not the trouble any more: say so, and keep the tries as they are.
  if (page.shown_->kind == LoadFailureKind::unreachable) {
    const FailureMessage message =
        describe({.kind = LoadFailureKind::offline, .host = page.shown_->host}, page.app_name_);
    page.shown_->kind = LoadFailureKind::offline;
    gtk_label_set_text(GTK_LABEL(page.title_), message.title.c_str());
    gtk_label_set_text(GTK_LABEL(page.text_), message.text.c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(gtk_widget_get_prev_sibling(page.title_)),
                                 icon_for(LoadFailureKind::offline));
    gtk_accessible_update_property(GTK_ACCESSIBLE(page.page_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   message.title.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   message.text.c_str(), -1);
  }
}

void LoadFailurePage::on_surface_state(GObject* /*surface*/, GParamSpec* spec, gpointer self) {
  auto& page = *static_cast<LoadFailurePage*>(self);
  const std::string_view name = g_param_spec_get_name(spec);
  if (name != "mapped" && name != "state") return;
  const bool on_screen = page.window_on_screen();
  if (on_screen && !page.was_on_screen_) page.on_hint_of_service();
  page.was_on_screen_ = on_screen;
}

void LoadFailurePage::on_system_bus(GObject* /*source*/, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
  if (bus == nullptr) {
    // No system bus (or this page is gone): no word of resumes, nothing else changes.
    return;
  }
  auto& page = *static_cast<LoadFailurePage*>(self);
  page.system_bus_ = GObjectRef<GDBusConnection>::adopt(bus);
  page.sleep_subscription_ = BusSubscription(bus, logind_name, logind_manager, "PrepareForSleep",
                                             logind_path, nullptr, on_sleep, self);
}

void LoadFailurePage::on_sleep(GDBusConnection* /*bus*/, const char* /*sender*/,
                               const char* /*path*/, const char* /*interface*/,
                               const char* /*signal*/, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) static_cast<LoadFailurePage*>(self)->on_hint_of_service();
}

}  // namespace tessaly::host::gtk
