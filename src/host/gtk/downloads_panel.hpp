#pragma once
// The downloads of one window: which downloads its page may start, one row per download of
// this run in the list over the view's top right corner (newest first, with progress,
// Cancel, Open, Show in Folder, Retry and Remove), and the context menu's download items,
// which ask where to save and hand an outside address to the desktop as a click on it
// would. The list opens by itself when a download starts and, unless the user turned to
// it or a download failed, closes by itself a few seconds after the last one finished:
// the corner is the page's again. Ctrl+J (through the view's key router) opens and closes
// it; while it is closed and downloads run, their count shows in the corner, taking no
// clicks.
//
// Nothing of it is kept on disk: the rows are for this run. Closing the window while
// downloads run asks first; when the panel goes (the window closes) its running downloads
// are cancelled and their files removed.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/download_gate.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/downloads_file_actions.hpp"
#include "host/gtk/downloads_list.hpp"
#include "host/gtk/downloads_question.hpp"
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
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  DownloadGate gate_;
  SignalConnection decide_policy_;
  SignalConnection load_changed_;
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

  struct Asked;
  struct Held;
  void begin(WebKitDownload* download, const std::optional<Asked>& asked, const char* suggested);
  void hold(WebKitDownload* download);
  void ask_about_several();
  void start_download(const std::string& address, bool ask_where, Entry* retry_of);
  [[nodiscard]] unsigned running() const;
  void update_count();
  void ask_before_closing();
  static gboolean on_close_request(GtkWindow* window, gpointer self);
  static gboolean on_finishing_overdue(gpointer self);
  static gboolean on_close_now(gpointer self);
  void remove_entry(Entry* entry);
  void show(Entry& entry);
  // What the row says when the desktop did not do what the user asked.
  [[nodiscard]] ActionDone say_if_undone(Entry& entry, std::string failure);
  void cancel(Entry& entry);
  void open(Entry& entry);
  void show_in_folder(Entry& entry);
  void ended(const Entry& entry);
  // The user turned to the list: it stays until they close it.
  void engaged();
  static gboolean on_close_later(gpointer self);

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
  // The page's own downloads waiting for the answer to whether it may download several.
  std::vector<std::unique_ptr<Held>> held_;
  std::unique_ptr<DownloadQuestion> several_question_;

  // Opened by a download, not by the user: it closes by itself once downloads ended well.
  bool opened_by_download_ = false;
  bool failure_seen_ = false;
  LoopSource close_later_;

  std::unique_ptr<DownloadQuestion> close_question_;
  LoopSource close_when_finished_;
  LoopSource close_now_;
  SignalConnection close_requested_;

  GObjectRef<GSimpleAction> save_as_;
  SignalConnection save_as_activated_;
  SignalConnection context_menu_;
};

}  // namespace tessaly::host::gtk
