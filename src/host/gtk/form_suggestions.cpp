/*
 * Offers remembered entries under a form field of the service's pages and stores what the page's
 * forms send. The web process reports three things as user messages: a field was entered, a field
 * was left, or a form was sent. Each message is checked, bound to the page's site, and passed to
 * the form memory. Matching entries fill a list box in a popover set at the field, below it or
 * else above it, and never under the pointer. A capture-phase key controller on the overlay drives
 * highlighting, choosing and forgetting. `field_` (the latest ask and its entries), `field_area_`
 * and `placed_at_` are shared by the handlers.
 */
#include "host/gtk/form_suggestions.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gtk/extension/guard_protocol.hpp"
#include "url/url.hpp"

namespace tessaly::host::gtk {
namespace {

// The limit given to the store when asking for one field's entries.
constexpr std::size_t most_suggestions = 5;
// What a web process may send at most; longer text is never a field this stores.
constexpr std::size_t longest_text = 1024;
// `form_sent` reads at most this many entries of a sent form; any after them are neither read nor
// stored.
constexpr std::size_t most_sent_fields = 100;
// A field's place beyond this many pixels is not on any screen.
constexpr double farthest = 100000.0;
// How long the list takes no click after it appears or moves, in microseconds.
constexpr gint64 settling_time = 500'000;
// The field's width is clamped to these bounds as the list's width. A 120 px field gets 180, and a
// 900 px one gets 600.
constexpr int narrowest_list = 180;
constexpr int widest_list = 600;

// Counts bytes, not characters; exactly 1024 bytes still passes.
bool short_enough(std::string_view text) { return text.size() <= longest_text; }

// Rejects NaN and both infinities, as well as anything beyond ±100000. Negative values pass here;
// `asked` rejects negative sizes itself.
bool is_place(double value) { return std::isfinite(value) && std::abs(value) <= farthest; }

// Logs only on failure; the popover goes on as if the store had succeeded.
void report(const std::expected<void, std::string>& saved) {
  if (!saved) g_warning("form memory not saved: %s", saved.error().c_str());
}

// A display without a compositor cannot show a surface's transparent parts: the popover's
// shadow and rounded corners would come out as a black frame. There it is drawn square,
// without a shadow, so its surface is exactly what it shows.
void draw_solid_where_nothing_composites(GtkWidget* popover) {
  GdkDisplay* display = gtk_widget_get_display(popover);
  // On a compositing display nothing is added, and the theme's shadow and corners stay.
  if (gdk_display_is_composited(display)) return;
  static constexpr const char* solid_style =
      "popover.solid-surface > contents { box-shadow: none; border-radius: 0; margin: 0; }";
  // Built once, on the first call without a compositor, and kept for the rest of the process;
  // later popovers reuse it.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* created = gtk_css_provider_new();
    gtk_css_provider_load_from_data(created, solid_style, -1);
    return created;
  }();
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The rule matches only popovers carrying this class, so other popovers keep their look.
  gtk_widget_add_css_class(popover, "solid-surface");
}

}  // namespace

FormSuggestions::FormSuggestions(WebKitWebView* view, GtkOverlay* overlay, std::string domain,
                                 FormMemory* memory)
    : view_(view),
      domain_(std::move(domain)),
      memory_(memory),
      popover_(gtk_popover_new()),
      list_(GTK_LIST_BOX(gtk_list_box_new())),
      keys_(gtk_event_controller_key_new()),
      overlay_(overlay) {
  // The page keeps the keyboard: the popover takes no focus and closes only when told.
  gtk_popover_set_autohide(GTK_POPOVER(popover_), FALSE);
  gtk_popover_set_has_arrow(GTK_POPOVER(popover_), FALSE);
  gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
  gtk_widget_set_halign(popover_, GTK_ALIGN_START);
  gtk_widget_set_can_focus(popover_, FALSE);
  gtk_widget_add_css_class(popover_, "menu");
  draw_solid_where_nothing_composites(popover_);
  // The single selected row is the highlighted entry that `highlighted` reads. A single click
  // activates a row, which reaches `on_row_activated`.
  gtk_list_box_set_selection_mode(list_, GTK_SELECTION_SINGLE);
  gtk_list_box_set_activate_on_single_click(list_, TRUE);
  gtk_popover_set_child(GTK_POPOVER(popover_), GTK_WIDGET(list_));
  gtk_accessible_update_property(GTK_ACCESSIBLE(popover_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Earlier entries", -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(list_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Earlier entries", -1);
  // With the view as parent, the popover is placed in the view's pixels; `field_area_` and
  // `pointing_to` use that space.
  gtk_widget_set_parent(popover_, GTK_WIDGET(view_));

  // Capture phase on the overlay: the popover's keys before the page gets them.
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  // The overlay is an ancestor of the view, so in the capture phase these keys arrive before the
  // page's. The destructor removes the controller again.
  gtk_widget_add_controller(GTK_WIDGET(overlay_), keys_);

  message_ = SignalConnection(view_, "user-message-received", G_CALLBACK(on_message), this);
  key_pressed_ = SignalConnection(keys_, "key-pressed", G_CALLBACK(on_key), this);
  row_activated_ = SignalConnection(list_, "row-activated", G_CALLBACK(on_row_activated), this);
  loads_ = SignalConnection(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

FormSuggestions::~FormSuggestions() {
  // Key and row handlers are cut first, so no callback reaches this object while the controller
  // and the popover are taken down.
  key_pressed_.disconnect();
  row_activated_.disconnect();
  gtk_widget_remove_controller(GTK_WIDGET(overlay_), keys_);
  gtk_widget_unparent(popover_);
}

// Known names return TRUE even when their parameters have the wrong type, so the message is taken
// and ignored. Unknown names return FALSE and stay free for other handlers of the view.
gboolean FormSuggestions::on_message(WebKitWebView* /*view*/, WebKitUserMessage* message,
                                     gpointer self) {
  auto& suggestions = *static_cast<FormSuggestions*>(self);
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // Null parameters count as the wrong type.
  const auto of_type = [&](const char* type) {
    return parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(type));
  };
  if (g_strcmp0(name, webkit::form_ask_message) == 0) {
    if (of_type(webkit::form_ask_type)) suggestions.asked(parameters);
    return TRUE;
  }
  if (g_strcmp0(name, webkit::form_done_message) == 0) {
    if (of_type(webkit::form_done_type)) {
      guint32 ask = 0;
      g_variant_get(parameters, "(u)", &ask);
      // The field is left: Down elsewhere is the page's again.
      if (ask == suggestions.field_.ask) {
        suggestions.hide();
        // This resets the ask to 0, which `on_key` checks before Down reopens the list.
        suggestions.field_ = Field{};
      }
    }
    return TRUE;
  }
  if (g_strcmp0(name, webkit::form_sent_message) == 0) {
    if (of_type(webkit::form_sent_type)) suggestions.form_sent(parameters);
    return TRUE;
  }
  return FALSE;
}

std::string FormSuggestions::site_of(const char* origin) const {
  // An empty result from `form_site` means the origin is not one of the service's.
  std::string site = form_site(origin, domain_);
  if (site.empty()) return {};
  // The guard reports the frame's origin; a frame of the page's own origin is all it may
  // speak for, and the view knows which page it shows.
  const char* page = webkit_web_view_get_uri(view_);
  // A missing URI is parsed as "", which cannot match any site, so the result is "".
  const auto shown = url::parse(page != nullptr ? page : "");
  if (!shown || shown->origin().serialization() != site) return {};
  return site;
}

void FormSuggestions::asked(GVariant* parameters) {
  guint32 ask = 0;
  const char* origin = nullptr;
  const char* name = nullptr;
  const char* type = nullptr;
  const char* autocomplete = nullptr;
  const char* value = nullptr;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // The `&s` strings point into `parameters` and are used only within this call.
  g_variant_get(parameters, "(u&s&s&s&s&sdddd)", &ask, &origin, &name, &type, &autocomplete,
                &value, &x, &y, &width, &height);
  // Cleared first, so any rejection below leaves no ask that Down could reopen.
  field_ = Field{};
  if (memory_ == nullptr || !short_enough(name) || !short_enough(type) ||
      !short_enough(autocomplete) || !short_enough(value) || !is_place(x) || !is_place(y) ||
      !is_place(width) || !is_place(height) || width < 0 || height < 0) {
    hide();
    return;
  }
  std::string site = site_of(origin);
  // The store's rule on type, autocomplete and name decides whether this kind of field is offered
  // at all.
  if (site.empty() || !field_is_remembered({type, autocomplete, name})) {
    hide();
    return;
  }
  auto values = memory_->suggestions(site, name, value, most_suggestions);
  field_ = Field{ask, std::move(site), name, std::move(values)};
  // No entries means no list; the ask is still kept, but Down needs entries to reopen.
  if (field_.values.empty()) {
    hide();
    return;
  }
  // CSS pixels of the page to the view's own.
  const double zoom = webkit_web_view_get_zoom_level(view_);
  const int view_width = gtk_widget_get_width(GTK_WIDGET(view_));
  const int view_height = gtk_widget_get_height(GTK_WIDGET(view_));
  // Rounds, then clamps. `max(low, high)` keeps the range valid in a view narrower than `low`: a
  // view 0 wide gives high -1, so the range is [0, 0].
  const auto place = [](double pixels, int low, int high) {
    return std::clamp(static_cast<int>(std::lround(pixels)), low, std::max(low, high));
  };
  field_area_.x = place(x * zoom, 0, view_width - 1);
  field_area_.y = place(y * zoom, 0, view_height - 1);
  // The width is capped at what is left of the view to the field's right. With x 50.4 at zoom 1.5,
  // x is 76; a width of 300 gives 450, which in a 400 px view is cut to 324.
  field_area_.width = place(width * zoom, 1, view_width - field_area_.x);
  field_area_.height = place(height * zoom, 1, view_height - field_area_.y);
  // Rows are filled before `show` so that `list_area` measures the new entries.
  fill_rows();
  show(field_area_);
}

void FormSuggestions::form_sent(GVariant* parameters) {
  if (memory_ == nullptr) return;
  const char* origin = nullptr;
  // The iterator is freed when it goes out of scope.
  g_autoptr(GVariantIter) fields = nullptr;
  g_variant_get(parameters, "(&sa(ssssb))", &origin, &fields);
  const std::string site = site_of(origin);
  if (site.empty()) return;
  std::vector<SentField> sent;
  const char* name = nullptr;
  const char* type = nullptr;
  const char* autocomplete = nullptr;
  const char* value = nullptr;
  gboolean was_password = FALSE;
  while (sent.size() < most_sent_fields &&
         g_variant_iter_next(fields, "(&s&s&s&sb)", &name, &type, &autocomplete, &value,
                             &was_password)) {
    sent.push_back({{type, autocomplete, name}, value, was_password != FALSE});
  }
  const auto remembered = memory_->remember_send(site, sent, std::chrono::steady_clock::now());
  // Only the error path logs; the error is wrapped again to reuse `report`.
  if (!remembered) report(std::unexpected(remembered.error()));
}

void FormSuggestions::fill_rows() {
  // Rows from an earlier field or a forgotten entry are all removed before the new ones go in.
  while (GtkWidget* row = gtk_widget_get_first_child(GTK_WIDGET(list_))) {
    gtk_list_box_remove(list_, row);
  }
  for (const std::string& value : field_.values) {
    GtkWidget* label = gtk_label_new(value.c_str());  // the page's text as text
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_widget_set_margin_start(label, 8);
    gtk_widget_set_margin_end(label, 8);
    gtk_widget_set_margin_top(label, 4);
    gtk_widget_set_margin_bottom(label, 4);
    GtkWidget* row = gtk_list_box_row_new();
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), label);
    // Rows never take focus; the keyboard highlights by selection while the page keeps the
    // keyboard.
    gtk_widget_set_focusable(row, FALSE);
    // The label may be shortened at 60 characters, while the accessible label carries the whole
    // entry.
    gtk_accessible_update_property(GTK_ACCESSIBLE(row), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   value.c_str(), -1);
    gtk_list_box_append(list_, row);
  }
}

GdkRectangle FormSuggestions::list_area(const GdkRectangle& field, GtkPositionType side) const {
  // The list's own size (a popover not yet shown measures nothing) and the popover's
  // frame around it.
  constexpr int frame = 16;
  int width = 0;
  int height = 0;
  // Natural width first, then the height for that width, plus the frame. A 200×90 list gives
  // 216×106. Below a field at y 100, 30 high, the top is 130; above it, the top is -6, which
  // `show` turns down.
  gtk_widget_measure(GTK_WIDGET(list_), GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr,
                     nullptr);
  gtk_widget_measure(GTK_WIDGET(list_), GTK_ORIENTATION_VERTICAL, width, nullptr, &height,
                     nullptr, nullptr);
  width += frame;
  height += frame;
  const int top = side == GTK_POS_TOP ? field.y - height : field.y + field.height;
  // The list is at least as wide as the field.
  return {field.x, top, std::max(width, field.width), height};
}

std::optional<graphene_point_t> FormSuggestions::pointer_position() const {
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view_));
  GdkSurface* surface = native != nullptr ? gtk_native_get_surface(native) : nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || pointer == nullptr) return std::nullopt;
  double x = 0;
  double y = 0;
  // This fails when the pointer is not over the window's surface, and then the position is none.
  if (!gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) return std::nullopt;
  double offset_x = 0;
  double offset_y = 0;
  // Device positions are in surface coordinates; taking off the surface transform gives the native
  // widget's coordinates, which are then translated to the view's.
  gtk_native_get_surface_transform(native, &offset_x, &offset_y);
  double view_x = 0;
  double view_y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), GTK_WIDGET(view_), x - offset_x,
                                        y - offset_y, &view_x, &view_y)) {
    return std::nullopt;
  }
  return graphene_point_t{static_cast<float>(view_x), static_cast<float>(view_y)};
}

bool FormSuggestions::under_pointer(const GdkRectangle& area) const {
  const auto pointer_at_ = pointer_position();
  // With no known pointer position, nothing counts as under it, and the list may open below.
  if (!pointer_at_) return false;
  // A few pixels around it: the list's own shadow and the pointer's size.
  constexpr float margin = 8.0F;
  // For an area spanning x 10 to 210, a pointer at x 4 counts, because 10 - 8 = 2.
  return pointer_at_->x >= static_cast<float>(area.x) - margin &&
         pointer_at_->x < static_cast<float>(area.x + area.width) + margin &&
         pointer_at_->y >= static_cast<float>(area.y) - margin &&
         pointer_at_->y < static_cast<float>(area.y + area.height) + margin;
}

void FormSuggestions::show(const GdkRectangle& field) {
  gtk_widget_set_size_request(GTK_WIDGET(list_),
                              std::clamp(field.width, narrowest_list, widest_list), -1);
  // Below the field, else above it; never where the pointer is.
  GtkPositionType side = GTK_POS_BOTTOM;
  GdkRectangle area = list_area(field, side);
  if (under_pointer(area)) {
    side = GTK_POS_TOP;
    area = list_area(field, side);
    // Above the field, the list must not run past the view's top or lie under the pointer either;
    // otherwise it stays hidden.
    if (area.y < 0 || under_pointer(area)) {
      hide();
      return;
    }
  }
  const bool shown = gtk_widget_get_visible(popover_);
  // The settling clock restarts only when the list appears or its area changes. Showing it again
  // in the same place keeps the earlier time.
  if (!shown || area.x != placed_area_.x || area.y != placed_area_.y ||
      area.width != placed_area_.width || area.height != placed_area_.height) {
    placed_at_ = g_get_monotonic_time();
    placed_area_ = area;
  }
  gtk_popover_set_position(GTK_POPOVER(popover_), side);
  gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &field);
  // No entry is highlighted on showing, so Enter goes to the page until Down or Up picks one.
  gtk_list_box_unselect_all(list_);
  gtk_popover_popup(GTK_POPOVER(popover_));
}

void FormSuggestions::hide() {
  // `field_` is kept, so Down can bring the list back.
  if (gtk_widget_get_visible(popover_)) gtk_popover_popdown(GTK_POPOVER(popover_));
}

int FormSuggestions::highlighted() const {
  GtkListBoxRow* row = gtk_list_box_get_selected_row(list_);
  // -1 means no row is highlighted.
  return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
}

void FormSuggestions::highlight(int step) {
  const int count = static_cast<int>(field_.values.size());
  if (count == 0) return;
  const int now = highlighted();
  // With 3 entries, Down from none goes to 0 and Up from none goes to 2. Down from 2 or Up from 0
  // leaves the range and clears the highlight.
  int next = now < 0 ? (step > 0 ? 0 : count - 1) : now + step;
  if (next < 0 || next >= count) {
    gtk_list_box_unselect_all(list_);  // back in the field, with what the user typed
    return;
  }
  gtk_list_box_select_row(list_, gtk_list_box_get_row_at_index(list_, next));
}

void FormSuggestions::choose(int index) {
  // Indexes outside the current entries are ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= field_.values.size()) return;
  WebKitUserMessage* message = webkit_user_message_new(
      webkit::form_fill_message,
      g_variant_new(webkit::form_fill_type, field_.ask,
                    field_.values[static_cast<std::size_t>(index)].c_str()));
  // A floating message: sending it takes it over.
  webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
  hide();
  // With no entries left, Down cannot reopen the list, although the ask stays.
  field_.values.clear();
}

void FormSuggestions::forget(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= field_.values.size()) return;
  const auto at = field_.values.begin() + index;
  // `memory_` is not null here: `asked` keeps no entries when there is no store.
  report(memory_->forget(field_.site, field_.name, *at));
  field_.values.erase(at);
  if (field_.values.empty()) {
    hide();
    return;
  }
  fill_rows();
  const int count = static_cast<int>(field_.values.size());
  // The highlight stays at the same index, or moves to the new last row. With 3 entries,
  // forgetting index 2 highlights 1.
  gtk_list_box_select_row(list_, gtk_list_box_get_row_at_index(list_, std::min(index, count - 1)));
}

gboolean FormSuggestions::on_key(GtkEventControllerKey* /*keys*/, guint keyval,
                                 guint /*keycode*/, GdkModifierType state, gpointer self) {
  auto& suggestions = *static_cast<FormSuggestions*>(self);
  // Any combination with Ctrl, Alt or Super passes on to the browser and the page; Shift is not in
  // the mask.
  if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
  const bool shown = gtk_widget_get_visible(suggestions.popover_);
  if (!shown) {
    // Down brings back the suggestions Esc closed, while the field keeps the focus.
    if ((keyval == GDK_KEY_Down || keyval == GDK_KEY_KP_Down) && suggestions.field_.ask != 0 &&
        !suggestions.field_.values.empty()) {
      suggestions.show(suggestions.field_area_);
      return TRUE;
    }
    return FALSE;
  }
  switch (keyval) {
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      suggestions.highlight(1);
      return TRUE;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      suggestions.highlight(-1);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // With a highlight, Enter chooses the entry and is taken; without one, the list closes and
      // Enter goes through.
      if (suggestions.highlighted() >= 0) {
        suggestions.choose(suggestions.highlighted());
        return TRUE;
      }
      suggestions.hide();  // the page's own Enter, e.g. sending the form
      return FALSE;
    case GDK_KEY_Escape:
      suggestions.hide();
      return TRUE;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      // Without a highlight, Delete is the field's own.
      if (suggestions.highlighted() >= 0) {
        suggestions.forget(suggestions.highlighted());
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void FormSuggestions::on_row_activated(GtkListBox* /*list*/, GtkListBoxRow* row, gpointer self) {
  // Rows take no keyboard focus: this is a click. Too soon after the list appeared, it
  // was meant for what lay there before.
  auto& suggestions = *static_cast<FormSuggestions*>(self);
  // A click 0.3 s after placing is dropped, while one at 0.6 s chooses. Enter is not held back
  // like this.
  if (g_get_monotonic_time() - suggestions.placed_at_ < settling_time) return;
  suggestions.choose(gtk_list_box_row_get_index(row));
}


void FormSuggestions::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                      gpointer self) {
  // Only the start of a load counts; clearing `field_` keeps the old page's entries from being
  // offered or reopened on the next page.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto& suggestions = *static_cast<FormSuggestions*>(self);
  suggestions.hide();
  suggestions.field_ = Field{};
}

}  // namespace tessaly::host::gtk
