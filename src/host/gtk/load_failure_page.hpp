#pragma once
// The window's own page for a main-frame load that gave nothing to show (no network, the
// service unreachable, an insecure connection, a server error with no page), with a button
// to try again, and the tries the window makes by itself until the service is back. Also
// the thin progress line at the top while a new document is slow to arrive.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "host/load_failure.hpp"

namespace tessaly::host::gtk {

class LoadFailurePage {
 public:
  // `overlay` is the layer over `view` (its parent); the page and the progress line go on
  // it. Handlers are connected with this object as data and disconnected when it goes,
  // which must be before `window` is gone.
  LoadFailurePage(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay);
  ~LoadFailurePage();
  LoadFailurePage(const LoadFailurePage&) = delete;
  LoadFailurePage& operator=(const LoadFailurePage&) = delete;

  // Until the view's owner holds it: the page lives as long as `window` and goes with it.
  static void attach(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                                 GError* error, gpointer self);
  static gboolean on_tls_failed(WebKitWebView* view, const char* uri,
                                GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer self);
  static void on_progress(GObject* view, GParamSpec* spec, gpointer self);
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);
  static void on_window_mapped(GObject* window, GParamSpec* spec, gpointer self);
  static void on_surface_state(GObject* surface, GParamSpec* spec, gpointer self);
  static void on_try_again(GtkButton* button, gpointer self);
  static gboolean on_retry_due(gpointer self);
  static gboolean on_progress_due(gpointer self);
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
  void try_again(bool by_user);
  // The service may be back (network, window shown, resume): try at once if allowed.
  void on_hint_of_service();
  void show_progress_later();
  void hide_progress();
  void check_answer_when_committed();
  void watch_surface();
  [[nodiscard]] bool window_on_screen() const;

  GtkWindow* window_;
  WebKitWebView* view_;    // a reference is held
  GtkOverlay* overlay_;    // a reference is held
  GNetworkMonitor* network_ = nullptr;
  GCancellable* cancellable_ = nullptr;  // the body read and the system bus connection
  GDBusConnection* system_bus_ = nullptr;
  guint sleep_subscription_ = 0;
  GdkSurface* surface_ = nullptr;  // a reference is held while watched
  gulong view_handlers_[5] = {};
  gulong network_handler_ = 0;
  gulong window_handler_ = 0;
  gulong surface_handler_ = 0;
  gulong window_destroy_handler_ = 0;

  GtkWidget* page_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* text_ = nullptr;
  GtkWidget* button_ = nullptr;
  GtkWidget* progress_ = nullptr;

  std::string app_name_;
  std::optional<LoadFailure> shown_;  // what the page says, while it shows
  std::string failed_uri_;            // what Try Again and the automatic tries load
  RetrySchedule schedule_;
  guint retry_timer_ = 0;
  guint progress_timer_ = 0;
  guint answer_timer_ = 0;
  bool loading_ = false;
  bool own_try_pending_ = false;
  bool stopping_overdue_ = false;  // the load being stopped took too long to answer  // the next load to start is one of the tries
  int answer_status_ = 0;         // a committed 5xx answer whose body is still to be judged
  bool was_on_screen_ = false;
};

}  // namespace tessaly::host::gtk
