#pragma once
// The program's own words inside a window, over its web view: a small notice at the
// bottom (a download that finished, say) and a cover that hides a page which stopped
// working. Both belong to the layer that wraps the view.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tessaly::host::gtk {

struct Notice {
  std::string text;
  std::string action_label;                  // a button beside the text when not empty
  std::move_only_function<void()> action;    // run when the button is pressed
  bool stays = false;                        // stays until replaced or closed, else fades after a while
};

// Wraps `view` in the layer that carries notices and returns the layer: it takes the
// view's place as the window's child.
[[nodiscard]] GtkWidget* wrap_in_notice_layer(WebKitWebView* view);

// Shows `notice` over the view, in place of the notice shown before. Does nothing when
// the view is not wrapped (it has been taken out of its window).
void show_notice(WebKitWebView* view, Notice notice);

// Hides the page under a message with one button; `action` runs when it is pressed, after
// the cover is gone. Covering again replaces the message.
void cover_view(WebKitWebView* view, const std::string& title, const std::string& text,
                const std::string& action_label, std::move_only_function<void()> action);

// Takes the cover away, if there is one.
void uncover_view(WebKitWebView* view);

// Names a button that shows `label` (with its mnemonic: "_Allow") by the label's words, as
// screen readers should say them: left to itself, GTK 4.8 names a button by its label and
// the text inside together ("_Allow Allow"). Call it after each change of the label.
void name_button(GtkWidget* button, const std::string& label);

}  // namespace tessaly::host::gtk
