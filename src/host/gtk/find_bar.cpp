#include "host/gtk/find_bar.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "host/gtk/browser_keys.hpp"  // the host's script world

namespace tessaly::host::gtk {
namespace {

constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// The current match is the page's selection, which the engine paints pale grey while the
// keyboard is in the bar, below the bright yellow of the other matches. While the bar is
// open it is the most visible of them all, whatever the page's own selection colours.
constexpr const char* current_match_style =
    "::selection { background-color: #f57900 !important; color: #000 !important; }";
// Between the bar and the view's edges, and between the bar and the downloads list.
constexpr int bar_margin = 8;
// A selection longer than this is no search term the user meant.
constexpr std::size_t max_query_from_selection = 200;

GtkWidget* icon_button(const char* icon, const char* label) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_set_tooltip_text(button, label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label,
                                 -1);
  // The keyboard stays in the entry when a button is clicked.
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

// The selected text as a query: its first line, trimmed, unless it is too long to be one.
std::string query_from_selection(std::string_view text) {
  const auto line_end = text.find_first_of("\r\n");
  if (line_end != std::string_view::npos) text = text.substr(0, line_end);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (text.size() > max_query_from_selection) return {};
  return std::string(text);
}

}  // namespace

FindBar::FindBar(WebKitWebView* view, GtkOverlay* overlay)
    : view_(GObjectRef<WebKitWebView>::retain(view)), overlay_(overlay) {
  // A toolbar named for what it does, so that screen readers announce it as the find bar.
  bar_ = GObjectRef<GtkWidget>::adopt(GTK_WIDGET(
      g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 6,
                   "accessible-role", GTK_ACCESSIBLE_ROLE_TOOLBAR, nullptr)));
  GtkWidget* bar = bar_.get();
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Find in page", -1);
  gtk_widget_add_css_class(bar, "toolbar");
  gtk_widget_add_css_class(bar, "background");
  gtk_widget_add_css_class(bar, "frame");
  // Placed by on_child_position: top right, clear of the downloads list, never wider than
  // the view (the entry gives way down to a few characters at the window's narrowest).

  entry_ = GObjectRef<GtkWidget>::adopt(gtk_search_entry_new());
  gtk_widget_set_hexpand(entry_.get(), TRUE);
  gtk_editable_set_width_chars(GTK_EDITABLE(entry_.get()), 6);
  gtk_editable_set_max_width_chars(GTK_EDITABLE(entry_.get()), 26);
  g_object_set(entry_.get(), "placeholder-text", "Find in page", nullptr);
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry_.get()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Find in page", -1);
  gtk_box_append(GTK_BOX(bar), entry_.get());

  count_ = GObjectRef<GtkWidget>::adopt(gtk_label_new(nullptr));
  gtk_label_set_width_chars(GTK_LABEL(count_.get()), 9);
  gtk_label_set_xalign(GTK_LABEL(count_.get()), 0.5F);
  gtk_widget_add_css_class(count_.get(), "numeric");
  gtk_box_append(GTK_BOX(bar), count_.get());

  GtkWidget* previous = icon_button("go-up-symbolic", "Previous match");
  GtkWidget* next = icon_button("go-down-symbolic", "Next match");
  GtkWidget* close = icon_button("window-close-symbolic", "Close find bar");
  gtk_box_append(GTK_BOX(bar), previous);
  gtk_box_append(GTK_BOX(bar), next);
  gtk_box_append(GTK_BOX(bar), close);

  gtk_widget_set_visible(bar, FALSE);
  gtk_overlay_add_overlay(overlay, bar);

  current_match_style_.reset(webkit_user_style_sheet_new(
      current_match_style, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
      nullptr, nullptr));

  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  child_position_ = SignalConnection(overlay, "get-child-position",
                                     G_CALLBACK(on_child_position), this);
  search_changed_ = SignalConnection(entry_.get(), "search-changed",
                                     G_CALLBACK(on_search_changed), this);
  found_ = SignalConnection(finder, "found-text", G_CALLBACK(on_found), this);
  not_found_ = SignalConnection(finder, "failed-to-find-text", G_CALLBACK(on_not_found), this);
  load_changed_ = SignalConnection(view, "load-changed", G_CALLBACK(on_load_changed), this);
  previous_clicked_ = SignalConnection(
      previous, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<FindBar*>(self)->find_previous();
      }),
      this);
  next_clicked_ = SignalConnection(next, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                                     static_cast<FindBar*>(self)->find_next();
                                   }),
                                   this);
  close_clicked_ = SignalConnection(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                                      static_cast<FindBar*>(self)->close();
                                    }),
                                    this);
}

FindBar::~FindBar() {
  if (selection_read_) g_cancellable_cancel(selection_read_.get());
  GtkWidget* parent = gtk_widget_get_parent(bar_.get());
  if (parent != nullptr && GTK_IS_OVERLAY(parent)) {
    gtk_overlay_remove_overlay(GTK_OVERLAY(parent), bar_.get());
  }
}

bool FindBar::is_open() const { return gtk_widget_get_visible(bar_.get()) != FALSE; }

bool FindBar::has_focus() const {
  GtkWidget* bar = bar_.get();
  GtkRoot* root = gtk_widget_get_root(bar);
  GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
  return focus != nullptr && (focus == bar || gtk_widget_is_ancestor(focus, bar));
}

void FindBar::open() {
  // The page's selection comes from its process; until it is there the bar shows the last
  // query, so typing right away is never lost.
  if (!is_open()) show_with_query(last_query_);
  gtk_widget_grab_focus(entry_.get());
  select_query();
  if (selection_read_) g_cancellable_cancel(selection_read_.get());
  selection_read_ = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  webkit_web_view_evaluate_javascript(view_.get(), "getSelection().toString()", -1,
                                      host_script_world, nullptr, selection_read_.get(),
                                      on_selection_read, this);
}

void FindBar::on_selection_read(GObject* view, GAsyncResult* result, gpointer self) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    // Cancelled: the bar has gone (do not touch it), or another read replaced this one.
    return;
  }
  auto& bar = *static_cast<FindBar*>(self);
  bar.selection_read_.reset();
  if (jsc_value_is_string(value)) {
    g_autofree char* text = jsc_value_to_string(value);
    const std::string query = query_from_selection(text);
    const char* shown = gtk_editable_get_text(GTK_EDITABLE(bar.entry_.get()));
    // Unless the user has begun to type or edit meanwhile.
    if (!query.empty() && query != shown && bar.is_open() && bar.replace_on_typing_) {
      bar.show_with_query(query);
      bar.select_query();
    }
  }
}

void FindBar::show_with_query(const std::string& query) {
  if (!is_open()) {
    webkit_user_content_manager_add_style_sheet(
        webkit_web_view_get_user_content_manager(view_.get()), current_match_style_.get());
  }
  gtk_widget_set_visible(bar_.get(), TRUE);
  const char* shown = gtk_editable_get_text(GTK_EDITABLE(entry_.get()));
  if (query != shown) gtk_editable_set_text(GTK_EDITABLE(entry_.get()), query.c_str());
  search(query);
}

// The query as it was put in is selected, and the first text typed replaces it. The
// selection alone cannot promise that: the page's selection, which the search moves to the
// match, takes the desktop's primary selection, and the entry lets go of its own then.
void FindBar::select_query() {
  replace_on_typing_ = true;
  gtk_editable_select_region(GTK_EDITABLE(entry_.get()), 0, -1);
}

void FindBar::before_key(guint keyval, GdkModifierType state) {
  const bool modifier = (keyval >= GDK_KEY_Shift_L && keyval <= GDK_KEY_Hyper_R) ||
                        (keyval >= GDK_KEY_ISO_Lock && keyval <= GDK_KEY_ISO_Level5_Lock);
  if (!replace_on_typing_ || modifier) return;
  constexpr auto shortcut_modifiers = GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK;
  const bool types = (state & shortcut_modifiers) == 0 && gdk_keyval_to_unicode(keyval) != 0;
  const bool deletes = keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete;
  const bool pastes = (gdk_keyval_to_lower(keyval) == GDK_KEY_v &&
                       (state & shortcut_modifiers) == GDK_CONTROL_MASK) ||
                      (keyval == GDK_KEY_Insert && (state & GDK_SHIFT_MASK) != 0);
  if (types || deletes || pastes) gtk_editable_select_region(GTK_EDITABLE(entry_.get()), 0, -1);
  replace_on_typing_ = false;
}

void FindBar::search(const std::string& query) {
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_.get());
  position_.search_started();
  awaiting_count_ = false;
  searched_query_ = query;
  if (query.empty()) {
    webkit_find_controller_search_finish(finder);
    show_count();
    return;
  }
  last_query_ = query;
  // The engine searches on from the page's selection, which is the last match while the
  // user types. Without one it starts at the top, and the first match is number 1.
  webkit_web_view_evaluate_javascript(view_.get(), "getSelection().removeAllRanges()", -1,
                                      host_script_world, nullptr, nullptr, nullptr, nullptr);
  awaiting_count_ = true;
  webkit_find_controller_search(finder, query.c_str(), find_options,
                                FindPosition::most_matches);
}

void FindBar::find_next() { step(true); }
void FindBar::find_previous() { step(false); }

void FindBar::step(bool forward) {
  if (!is_open()) {
    show_with_query(last_query_);
    gtk_widget_grab_focus(entry_.get());
    select_query();
    return;
  }
  if (position_.count() == 0) return;
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_.get());
  // The engine wraps around; the number follows it.
  position_.step(forward);
  if (forward) {
    webkit_find_controller_search_next(finder);
  } else {
    webkit_find_controller_search_previous(finder);
  }
  show_count();
}

void FindBar::close() {
  if (!is_open()) return;
  if (selection_read_) g_cancellable_cancel(selection_read_.get());
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_.get()));
  webkit_user_content_manager_remove_style_sheet(
      webkit_web_view_get_user_content_manager(view_.get()), current_match_style_.get());
  gtk_widget_set_visible(bar_.get(), FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void FindBar::show_count() {
  GtkWidget* entry = entry_.get();
  const std::string text = position_.label();
  gtk_label_set_text(GTK_LABEL(count_.get()), text.c_str());
  if (text == "No matches") {
    gtk_widget_add_css_class(entry, "error");
  } else {
    gtk_widget_remove_css_class(entry, "error");
  }
  // Read with the entry by screen readers, and the count's own name.
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 text.c_str(), -1);
}

void FindBar::on_search_changed(GtkSearchEntry* entry, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  const char* query = gtk_editable_get_text(GTK_EDITABLE(entry));
  // The text set when the bar opened has been searched for already.
  if (!bar.is_open() || bar.searched_query_ == query) return;
  bar.search(query);
}

// The answer to a search carries the number of matches; the answer to a step counts only
// the match the engine moved to, and the position is counted here (FindPosition).
void FindBar::on_found(WebKitFindController* /*finder*/, guint match_count, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  if (!bar.awaiting_count_) return;
  bar.awaiting_count_ = false;
  bar.position_.found(match_count);
  if (bar.replace_on_typing_) gtk_editable_select_region(GTK_EDITABLE(bar.entry_.get()), 0, -1);
  bar.show_count();
}

void FindBar::on_not_found(WebKitFindController* /*finder*/, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  // Also when a step finds nothing any more: the page changed under the query.
  bar.awaiting_count_ = false;
  bar.position_.found(0);
  bar.show_count();
}

// Top right, as wide as it likes up to the view's width; below the downloads list when that
// is open where the bar would be, or at the bottom when there is no room below it.
gboolean FindBar::on_child_position(GtkOverlay* overlay, GtkWidget* widget,
                                    GdkRectangle* allocation, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  if (widget != bar.bar_.get()) return FALSE;
  const int view_width = gtk_widget_get_width(GTK_WIDGET(overlay));
  const int view_height = gtk_widget_get_height(GTK_WIDGET(overlay));
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                     nullptr);
  const int width = std::max(minimum, std::min(natural, view_width - 2 * bar_margin));
  int height = 0;
  gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr,
                     nullptr);
  allocation->width = width;
  allocation->height = height;
  allocation->x = std::max(bar_margin, view_width - width - 2 * bar_margin);
  allocation->y = bar_margin;

  GtkWidget* other = bar.keep_clear_of_;
  graphene_rect_t bounds;
  if (other != nullptr && gtk_widget_get_visible(other) &&
      gtk_widget_compute_bounds(other, GTK_WIDGET(overlay), &bounds)) {
    const int other_left = static_cast<int>(bounds.origin.x);
    const int other_right = static_cast<int>(bounds.origin.x + bounds.size.width);
    const int other_bottom = static_cast<int>(bounds.origin.y + bounds.size.height);
    const bool overlaps = allocation->x < other_right && other_left < allocation->x + width &&
                          allocation->y < other_bottom;
    if (overlaps) {
      const int below = other_bottom + bar_margin;
      allocation->y = below + height + bar_margin <= view_height
                          ? below
                          : std::max(0, view_height - height - bar_margin);
    }
  }
  return TRUE;
}

// Another page: the same query in it, once it is there.
void FindBar::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
  auto& bar = *static_cast<FindBar*>(self);
  if (event != WEBKIT_LOAD_FINISHED || !bar.is_open()) return;
  bar.search(gtk_editable_get_text(GTK_EDITABLE(bar.entry_.get())));
}

}  // namespace tessaly::host::gtk
