#pragma once
// Find in page: a bar at the top of the view with an entry, where the current match is
// among all of them ("2 of 5", or "No matches"), buttons for the previous and the next
// match, and a close button. It searches as the user types, ignoring case and wrapping at
// the end of the page; closing it takes the highlights away and gives the keyboard back
// to the page. Its keys (Enter, F3, Esc ...) come from the view's key router.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "host/find_position.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class FindBar {
 public:
  // Puts the bar, hidden, over `view` in `overlay`.
  FindBar(WebKitWebView* view, GtkOverlay* overlay);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar();

  // Shows the bar with the keyboard in its entry. The query is the page's selected text,
  // when there is one, else the last query, selected so that typing replaces it.
  void open();
  // The next or previous match; when the bar is closed, opens it with the last query.
  void find_next();
  void find_previous();
  void close();

  // The bar keeps clear of `widget`, another child of the overlay (the downloads list):
  // below it when there is room, else at the bottom of the view.
  void keep_clear_of(GtkWidget* widget) { keep_clear_of_ = widget; }

  [[nodiscard]] bool is_open() const;
  // Whether the keyboard is in the bar.
  [[nodiscard]] bool has_focus() const;

  // A key pressed in the bar that is none of the browser's, before the entry gets it:
  // typing, deleting or pasting replaces the query that was put in; any other key (one
  // that moves the cursor, say) keeps it for editing.
  void before_key(guint keyval, GdkModifierType state);

 private:
  void show_with_query(const std::string& query);
  void search(const std::string& query);
  void step(bool forward);
  void show_count();
  void select_query();

  static void on_search_changed(GtkSearchEntry* entry, gpointer self);
  static void on_found(WebKitFindController* finder, guint match_count, gpointer self);
  static void on_not_found(WebKitFindController* finder, gpointer self);
  static gboolean on_child_position(GtkOverlay* overlay, GtkWidget* widget,
                                    GdkRectangle* allocation, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_selection_read(GObject* view, GAsyncResult* result, gpointer self);

  GObjectRef<WebKitWebView> view_;
  GObjectRef<GtkWidget> bar_;
  GObjectRef<GtkWidget> entry_;
  GObjectRef<GtkWidget> count_;
  GtkOverlay* overlay_;  // holds the view and the bar
  GtkWidget* keep_clear_of_ = nullptr;
  GObjectRef<GCancellable> selection_read_;  // the page's selection being asked for

  std::string last_query_;     // the last one searched for that was not empty
  std::string searched_query_;  // what the engine searches for now
  FindPosition position_;
  bool awaiting_count_ = false;  // the engine's next answer is the count of a new search
  struct StyleSheetUnref {
    void operator()(WebKitUserStyleSheet* sheet) const { webkit_user_style_sheet_unref(sheet); }
  };
  // In the page while the bar is open.
  std::unique_ptr<WebKitUserStyleSheet, StyleSheetUnref> current_match_style_;
  bool replace_on_typing_ = false;  // the query was put in, not typed: typing replaces it

  SignalConnection child_position_;
  SignalConnection search_changed_;
  SignalConnection found_;
  SignalConnection not_found_;
  SignalConnection load_changed_;
  SignalConnection previous_clicked_;
  SignalConnection next_clicked_;
  SignalConnection close_clicked_;
};

}  // namespace tessaly::host::gtk
