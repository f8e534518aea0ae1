#pragma once
// The browser's keys and mouse buttons in one view's window (the table is in
// host/browser_keys.hpp). The page comes first: a key reaches the table only when the page
// left it alone, that is, when no keydown handler called preventDefault() and the engine
// did nothing with it either.
//
// How the engine tells: the web view takes every key press to its page and stops it there.
// When the page's process answers that nothing used the key, the engine sends the same
// event through the window once more, and the view lets it pass on to its parents, where
// the overlay's handler (bubble phase) gets it. Keys the page cannot see, such as Esc
// while no document exists yet, come back the same way. The engine itself keeps every
// arrow key (it scrolls with them, or tries to, even with Alt held), so for Alt+Left and
// Alt+Right a listener of the host's own, added to every document before the page's
// scripts, reports the key once the page's handlers have all run and left it alone.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>

#include "host/browser_keys.hpp"
#include "host/glib/gobject_ref.hpp"
#include "host/gtk/find_bar.hpp"

namespace tessaly::host::gtk {

// The browser command of a key press as the toolkit reports it, or nothing.
[[nodiscard]] std::optional<BrowserCommand> command_for_key(guint keyval, guint keycode,
                                                            GdkModifierType state,
                                                            KeyFocus focus);

// Where the host runs its own scripts in a page (to read and clear the selection): a world
// apart from the page's scripts, which cannot replace what the host calls there.
inline constexpr const char* host_script_world = "tessaly-host";

class BrowserKeys {
 public:
  // Before the view's first load. `overlay` holds the view; the find bar goes over it.
  BrowserKeys(WebKitWebView* view, GtkOverlay* overlay);
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;
  ~BrowserKeys();

  void run(BrowserCommand command);

 private:
  static gboolean on_key_pressed(GtkEventControllerKey* keys, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer self);
  static void on_button_pressed(GtkGestureClick* gesture, int presses, double x, double y,
                                gpointer self);
  static gboolean on_page_key(WebKitWebView* view, WebKitUserMessage* message, gpointer self);

  GObjectRef<WebKitWebView> view_;
  GObjectRef<GtkEventController> keys_;
  GObjectRef<GtkGesture> buttons_;
  FindBar find_bar_;

  SignalConnection key_pressed_;
  SignalConnection button_pressed_;
  SignalConnection page_key_;
};

}  // namespace tessaly::host::gtk
