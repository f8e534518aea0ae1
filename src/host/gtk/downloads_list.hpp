#pragma once
// What the user sees of a window's downloads: the list over the top right corner of the
// view, one row per download with its buttons, and the count of running downloads while
// the list is closed. Only widgets: the rows show what describe_download gives, and the
// buttons call back.

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/download_progress.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

// Takes an event controller off its widget and drops it.
struct ControllerRemoval {
  void operator()(GtkEventController* controller) const;
};
using AttachedController = std::unique_ptr<GtkEventController, ControllerRemoval>;

class DownloadListRow {
 public:
  struct Actions {
    std::function<void()> cancel, open, show, retry, remove;
  };

  explicit DownloadListRow(Actions actions);
  DownloadListRow(const DownloadListRow&) = delete;
  DownloadListRow& operator=(const DownloadListRow&) = delete;

  void show(const DownloadRow& view, DownloadState state);
  [[nodiscard]] GtkWidget* widget() const { return row_.get(); }
  // The first of Cancel, Open, Retry and Remove that the row offers now.
  [[nodiscard]] GtkWidget* first_button() const;
  void focus_remove() const { gtk_widget_grab_focus(remove_); }

 private:
  static void on_clicked(GtkButton* button, gpointer self);

  Actions actions_;
  GObjectRef<GtkWidget> row_;
  // Children of the row, which holds them.
  GtkWidget* name_label_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* progress_label_ = nullptr;
  GtkWidget* detail_label_ = nullptr;
  GtkWidget* cancel_ = nullptr;
  GtkWidget* open_ = nullptr;
  GtkWidget* show_ = nullptr;
  GtkWidget* retry_ = nullptr;
  GtkWidget* remove_ = nullptr;
  std::vector<SignalConnection> clicks_;
};

class DownloadsList {
 public:
  // `overlay` outlives the list; `closed` is called when the user closes it with its
  // close button.
  DownloadsList(GtkOverlay* overlay, std::function<void()> closed);
  DownloadsList(const DownloadsList&) = delete;
  DownloadsList& operator=(const DownloadsList&) = delete;

  void prepend(const DownloadListRow& row);
  void remove(const DownloadListRow& row);
  // Sizes the list to its rows as they now read; call it after a row's text changed.
  void fit_rows();

  [[nodiscard]] bool is_open() const;
  void set_open(bool open);
  // Gives the keyboard to `target` (none: the close button).
  void focus(GtkWidget* target);
  void focus_close_button() { gtk_widget_grab_focus(close_button_); }
  [[nodiscard]] bool has_focus() const;
  // The list itself, which other bars over the view keep clear of.
  [[nodiscard]] GtkWidget* widget() const { return panel_.get(); }

  // The count of running downloads over the corner while the list is closed: it takes no
  // clicks (the page's own buttons may be under it), steps aside from the pointer, and
  // goes when nothing runs.
  void show_count(unsigned running);

  // Tells screen readers, as an alert that appears (and shows nothing on the screen): a
  // download started or ended.
  void announce(const std::string& text);

 private:
  static void on_close_clicked(GtkButton* button, gpointer self);
  static void on_pointer_moved(GtkEventControllerMotion* motion, double x, double y,
                               gpointer self);

  GtkOverlay* overlay_;
  std::function<void()> closed_;
  GObjectRef<GtkWidget> panel_;
  GObjectRef<GtkWidget> counter_;
  // Children of the two above.
  GtkWidget* list_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* empty_ = nullptr;
  GtkWidget* close_button_ = nullptr;
  GtkWidget* counter_label_ = nullptr;
  SignalConnection close_clicked_;
  AttachedController pointer_;
  SignalConnection pointer_moved_;
  // The latest announcements, oldest first; each is an overlay child, which holds it.
  std::deque<GtkWidget*> announcements_;
};

}  // namespace tessaly::host::gtk
