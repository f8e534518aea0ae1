/*
 * Builds two hidden layers on the overlay over a web view and runs them: a notice near the bottom,
 * with its text, an optional action button and a close button, and an opaque cover with a title,
 * text and one button. NoticeLayer keeps its own reference to each widget it changes, and each
 * button's handler gets the layer itself as its data. A notice that does not stay is hidden by a
 * timeout, and the pending timeout and action always belong to the notice on screen. The free
 * helpers give buttons and message pages one accessible name each, taken from their label's words.
 */
#include "host/gtk/window_notices.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace tessaly::host::gtk {
namespace {

// How long a notice without `stays` remains on screen before its timeout hides it.
constexpr guint notice_seconds = 10;

// A box that screen readers announce when it appears, named by what it says.
GtkWidget* make_alert(GtkOrientation orientation) {
  // The box is made through g_object_new so that its accessible role is given as it is
  // constructed, since gtk_box_new takes no role.
  return GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", orientation, "spacing", 12,
                                 "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
}

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}

// Drops each underscore together with the letter it marks as a mnemonic, so "_Allow" gives "Allow"
// and "a__b" gives "a_b"; a trailing lone "_" has no next character and is kept.
std::string without_mnemonic(const std::string& label) {
  std::string words;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size()) ++i;  // "__" stands for "_"
    words += label[i];
  }
  return words;
}

}  // namespace

// At most 60 characters wide, so a long message wraps into a column instead of stretching across a
// wide window.
GtkWidget* make_label(const char* css_class) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  if (css_class != nullptr) gtk_widget_add_css_class(label, css_class);
  return label;
}

GtkWidget* make_message_column() {
  GtkWidget* centre = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(centre, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(centre, TRUE);
  gtk_widget_set_margin_start(centre, 24);
  gtk_widget_set_margin_end(centre, 24);
  return centre;
}

void name_button(GtkWidget* button, const std::string& label) {
  set_accessible_name(button, without_mnemonic(label));
  // The label inside would add its words once more.
  GtkWidget* text = gtk_button_get_child(GTK_BUTTON(button));
  // Only a plain text child is cleared; a button whose child is an icon or a box keeps its parts
  // as they are.
  if (GTK_IS_LABEL(text)) set_accessible_name(text, "");
}

// Every child (the tick mark and the label) is given an empty name, so only the check button
// itself is announced.
void name_check_button(GtkWidget* check, const std::string& label) {
  set_accessible_name(check, without_mnemonic(label));
  for (GtkWidget* part = gtk_widget_get_first_child(check); part != nullptr;
       part = gtk_widget_get_next_sibling(part)) {
    set_accessible_name(part, "");
  }
}

NoticeLayer::NoticeLayer(GtkOverlay* overlay) {
  // A holder only: without a name of its own, assistive tools would be given its type's.
  set_accessible_name(GTK_WIDGET(overlay), "");
  build_cover();
  build_notice();
  // The cover is added first, so the notice, added later, lies above it in the overlay's stack and
  // can still be seen when the page is covered.
  gtk_overlay_add_overlay(overlay, cover_.get());
  gtk_overlay_add_overlay(overlay, notice_.get());
}

NoticeLayer::~NoticeLayer() = default;

void NoticeLayer::build_notice() {
  notice_ = GObjectRef<GtkWidget>::adopt(make_alert(GTK_ORIENTATION_HORIZONTAL));
  GtkWidget* box = notice_.get();
  gtk_widget_add_css_class(box, "app-notification");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(box, 24);
  gtk_widget_set_margin_start(box, 24);
  gtk_widget_set_margin_end(box, 24);

  // One line where the window has room for it, else as many as the words need: the
  // narrowest window has room for half a sentence only.
  notice_label_ = GObjectRef<GtkWidget>::adopt(gtk_label_new(nullptr));
  GtkLabel* label = GTK_LABEL(notice_label_.get());
  gtk_label_set_wrap(label, TRUE);
  gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  // Laid out as one line unless that does not fit (left to GTK, it would wrap at every
  // word to keep the notice narrow).
  gtk_label_set_natural_wrap_mode(label, GTK_NATURAL_WRAP_NONE);
  // Caps a one-line notice at 70 characters, after which it wraps.
  gtk_label_set_max_width_chars(label, 70);
  gtk_label_set_xalign(label, 0);
  gtk_box_append(GTK_BOX(box), notice_label_.get());

  notice_button_ = GObjectRef<GtkWidget>::adopt(gtk_button_new());
  gtk_button_set_use_underline(GTK_BUTTON(notice_button_.get()), TRUE);
  gtk_widget_set_valign(notice_button_.get(), GTK_ALIGN_CENTER);
  // The handler reaches this layer through its data pointer, so the layer must not move while it
  // is connected; copying it is deleted for the same reason.
  notice_action_clicked_ = SignalConnection(notice_button_.get(), "clicked",
                                            G_CALLBACK(on_notice_action), this);
  gtk_box_append(GTK_BOX(box), notice_button_.get());

  notice_close_ = GObjectRef<GtkWidget>::adopt(gtk_button_new_from_icon_name("window-close-symbolic"));
  GtkWidget* close = notice_close_.get();
  gtk_widget_add_css_class(close, "flat");
  gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
  gtk_widget_set_tooltip_text(close, "Close");
  set_accessible_name(close, "Close");
  notice_close_clicked_ = SignalConnection(close, "clicked", G_CALLBACK(on_notice_close), this);
  gtk_box_append(GTK_BOX(box), close);

  // Hidden until show() is called; the cover starts hidden in the same way.
  gtk_widget_set_visible(box, FALSE);
}

void NoticeLayer::build_cover() {
  // Opaque, over the whole view: the page's last picture must not stay on screen.
  cover_ = GObjectRef<GtkWidget>::adopt(make_alert(GTK_ORIENTATION_VERTICAL));
  GtkWidget* cover = cover_.get();
  gtk_widget_add_css_class(cover, "background");
  gtk_widget_set_halign(cover, GTK_ALIGN_FILL);
  gtk_widget_set_valign(cover, GTK_ALIGN_FILL);

  GtkWidget* centre = make_message_column();
  cover_title_ = GObjectRef<GtkWidget>::adopt(make_label("title-2"));
  // Full strength: the toolkit's dimmed text is too faint to read on the plain background.
  cover_text_ = GObjectRef<GtkWidget>::adopt(make_label(nullptr));
  cover_button_ = GObjectRef<GtkWidget>::adopt(gtk_button_new());
  GtkWidget* button = cover_button_.get();
  gtk_button_set_use_underline(GTK_BUTTON(button), TRUE);
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(button, "suggested-action");
  gtk_widget_set_margin_top(button, 12);
  cover_action_clicked_ = SignalConnection(button, "clicked", G_CALLBACK(on_cover_action), this);
  gtk_box_append(GTK_BOX(centre), cover_title_.get());
  gtk_box_append(GTK_BOX(centre), cover_text_.get());
  gtk_box_append(GTK_BOX(centre), button);
  gtk_box_append(GTK_BOX(cover), centre);

  gtk_widget_set_visible(cover, FALSE);
}

// Cancelling the timeout here keeps a timer set by an earlier notice from hiding a later one, and
// dropping the action keeps a hidden notice's button from running it later.
void NoticeLayer::hide_notice() {
  notice_timeout_.reset();
  gtk_widget_set_visible(notice_.get(), FALSE);
  notice_action_ = nullptr;
}

gboolean NoticeLayer::on_notice_timeout(gpointer self) {
  auto& layer = *static_cast<NoticeLayer*>(self);
  // The source ends by returning G_SOURCE_REMOVE, so the holder is told first and hide_notice then
  // has no live source left to cancel.
  layer.notice_timeout_.ended();
  layer.hide_notice();
  return G_SOURCE_REMOVE;
}

void NoticeLayer::on_notice_action(GtkButton* /*button*/, gpointer self) {
  auto& layer = *static_cast<NoticeLayer*>(self);
  // Moved out before hide_notice, which clears notice_action_. It runs only after the notice is
  // hidden, so the action may show a new notice of its own.
  auto action = std::move(layer.notice_action_);
  layer.hide_notice();
  if (action) action();
}

void NoticeLayer::on_notice_close(GtkButton* /*button*/, gpointer self) {
  static_cast<NoticeLayer*>(self)->hide_notice();
}

void NoticeLayer::on_cover_action(GtkButton* /*button*/, gpointer self) {
  auto& layer = *static_cast<NoticeLayer*>(self);
  // Moving it leaves cover_action_ empty, so a second click cannot run it twice; the cover is
  // hidden before the action runs, so the action may cover again.
  auto action = std::move(layer.cover_action_);
  gtk_widget_set_visible(layer.cover_.get(), FALSE);
  if (action) action();
}

void NoticeLayer::show(Notice notice) {
  // Clears the previous notice's timeout and action, so a new notice always gets the full
  // notice_seconds.
  hide_notice();
  gtk_label_set_text(GTK_LABEL(notice_label_.get()), notice.text.c_str());
  set_accessible_name(notice_.get(), notice.text);
  gtk_button_set_label(GTK_BUTTON(notice_button_.get()), notice.action_label.c_str());
  name_button(notice_button_.get(), notice.action_label);
  // An empty action label leaves only the text and the close button.
  gtk_widget_set_visible(notice_button_.get(), !notice.action_label.empty());
  notice_action_ = std::move(notice.action);
  if (!notice.stays) {
    notice_timeout_ = LoopSource(g_timeout_add_seconds(notice_seconds, on_notice_timeout, this));
  }
  gtk_widget_set_visible(notice_.get(), TRUE);
}

void NoticeLayer::withdraw(const std::string& text) {
  // Only a visible notice that still shows exactly `text` is hidden; a newer notice with other
  // words stays.
  if (gtk_widget_get_visible(notice_.get()) &&
      text == gtk_label_get_text(GTK_LABEL(notice_label_.get()))) {
    hide_notice();
  }
}

void NoticeLayer::cover(const std::string& title, const std::string& text,
                        const std::string& action_label, std::move_only_function<void()> action) {
  gtk_label_set_text(GTK_LABEL(cover_title_.get()), title.c_str());
  gtk_label_set_text(GTK_LABEL(cover_text_.get()), text.c_str());
  set_accessible_name(cover_.get(), title);
  gtk_accessible_update_property(GTK_ACCESSIBLE(cover_.get()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
  gtk_button_set_label(GTK_BUTTON(cover_button_.get()), action_label.c_str());
  name_button(cover_button_.get(), action_label);
  cover_action_ = std::move(action);
  gtk_widget_set_visible(cover_.get(), TRUE);
  // Focus moves to the button, so a keyboard user can press it at once, while the covered page
  // underneath is out of reach.
  gtk_widget_grab_focus(cover_button_.get());
}

void NoticeLayer::uncover() {
  // The action is dropped so that a cover shown later cannot run the old action.
  cover_action_ = nullptr;
  gtk_widget_set_visible(cover_.get(), FALSE);
}

}  // namespace tessaly::host::gtk
