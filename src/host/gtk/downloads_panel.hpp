#pragma once
// The downloads of one window, in a panel over the top right corner of its web view: one
// row per download of this run, newest first, with its progress, Cancel, Open, Show in
// Folder, Retry and Remove. It opens by itself when a download starts; Ctrl+J opens and
// closes it; while it is closed a button with the number of running downloads stays in
// the corner. The context menu's download items ask where to save, and an outside
// address in them goes to the desktop as a click on it would.
//
// Nothing of it is kept on disk: the rows are for this run. When the panel goes (the
// window closes) its running downloads are cancelled and their files removed.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/navigation.hpp"

namespace tessaly::host::gtk {

class DownloadsPanel {
 public:
  // `navigation_handler` (which may be empty) decides what the context menu's download
  // items do with an address, as it does for a click on a link; it, the view and the
  // overlay outlive the panel. `domain` and `https_only`: the service (url::is_service_origin).
  DownloadsPanel(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                 std::string domain, bool https_only,
                 const NavigationHandler* navigation_handler);
  ~DownloadsPanel();
  DownloadsPanel(const DownloadsPanel&) = delete;
  DownloadsPanel& operator=(const DownloadsPanel&) = delete;

  // Takes over a download that `view`'s page started: where it goes, whether it may start
  // at all, its row and its end.
  void track(WebKitDownload* download);

  void set_open(bool open, bool take_focus);
  [[nodiscard]] bool is_open() const;

  struct Entry;

 private:
  void build();
  void start_download(const std::string& address, bool ask_where, Entry* retry_of);
  void update_badge();
  void remove_entry(Entry* entry);
  void recent_navigation(WebKitNavigationAction* action);
  [[nodiscard]] bool user_asked_for(const std::string& address) const;

  static gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint keycode,
                         GdkModifierType state, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_save_as(GSimpleAction* action, GVariant* address, gpointer self);
  static gboolean on_policy_emission(GSignalInvocationHint* hint, guint count,
                                     const GValue* values, gpointer self);

  friend struct Entry;

  GtkWindow* window_;
  WebKitWebView* view_;
  GtkOverlay* overlay_;
  std::string domain_;
  bool https_only_;
  const NavigationHandler* navigation_handler_;

  GtkWidget* panel_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* badge_ = nullptr;
  GtkWidget* badge_label_ = nullptr;
  GtkWidget* close_button_ = nullptr;
  GtkEventController* keys_ = nullptr;
  GSimpleAction* save_as_ = nullptr;
  guint policy_signal_ = 0;
  gulong policy_hook_ = 0;

  std::vector<std::unique_ptr<Entry>> entries_;
  // The next download of this address was asked for by the user (a menu item, Retry),
  // and whether to ask where to save it, or which row it retries.
  struct Asked {
    std::string address;
    bool ask_where = false;
    Entry* retry_of = nullptr;
  };
  std::vector<Asked> asked_;
  // Addresses of the view's recent navigations that followed a user action in their frame.
  struct Gesture {
    std::string address;
    std::int64_t when = 0;  // g_get_monotonic_time()
  };
  std::vector<Gesture> gestures_;
};

}  // namespace tessaly::host::gtk
