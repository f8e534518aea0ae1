#pragma once
// One web view of the program and everything that belongs to it: the window it fills, the
// overlay over it (for bars, panels and notices), where it may navigate, its bridge
// channel, notices and the cover, crash recovery, script dialogs and printing, permission
// questions, file drops, the downloads list, find in page, the keys, earlier entries
// offered in text fields and the page shown when the service cannot be loaded.
//
// The window owns its BrowserView (as object data) and lets it go when the window is
// destroyed, or earlier when the page closes itself. Each feature is a member class built
// in the constructor with what it needs (the view, the window, the overlay, the notice
// layer), which connects its handlers with itself as data and disconnects them in its
// destructor (SignalConnection). Members are destroyed in reverse order, all of them
// before the references to the view and the overlay, so no handler outlives its data and
// no feature outlives the widgets it uses. To add a feature: declare it after `notices_`
// below and construct it in the constructor's initializer list, as crash recovery is:
//     CrashRecovery crash_recovery_;             // here
//     crash_recovery_(view(), notices_),         // in browser_view.cpp

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "host/glib/gobject_ref.hpp"
#include "host/gtk/bridge_transport.hpp"
#include "host/gtk/browser_keys.hpp"
#include "host/gtk/close_over_dialogs.hpp"
#include "host/gtk/context_menu_items.hpp"
#include "host/gtk/crash_recovery.hpp"
#include "host/gtk/downloads_panel.hpp"
#include "host/gtk/file_drops.hpp"
#include "host/gtk/find_bar.hpp"
#include "host/gtk/form_suggestions.hpp"
#include "host/gtk/frame_dialogs.hpp"
#include "host/gtk/load_failure_page.hpp"
#include "host/gtk/notification_activation.hpp"
#include "host/gtk/permission_requests.hpp"
#include "host/gtk/view_navigation.hpp"
#include "host/gtk/window_notices.hpp"
#include "host/navigation.hpp"

namespace tessaly::host::gtk {

class BrowserView {
 public:
  struct Description {
    GtkWindow* window;    // empty, not yet shown; it will own the BrowserView
    WebKitWebView* view;  // new, not yet loading anything
    std::string domain;   // the service's: only its pages may ask the user for permissions
    bool https_only = true;  // plain http on the domain is not the service's (see url.hpp)
    std::string label;    // the window's label, which the bridge judges calls by
    NavigationHandler navigation_handler;  // empty: every navigation proceeds
    GObjectRef<WebKitWebContext> guarded_context;  // the view's own, when guarded
    BridgeTransport* transport;  // outlives every window
    FormMemory* form_memory = nullptr;  // the program's, outlives every window; none: off
    PermissionAnswers* permission_answers = nullptr;  // the same; none: nothing is kept
  };

  // Puts the view, under its overlay, into the window and hands the new owner to the
  // window. Before the view's first load.
  static BrowserView& attach(Description description);

  // The owner of the view or window, or none once it has gone (the page closed itself).
  [[nodiscard]] static BrowserView* of(WebKitWebView* view);
  [[nodiscard]] static BrowserView* of(GtkWindow* window);

  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_.get(); }
  [[nodiscard]] GtkOverlay* overlay() const { return overlay_.get(); }
  [[nodiscard]] const std::string& domain() const { return domain_; }
  [[nodiscard]] const NavigationHandler& navigation_handler() const {
    return navigation_.handler();
  }

  // The window's list of downloads.
  [[nodiscard]] DownloadsPanel& downloads() { return downloads_; }
  // Find in page.
  [[nodiscard]] FindBar& find_bar() { return find_bar_; }

  // Where the keyboard is, for the key router.
  [[nodiscard]] KeyFocus key_focus() const;
  // A browser command from the keys or the mouse's side buttons (BrowserKeys).
  void run(BrowserCommand command);

  // The user clicked a notification of the view's page: the window comes forward.
  void notification_clicked() { notification_activation_.clicked(); }

  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;
  ~BrowserView();

 private:
  explicit BrowserView(Description description);

  static void on_window_destroy(GtkWidget* window, gpointer data);
  static void on_close(WebKitWebView* view, gpointer self);
  static gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                       gpointer self);
  static void name_after_page(WebKitWebView* view, GParamSpec* title, gpointer self);

  GtkWindow* window_;  // owns this
  GObjectRef<WebKitWebView> view_;
  GObjectRef<GtkOverlay> overlay_;
  std::string domain_;
  bool https_only_;

  // Before the navigation handler, which ends the emission of the policy signal it watches.
  DownloadGestures download_gestures_;
  ViewNavigation navigation_;
  BridgeTransport::Channel bridge_channel_;
  NoticeLayer notices_;
  // Features, each over the members above.
  CrashRecovery crash_recovery_;
  FrameDialogs frame_dialogs_;  // before the permission questions, which ask it
  PermissionQuestions permission_questions_;
  FileDrops file_drops_;
  DownloadsPanel downloads_;
  FindBar find_bar_;  // over the downloads list in the overlay
  BrowserKeys browser_keys_;  // routes keys to the members above
  ContextMenuItems context_menu_items_;
  LoadFailurePage load_failure_page_;
  CloseOverDialogs close_over_dialogs_;
  FormSuggestions form_suggestions_;
  NotificationActivation notification_activation_;

  SignalConnection close_requested_;
  SignalConnection notification_shown_;
  SignalConnection title_changed_;
};

}  // namespace tessaly::host::gtk
