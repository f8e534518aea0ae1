#pragma once
// The program's own words inside a window, over its web view: a small notice at the
// bottom (a download that finished, say) and a cover that hides a page which stopped
// working. Both are layers of the overlay over the view.

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

struct Notice {
  std::string text;
  std::string action_label;                  // a button beside the text when not empty
  std::move_only_function<void()> action;    // run when the button is pressed
  bool stays = false;                        // stays until replaced or closed, else fades after a while
};

class NoticeLayer {
 public:
  // Adds the notice and the cover, both hidden, to `overlay`, whose child is the view.
  explicit NoticeLayer(GtkOverlay* overlay);
  ~NoticeLayer();
  NoticeLayer(const NoticeLayer&) = delete;
  NoticeLayer& operator=(const NoticeLayer&) = delete;

  // Shows `notice` over the view, in place of the notice shown before.
  void show(Notice notice);

  // Takes the notice away if it still says `text`: one that has become untrue.
  void withdraw(const std::string& text);

  // Hides the page under a message with one button; `action` runs when it is pressed,
  // after the cover is gone. Covering again replaces the message.
  void cover(const std::string& title, const std::string& text, const std::string& action_label,
             std::move_only_function<void()> action);

  // Takes the cover away, if there is one.
  void uncover();

 private:
  static gboolean on_notice_timeout(gpointer self);
  static void on_notice_action(GtkButton* button, gpointer self);
  static void on_notice_close(GtkButton* button, gpointer self);
  static void on_cover_action(GtkButton* button, gpointer self);

  void build_notice();
  void build_cover();
  void hide_notice();

  // The widgets it changes are held, so that a late timeout or click finds them even while
  // the window is being taken down.
  GObjectRef<GtkWidget> notice_;
  GObjectRef<GtkWidget> notice_label_;
  GObjectRef<GtkWidget> notice_button_;
  GObjectRef<GtkWidget> notice_close_;
  std::move_only_function<void()> notice_action_;
  LoopSource notice_timeout_;

  GObjectRef<GtkWidget> cover_;
  GObjectRef<GtkWidget> cover_title_;
  GObjectRef<GtkWidget> cover_text_;
  GObjectRef<GtkWidget> cover_button_;
  std::move_only_function<void()> cover_action_;

  SignalConnection notice_action_clicked_;
  SignalConnection notice_close_clicked_;
  SignalConnection cover_action_clicked_;
};

// Names a button that shows `label` (with its mnemonic: "_Allow") by the label's words, as
// screen readers should say them: left to itself, GTK 4.8 names a button by its label and
// the text inside together ("_Allow Allow"). Call it after each change of the label.
void name_button(GtkWidget* button, const std::string& label);

// Names a check button that shows `label` (with its mnemonic) as one control: left to
// itself, GTK 4.8 names it with the mark ("_Remember ...") and hands its tick mark and
// label to assistive tools as nodes of their own, the mark under its toolkit type's name.
void name_check_button(GtkWidget* check, const std::string& label);

// A line of a full-window message: wrapped, centred, in the style `css_class` (none when
// null).
[[nodiscard]] GtkWidget* make_label(const char* css_class);

// The centred column of a full-window message (the crash cover, the failure page): icon,
// title, text and button go in it, in the middle of the window whatever its size.
[[nodiscard]] GtkWidget* make_message_column();

}  // namespace tessaly::host::gtk
