#pragma once
// The downloads of one window: which downloads its page may start, one row per download of
// this run in the list over the view's top right corner (newest first, with progress,
// Cancel, Open, Show in Folder, Retry and Remove), and the context menu's download items,
// which ask where to save and hand an outside address to the desktop as a click on it
// would. The list opens by itself when a download starts; Ctrl+J opens and closes it;
// while it is closed a button with the number of running downloads stays in the corner.
//
// Nothing of it is kept on disk: the rows are for this run. When the panel goes (the
// window closes) its running downloads are cancelled and their files removed.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>
#include <vector>

#include "host/download_gate.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/downloads_list.hpp"
#include "host/gtk/downloads_transfer.hpp"
#include "host/navigation.hpp"

namespace tessaly::host::gtk {

// The view's navigations that followed a user action in their frame, for the downloads
// they start. Built before the view's navigation handler, which ends the emission.
class DownloadGestures {
 public:
  explicit DownloadGestures(WebKitWebView* view);
  DownloadGestures(const DownloadGestures&) = delete;
  DownloadGestures& operator=(const DownloadGestures&) = delete;

  [[nodiscard]] DownloadGate& gate() { return gate_; }

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  DownloadGate gate_;
  SignalConnection decide_policy_;
};

class DownloadsPanel {
 public:
  // `navigation_handler` (which may be empty) decides what the context menu's download
  // items do with an address, as it does for a click on a link; it, the view, the overlay
  // and `gate` outlive the panel. `domain` and `https_only`: the service
  // (url::is_service_origin).
  DownloadsPanel(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay,
                 std::string domain, bool https_only,
                 const NavigationHandler* navigation_handler, DownloadGate& gate);
  ~DownloadsPanel();  // where Entry is complete
  DownloadsPanel(const DownloadsPanel&) = delete;
  DownloadsPanel& operator=(const DownloadsPanel&) = delete;

  // Takes over a download that `view`'s page started: where it goes, whether it may start
  // at all, its row and its end.
  void track(WebKitDownload* download);

  // Ctrl+J (the view's key router): opens the list and gives it the keyboard, or closes it
  // and gives the keyboard back to the page.
  void toggle() { set_open(!is_open(), true); }
  void set_open(bool open, bool take_focus);
  [[nodiscard]] bool is_open() const { return list_.is_open(); }
  // Whether the keyboard is in the list (the view's key router asks).
  [[nodiscard]] bool has_focus() const { return list_.has_focus(); }
  // The list's widget in the overlay, which the find bar keeps clear of.
  [[nodiscard]] GtkWidget* list_widget() const { return list_.widget(); }

 private:
  struct Entry;

  void start_download(const std::string& address, bool ask_where, Entry* retry_of);
  void update_count();
  void remove_entry(Entry* entry);
  void show(Entry& entry);
  void cancel(Entry& entry);
  void open(Entry& entry);
  void show_in_folder(Entry& entry);

  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu,
                                  WebKitHitTestResult* hit, gpointer self);
  static void on_save_as(GSimpleAction* action, GVariant* address, gpointer self);

  GtkWindow* window_;
  GObjectRef<WebKitWebView> view_;
  std::string domain_;
  bool https_only_;
  const NavigationHandler* navigation_handler_;
  DownloadGate& gate_;

  DownloadsList list_;
  std::vector<std::unique_ptr<Entry>> entries_;  // newest first
  // The next download of this address was asked for by the user (a menu item, Retry),
  // and whether to ask where to save it, or which row it retries.
  struct Asked {
    std::string address;
    bool ask_where = false;
    Entry* retry_of = nullptr;
  };
  std::vector<Asked> asked_;

  GObjectRef<GSimpleAction> save_as_;
  SignalConnection save_as_activated_;
  SignalConnection context_menu_;
};

}  // namespace tessaly::host::gtk
