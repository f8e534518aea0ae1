#pragma once
// What the user sees of a window's downloads: the list over the top right corner of the
// view, one row per download with its buttons, and the button that opens the list while
// it is closed. Only widgets: the rows show what describe_download gives, and the buttons
// call back.

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "host/download_progress.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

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
  // `overlay` outlives the list; `toggled` is called with the state the user asked for
  // (the close button, the corner button).
  DownloadsList(GtkOverlay* overlay, std::function<void(bool open)> toggled);
  DownloadsList(const DownloadsList&) = delete;
  DownloadsList& operator=(const DownloadsList&) = delete;

  void prepend(const DownloadListRow& row);
  void remove(const DownloadListRow& row);

  [[nodiscard]] bool is_open() const;
  // Opens or closes the list; opening focuses `focus` (none: the close button).
  void set_open(bool open);
  void focus(GtkWidget* target);
  void focus_close_button() { gtk_widget_grab_focus(close_button_); }
  [[nodiscard]] bool has_focus() const;
  // The list itself, which other bars over the view keep clear of.
  [[nodiscard]] GtkWidget* widget() const { return panel_.get(); }

  // The corner button's count of running downloads, and whether it shows at all.
  void show_count(unsigned running, bool any_rows);

 private:
  static void on_close_clicked(GtkButton* button, gpointer self);
  static void on_badge_clicked(GtkButton* button, gpointer self);

  std::function<void(bool)> toggled_;
  GObjectRef<GtkWidget> panel_;
  GObjectRef<GtkWidget> badge_;
  // Children of the two above.
  GtkWidget* list_ = nullptr;
  GtkWidget* close_button_ = nullptr;
  GtkWidget* badge_label_ = nullptr;
  SignalConnection close_clicked_;
  SignalConnection badge_clicked_;
};

}  // namespace tessaly::host::gtk
