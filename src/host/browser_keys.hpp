#pragma once
// The keys and mouse buttons a person expects to work in the window as they do in any
// web browser: find in page, reload, back and forward, stop, print, the downloads list.
// The page comes first: the host asks this table only about keys the page left alone, or
// pressed while the keyboard is in one of the window's own bars. The one exception is
// `keep_from_toolkit`, which the window takes before anything else sees it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessaly::host {

enum class BrowserCommand : std::uint8_t {
  find,                    // open the find bar (or focus it) with the page's selection
  find_next,               // the next match; opens the find bar with the last query when closed
  find_previous,           // the previous match; likewise
  dismiss,                 // close the find bar when it is open, else stop a load
  reload,
  reload_bypassing_cache,  // fetch everything again, not from the cache
  back,
  forward,
  print,
  toggle_downloads,        // open the downloads list with the keyboard in it, or close it
  // The toolkit's own interactive inspector (Ctrl+Shift+I, Ctrl+Shift+D): nothing happens.
  // Taken before the page and everything else in the window, also while the window holds
  // no page at all: it would let anyone at the keyboard look into and change the window.
  keep_from_toolkit,
};

// Modifier keys held with a key, as bits. Caps Lock, Num Lock and the like are not
// modifiers here: they never change what a key does.
enum KeyModifier : unsigned {
  no_modifier = 0,
  control_key = 1U << 0U,
  shift_key = 1U << 1U,
  alt_key = 1U << 2U,
  super_key = 1U << 3U,
};

// Where the keyboard focus is when the key is pressed.
enum class KeyFocus : std::uint8_t {
  page,       // the web view, or anything else in the window but the bars below
  find_bar,   // the find bar's entry or buttons
  downloads,  // the downloads list
};

struct BrowserKey {
  // The key's name as the X Keyboard Extension names key symbols ("F5", "Left", "Back"),
  // letters in lower case whatever Shift does to them.
  std::string_view key;
  unsigned modifiers;  // KeyModifier bits, exactly these held
  BrowserCommand command;
  bool find_bar_only;  // keys that the page keeps for itself, such as Enter
};

// Every key of the table, for the README and for lookups.
[[nodiscard]] std::span<const BrowserKey> browser_keys();

// The command for `key` held with exactly `modifiers`, pressed with the focus at `focus`;
// nothing when the key is not one of the browser's. Letters match in either case.
[[nodiscard]] std::optional<BrowserCommand> browser_command(std::string_view key,
                                                            unsigned modifiers, KeyFocus focus);

// The command of a mouse button by its number as the X protocol counts them (8 is the
// side button "back", 9 "forward"); nothing for every other button.
[[nodiscard]] std::optional<BrowserCommand> mouse_button_command(unsigned button);

}  // namespace tessaly::host
