#pragma once
// The one router of a view's keys and mouse buttons (the table is host/browser_keys.hpp;
// the view's owner runs the commands). The page comes first: a key reaches the table only
// when the page left it alone, that is, when no keydown handler called preventDefault() and
// the engine did nothing with it either, or when the keyboard is in one of the window's
// own bars (the find bar, the downloads list), where the page never sees it.
//
// How the engine tells: the web view takes every key press to its page and stops it there.
// When the page's process answers that nothing used the key, the engine sends the same
// event through the window once more, and the view lets it pass on to its parents, where
// the overlay's handler (bubble phase) gets it. Keys the page cannot see, such as Esc
// while no document exists yet, come back the same way. The engine itself keeps every
// arrow key (it scrolls with them, or tries to, even with Alt held), so for Alt+Left and
// Alt+Right the navigation guard in the page's process, from its own script world, reports
// the key once the page's handlers have all run and left it alone.
//
// Taken before the page on purpose: the mouse's side buttons (the engine would give the
// page a primary click for them) and the toolkit's inspector keys (shortcut_guard.hpp).

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>

#include "host/browser_keys.hpp"
#include "host/glib/gobject_ref.hpp"

namespace tessaly::host::gtk {

class BrowserView;

// The browser command of a key press as the toolkit reports it, or nothing.
[[nodiscard]] std::optional<BrowserCommand> command_for_key(guint keyval, guint keycode,
                                                            GdkModifierType state,
                                                            KeyFocus focus);

// Where the host runs its own scripts in a page (to read and clear the selection): a world
// apart from the page's scripts, which cannot replace what the host calls there.
inline constexpr const char* host_script_world = "tessaly-host";

class BrowserKeys {
 public:
  // Before the view's first load; `owner`'s view and overlay exist already. The owner
  // outlives the router.
  explicit BrowserKeys(BrowserView& owner);
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;
  ~BrowserKeys();

 private:
  static gboolean on_key_in_bars(GtkEventControllerKey* keys, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer self);
  static gboolean on_key_left_alone(GtkEventControllerKey* keys, guint keyval, guint keycode,
                                    GdkModifierType state, gpointer self);
  static void on_button_pressed(GtkGestureClick* gesture, int presses, double x, double y,
                                gpointer self);
  static gboolean on_page_key(WebKitWebView* view, WebKitUserMessage* message, gpointer self);

  BrowserView& owner_;
  GObjectRef<GtkEventController> keys_in_bars_;
  GObjectRef<GtkEventController> keys_left_alone_;
  GObjectRef<GtkGesture> buttons_;

  SignalConnection key_in_bars_;
  SignalConnection key_left_alone_;
  SignalConnection button_pressed_;
  SignalConnection page_key_;
};

}  // namespace tessaly::host::gtk
