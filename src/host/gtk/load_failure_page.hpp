#pragma once
// The window's own page for a main-frame load that gave nothing to show (no network, the
// service unreachable, an insecure connection, a server error with no page), with a button
// to try again, and the tries the window makes by itself until the service is back. Also
// the thin progress line at the top while a new document is slow to arrive.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/bus_subscription.hpp"
#include "host/load_failure.hpp"

namespace tessaly::host::gtk {

class LoadFailurePage {
 public:
  // `overlay` is the layer over `view` (its parent); the page and the progress line go on
  // it. `window` is titled already: the page names the program with its title. Only loads
  // of the service's `domain` and its subdomains get the page.
  LoadFailurePage(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                  std::string domain);
  ~LoadFailurePage();
  LoadFailurePage(const LoadFailurePage&) = delete;
  LoadFailurePage& operator=(const LoadFailurePage&) = delete;

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView* view, const char* uri,
                                GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer self);
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
  static void on_surface_state(GObject* surface, GParamSpec* spec, gpointer self);
  static void on_try_again(GtkButton* button, gpointer self);
  static gboolean on_retry_due(gpointer self);
  static gboolean on_progress_due(gpointer self);
  static gboolean on_pulse_due(gpointer self);
  static gboolean on_countdown_due(gpointer self);
  static gboolean on_answer_overdue(gpointer self);
  static void on_body(GObject* resource, GAsyncResult* result, gpointer self);
  static void on_system_bus(GObject* source, GAsyncResult* result, gpointer self);
  static void on_sleep(GDBusConnection* bus, const char* sender, const char* path,
                       const char* interface, const char* signal, GVariant* parameters,
                       gpointer self);

  void build_widgets();
  void show_failure(LoadFailure failure, const char* uri);
  void hide_failure();
  void schedule_retry(const LoadFailure& failure);
  void retry_at(RetrySchedule::Clock::time_point when);
  // The line under the explanation: the seconds until the next try, or the try under way.
  void update_countdown();
  void try_again(bool by_user);
  // The service may be back (network, window shown, resume): try at once if allowed.
  void on_hint_of_service();
  void show_progress_later();
  void hide_progress();
  void check_answer_when_committed();
  void watch_surface();
  [[nodiscard]] bool window_on_screen() const;

  GtkWindow* window_;
  std::string domain_;
  GObjectRef<WebKitWebView> view_;
  GObjectRef<GtkOverlay> overlay_;
  GObjectRef<GNetworkMonitor> network_;
  GObjectRef<GCancellable> cancellable_;  // the body read and the system bus connection
  GObjectRef<GDBusConnection> system_bus_;
  BusSubscription sleep_subscription_;
  GObjectRef<GdkSurface> surface_;  // the window's, while watched

  GtkWidget* page_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* text_ = nullptr;
  GtkWidget* countdown_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkWidget* progress_ = nullptr;

  std::string app_name_;
  std::optional<LoadFailure> shown_;  // what the page says, while it shows
  std::string failed_uri_;            // what Try Again and the automatic tries load
  RetrySchedule schedule_;
  LoopSource retry_timer_;
  RetrySchedule::Clock::time_point retry_due_{};  // when retry_timer_ fires
  LoopSource countdown_timer_;
  LoopSource progress_timer_;
  LoopSource pulse_timer_;
  LoopSource answer_timer_;
  bool loading_ = false;
  bool own_try_pending_ = false;
  bool stopping_overdue_ = false;  // the load being stopped took too long to answer  // the next load to start is one of the tries
  int answer_status_ = 0;         // a committed 5xx answer whose body is still to be judged
  bool was_on_screen_ = false;

  SignalConnection load_changed_;
  SignalConnection load_failed_;
  SignalConnection tls_failed_;
  SignalConnection network_changed_;
  SignalConnection window_realized_;
  SignalConnection surface_changed_;
  SignalConnection try_again_clicked_;
};

}  // namespace tessaly::host::gtk
