/*
 * Builds the GTK widgets for a window's downloads: one list-box row per download with a name, a
 * progress bar, two caption lines and five flat buttons, and a panel over the top right corner of
 * the overlay that holds those rows, beside a count badge and hidden screen-reader alerts on the
 * same overlay. Each DownloadListRow sends every button's click through one static handler to the
 * matching callback in its Actions, and show() redraws the whole row from a DownloadRow view.
 * DownloadsList only places rows, sizes the scrolled list to them and toggles the panel and the
 * badge. A capture-phase motion controller on the overlay moves the badge out of the pointer's
 * way.
 */
#include "host/gtk/downloads_list.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace tessaly::host::gtk {
namespace {

// The list grows with its rows up to this height, then scrolls.
constexpr int most_list_height = 420;

// `label` with its mnemonic; `name` without, for screen readers, which GTK 4.8 would
// otherwise give both ("_Open Open").
GtkWidget* flat_button(const char* label, const char* name, const char* description) {
  // The underscore in `label` marks the access key, so "Re_move" answers Alt+M.
  GtkWidget* button = gtk_button_new_with_mnemonic(label);
  gtk_widget_add_css_class(button, "flat");
  // These replace the name and description GTK would derive from the label; the -1 ends the
  // property list.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name,
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description, -1);
  // The label inside would still add its words ("Open Open").
  gtk_accessible_update_property(GTK_ACCESSIBLE(gtk_button_get_child(GTK_BUTTON(button))),
                                 GTK_ACCESSIBLE_PROPERTY_LABEL, "", -1);
  return button;
}

// A left-aligned label that starts empty; `css_class` adds either numeric figures or dimming, as
// the row uses it.
GtkWidget* caption(const char* css_class) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_add_css_class(label, "caption");
  gtk_widget_add_css_class(label, css_class);
  return label;
}

}  // namespace

DownloadListRow::DownloadListRow(Actions actions)
    : actions_(std::move(actions)),
      row_(GObjectRef<GtkWidget>::adopt(gtk_list_box_row_new())) {
  // Not activatable: Enter or a click on the row itself does nothing, only its buttons act.
  gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row_.get()), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_margin_start(box, 12);
  gtk_widget_set_margin_end(box, 12);
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 8);

  name_label_ = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(name_label_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(name_label_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_add_css_class(name_label_, "heading");
  gtk_box_append(GTK_BOX(box), name_label_);

  bar_ = gtk_progress_bar_new();
  // Each pulse moves the bar a tenth of its width, and a pulse happens only when show() runs with
  // no known fraction.
  gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar_), 0.1);
  gtk_box_append(GTK_BOX(box), bar_);

  progress_label_ = caption("numeric");
  gtk_box_append(GTK_BOX(box), progress_label_);
  detail_label_ = caption("dim-label");
  // The detail wraps, unlike the name, which is cut in the middle; a wrapped detail is what
  // fit_rows has to measure.
  gtk_label_set_wrap(GTK_LABEL(detail_label_), TRUE);
  gtk_box_append(GTK_BOX(box), detail_label_);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  cancel_ = flat_button("_Cancel", "Cancel", "Stops the download and removes its file");
  open_ = flat_button("_Open", "Open", "Opens the file in its default application");
  show_ = flat_button("Show in _Folder", "Show in Folder", "Shows the file in its folder");
  retry_ = flat_button("_Retry", "Retry", "Starts the download again");
  remove_ = flat_button("Re_move", "Remove", "Removes the download from the list; the file stays");
  // The row's address is the data of every click handler, so the row must stay where it is for as
  // long as clicks_ holds the connections.
  for (GtkWidget* button : {cancel_, open_, show_, retry_, remove_}) {
    clicks_.emplace_back(button, "clicked", G_CALLBACK(on_clicked), this);
    gtk_box_append(GTK_BOX(buttons), button);
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row_.get()), box);
}

// Finds the action by comparing the clicked widget with each stored button; an unset std::function
// is skipped rather than called, so a row given only some actions ignores the other buttons.
void DownloadListRow::on_clicked(GtkButton* button, gpointer self) {
  auto& row = *static_cast<DownloadListRow*>(self);
  auto* widget = GTK_WIDGET(button);
  const std::function<void()>* action = widget == row.cancel_   ? &row.actions_.cancel
                                        : widget == row.open_   ? &row.actions_.open
                                        : widget == row.show_   ? &row.actions_.show
                                        : widget == row.retry_  ? &row.actions_.retry
                                        : widget == row.remove_ ? &row.actions_.remove
                                                                : nullptr;
  if (action != nullptr && *action) (*action)();
}

void DownloadListRow::show(const DownloadRow& view, DownloadState state) {
  gtk_label_set_text(GTK_LABEL(name_label_), view.name.c_str());
  // The bar shows or hides on the view's word alone; a known fraction sets it, otherwise a visible
  // bar pulses once for each call.
  gtk_widget_set_visible(bar_, view.shows_bar);
  if (view.fraction) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), *view.fraction);
  } else if (view.shows_bar) {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
  }
  gtk_label_set_text(GTK_LABEL(progress_label_), view.progress_text.c_str());
  gtk_widget_set_visible(progress_label_, !view.progress_text.empty());
  gtk_label_set_text(GTK_LABEL(detail_label_), view.detail_text.c_str());
  // Show in Folder follows can_open just as Open does, and Remove is offered in every state except
  // running.
  gtk_widget_set_visible(cancel_, view.can_cancel);
  gtk_widget_set_visible(open_, view.can_open);
  gtk_widget_set_visible(show_, view.can_open);
  gtk_widget_set_visible(retry_, view.can_retry);
  gtk_widget_set_visible(remove_, state != DownloadState::running);
  // What a screen reader says for the row and its bar: the name, then where it stands.
  const std::string status =
      view.progress_text.empty() ? view.detail_text : view.progress_text + ", " + view.detail_text;
  gtk_accessible_update_property(GTK_ACCESSIBLE(row_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 view.name.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 status.c_str(), -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 ("Progress of " + view.name).c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, status.c_str(), -1);
}

// Show in Folder is not a candidate; returns nullptr when none of the four is visible, which
// DownloadsList::focus turns into the close button.
GtkWidget* DownloadListRow::first_button() const {
  for (GtkWidget* button : {cancel_, open_, retry_, remove_}) {
    if (gtk_widget_get_visible(button)) return button;
  }
  return nullptr;
}

// Detaches the controller only while a widget still has it, then drops the one reference this
// holder owns.
void ControllerRemoval::operator()(GtkEventController* controller) const {
  if (GtkWidget* widget = gtk_event_controller_get_widget(controller); widget != nullptr) {
    gtk_widget_remove_controller(widget, controller);
  }
  g_object_unref(controller);
}

// The badge is built through g_object_new so that its STATUS role is set when it is constructed.
DownloadsList::DownloadsList(GtkOverlay* overlay, std::function<void()> closed)
    : overlay_(overlay),
      closed_(std::move(closed)),
      panel_(GObjectRef<GtkWidget>::adopt(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))),
      counter_(GObjectRef<GtkWidget>::adopt(GTK_WIDGET(
          g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 4,
                       "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr)))),
      pointer_(gtk_event_controller_motion_new()) {
  GtkWidget* panel = panel_.get();
  gtk_widget_add_css_class(panel, "background");
  gtk_widget_add_css_class(panel, "frame");
  gtk_widget_set_halign(panel, GTK_ALIGN_END);
  gtk_widget_set_valign(panel, GTK_ALIGN_START);
  gtk_widget_set_margin_top(panel, 12);
  gtk_widget_set_margin_end(panel, 12);
  // Fixed at 380 wide; the height follows the contents up to the scroller's cap.
  gtk_widget_set_size_request(panel, 380, -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(panel), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Downloads", -1);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_start(header, 12);
  gtk_widget_set_margin_end(header, 6);
  gtk_widget_set_margin_top(header, 6);
  gtk_widget_set_margin_bottom(header, 6);
  GtkWidget* title = gtk_label_new("Downloads");
  gtk_widget_add_css_class(title, "title-4");
  gtk_widget_set_hexpand(title, TRUE);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_box_append(GTK_BOX(header), title);
  close_button_ = gtk_button_new_from_icon_name("window-close-symbolic");
  gtk_widget_add_css_class(close_button_, "flat");
  gtk_widget_set_tooltip_text(close_button_, "Close (Ctrl+J)");
  gtk_accessible_update_property(GTK_ACCESSIBLE(close_button_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Close downloads", -1);
  // Passes `this` as the handler's data, so the list must stay at one address while close_clicked_
  // is connected.
  close_clicked_ = SignalConnection(close_button_, "clicked", G_CALLBACK(on_close_clicked), this);
  gtk_box_append(GTK_BOX(header), close_button_);
  gtk_box_append(GTK_BOX(panel), header);
  gtk_box_append(GTK_BOX(panel), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

  list_ = gtk_list_box_new();
  // Rows are never selected; their buttons are the only things to act on.
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_NONE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(list_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Downloads of this session", -1);
  empty_ = gtk_label_new("No downloads yet. Files you download show here.");
  gtk_label_set_wrap(GTK_LABEL(empty_), TRUE);
  gtk_widget_add_css_class(empty_, "dim-label");
  gtk_widget_set_margin_top(empty_, 18);
  gtk_widget_set_margin_bottom(empty_, 18);
  gtk_widget_set_margin_start(empty_, 12);
  gtk_widget_set_margin_end(empty_, 12);
  // The list box shows this label itself whenever it has no rows.
  gtk_list_box_set_placeholder(GTK_LIST_BOX(list_), empty_);
  scroller_ = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The scroller asks for its child's natural height, so the panel grows with its rows until the
  // 420 cap and scrolls after that.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), most_list_height);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller_), list_);
  gtk_box_append(GTK_BOX(panel), scroller_);
  // The panel starts closed; set_open shows it.
  gtk_widget_set_visible(panel, FALSE);

  // Shown, never in the way: it takes no pointer events, so a click there is the page's.
  GtkWidget* counter = counter_.get();
  // The icon only repeats the count's name, which says what it counts.
  GtkWidget* icon = GTK_WIDGET(g_object_new(GTK_TYPE_IMAGE, "icon-name", "folder-download-symbolic",
                                            "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION,
                                            nullptr));
  gtk_box_append(GTK_BOX(counter), icon);
  counter_label_ = gtk_label_new(nullptr);
  gtk_widget_add_css_class(counter_label_, "numeric");
  gtk_box_append(GTK_BOX(counter), counter_label_);
  gtk_widget_add_css_class(counter, "osd");
  gtk_widget_add_css_class(counter, "toolbar");
  gtk_widget_set_can_target(counter, FALSE);
  gtk_widget_set_can_focus(counter, FALSE);
  gtk_widget_set_halign(counter, GTK_ALIGN_END);
  gtk_widget_set_valign(counter, GTK_ALIGN_START);
  gtk_widget_set_margin_top(counter, 12);
  gtk_widget_set_margin_bottom(counter, 12);
  gtk_widget_set_margin_end(counter, 12);
  // Hidden until show_count finds something running while the panel is closed.
  gtk_widget_set_visible(counter, FALSE);

  // The panel is added before the badge, so the badge lies above it in the overlay's stacking
  // order.
  gtk_overlay_add_overlay(overlay, panel);
  gtk_overlay_add_overlay(overlay, counter);
  // The pointer over the page, before the page has it: the counter moves to the other
  // end of the edge when the pointer comes over it.
  gtk_event_controller_set_propagation_phase(pointer_.get(), GTK_PHASE_CAPTURE);
  pointer_moved_ = SignalConnection(pointer_.get(), "motion", G_CALLBACK(on_pointer_moved), this);
  // Adding a controller hands one reference to the overlay, so an extra one is taken here and
  // pointer_ keeps its own for ControllerRemoval to drop.
  gtk_widget_add_controller(GTK_WIDGET(overlay), GTK_EVENT_CONTROLLER(g_object_ref(pointer_.get())));
}

// Each alert is invisible (opacity 0) and takes no pointer events, but it stays in the
// accessibility tree for screen readers to read out.
void DownloadsList::announce(const std::string& text) {
  // A few are kept, so that one is still there to read when the next follows at once.
  constexpr std::size_t kept = 4;
  if (announcements_.size() >= kept) {
    // When a fifth alert arrives, the oldest is taken off the overlay first, so no more than four
    // exist at once; the deque holds only plain pointers.
    gtk_overlay_remove_overlay(overlay_, announcements_.front());
    announcements_.pop_front();
  }
  GtkWidget* alert = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "accessible-role",
                                             GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_accessible_update_property(GTK_ACCESSIBLE(alert), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 text.c_str(), -1);
  gtk_box_append(GTK_BOX(alert), gtk_label_new(text.c_str()));
  gtk_widget_set_opacity(alert, 0);
  gtk_widget_set_can_target(alert, FALSE);
  gtk_widget_set_halign(alert, GTK_ALIGN_START);
  gtk_widget_set_valign(alert, GTK_ALIGN_START);
  gtk_overlay_add_overlay(overlay_, alert);
  announcements_.push_back(alert);
}

void DownloadsList::on_close_clicked(GtkButton* /*button*/, gpointer self) {
  static_cast<DownloadsList*>(self)->closed_();
}

// x and y are in overlay coordinates because the controller sits on the overlay, which is why the
// badge's bounds are computed relative to the overlay.
void DownloadsList::on_pointer_moved(GtkEventControllerMotion* /*motion*/, double x, double y,
                                     gpointer self) {
  auto& list = *static_cast<DownloadsList*>(self);
  GtkWidget* counter = list.counter_.get();
  if (!gtk_widget_get_visible(counter)) return;
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(counter, GTK_WIDGET(list.overlay_), &bounds)) return;
  const graphene_point_t pointer = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  // Only a pointer inside the badge moves it: the badge flips between the top and the bottom of
  // the right edge, and its margins of 12 keep it off both edges.
  if (!graphene_rect_contains_point(&bounds, &pointer)) return;
  const bool at_top = gtk_widget_get_valign(counter) == GTK_ALIGN_START;
  gtk_widget_set_valign(counter, at_top ? GTK_ALIGN_END : GTK_ALIGN_START);
}

// Newest first, so the top row is the latest download.
void DownloadsList::prepend(const DownloadListRow& row) {
  gtk_list_box_prepend(GTK_LIST_BOX(list_), row.widget());
  // The list hides its placeholder from the screen only: screen readers would still read
  // "No downloads yet" below the rows.
  gtk_widget_set_visible(empty_, FALSE);
}

void DownloadsList::remove(const DownloadListRow& row) {
  gtk_list_box_remove(GTK_LIST_BOX(list_), row.widget());
  // The placeholder shows again only when no row is left at index 0.
  gtk_widget_set_visible(empty_, gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), 0) == nullptr);
  fit_rows();
}

// For example, a list 356 wide that measures 500 high gets a minimum content height of 420 and
// scrolls; one that measures 300 gets 300.
void DownloadsList::fit_rows() {
  // GTK 4.8's scrolled window asks for the list's height at the list's natural width, at
  // which a wrapping line (a failure's reason) takes one line less than at the width the
  // list has: the bottom row would be cut off by as much. Measured at its own width here.
  const int width = gtk_widget_get_width(list_);
  if (width <= 0) return;  // not laid out yet; the next change of a row measures it
  int height = 0;
  gtk_widget_measure(list_, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_),
                                             std::min(height, most_list_height));
}

// The panel's visibility is the only record of whether the list is open.
bool DownloadsList::is_open() const { return gtk_widget_get_visible(panel_.get()) != FALSE; }

void DownloadsList::set_open(bool open) { gtk_widget_set_visible(panel_.get(), open); }

void DownloadsList::focus(GtkWidget* target) {
  // A null target sends the keyboard to the close button.
  gtk_widget_grab_focus(target != nullptr ? target : close_button_);
}

bool DownloadsList::has_focus() const {
  // The panel has a focus child only while focus sits somewhere inside it.
  return gtk_widget_get_focus_child(panel_.get()) != nullptr;
}

// For example, with two downloads running the label shows running_badge(2), and the accessible
// name reads "Downloads, " plus that badge plus " running (Ctrl+J)".
void DownloadsList::show_count(unsigned running) {
  const std::string count = running_badge(running);
  gtk_label_set_text(GTK_LABEL(counter_label_), count.c_str());
  const std::string name = "Downloads, " + count + " running (Ctrl+J)";
  gtk_accessible_update_property(GTK_ACCESSIBLE(counter_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
  // The badge shows only while the panel is closed and at least one download runs, so callers must
  // call this again after opening or closing the panel.
  gtk_widget_set_visible(counter_.get(), !is_open() && running > 0);
}

}  // namespace tessaly::host::gtk
