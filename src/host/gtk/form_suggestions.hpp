#pragma once
// Earlier entries offered under a text field of the service's pages (form memory). The
// navigation guard in the web process says which field the user is in and what a form
// sent (extension/form_fields.hpp); this side checks each message like any input from a
// web process, stores what qualifies and shows the matching entries in a popover at the
// field. The page receives an entry only when the user chooses it: Up and Down highlight,
// Enter or a click chooses, Esc closes, Delete forgets the highlighted entry. The list
// never opens under the pointer and takes no click in its first half second, so a page
// cannot slide it under a click meant for something else.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/form_memory.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class FormSuggestions {
 public:
  // `overlay` holds `view`; `domain` is the service's. `memory` is the program's store,
  // which outlives every view, or null when nothing is remembered.
  FormSuggestions(WebKitWebView* view, GtkOverlay* overlay, std::string domain,
                  FormMemory* memory);
  ~FormSuggestions();
  FormSuggestions(const FormSuggestions&) = delete;
  FormSuggestions& operator=(const FormSuggestions&) = delete;

 private:
  // The field the suggestions are for: the latest ask from the page.
  struct Field {
    std::uint32_t ask = 0;
    std::string site;
    std::string name;
    std::vector<std::string> values;  // as shown, most wanted first
  };

  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static gboolean on_key(GtkEventControllerKey* keys, guint keyval, guint keycode,
                         GdkModifierType state, gpointer self);
  static void on_row_activated(GtkListBox* list, GtkListBoxRow* row, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void asked(GVariant* parameters);
  void form_sent(GVariant* parameters);
  // The site of a frame's origin when the view shows that origin's page, else "".
  [[nodiscard]] std::string site_of(const char* origin) const;
  void show(const GdkRectangle& field);
  // Where the list would cover the view when shown at `field` on `side`.
  [[nodiscard]] GdkRectangle list_area(const GdkRectangle& field, GtkPositionType side) const;
  [[nodiscard]] bool under_pointer(const GdkRectangle& area) const;
  // Where the pointer is over the view, in its pixels; none while it is elsewhere.
  [[nodiscard]] std::optional<graphene_point_t> pointer_position() const;
  void hide();
  void highlight(int step);
  [[nodiscard]] int highlighted() const;
  void choose(int index);
  void forget(int index);
  void fill_rows();

  WebKitWebView* view_;  // holds the popover; outlives this (BrowserView)
  std::string domain_;
  FormMemory* memory_;
  Field field_;
  GdkRectangle field_area_{};
  GtkWidget* popover_;  // a child of the view, unparented when this goes
  GtkListBox* list_;
  GtkEventController* keys_;  // owned by the overlay
  GtkOverlay* overlay_;       // holds the view; outlives this
  // When the list last appeared or moved: a click lands on it only after a moment, so a
  // click meant for what was under the pointer never chooses an entry.
  gint64 placed_at_ = 0;
  GdkRectangle placed_area_{};

  SignalConnection message_;
  SignalConnection key_pressed_;
  SignalConnection row_activated_;
  SignalConnection loads_;

};

}  // namespace tessaly::host::gtk
