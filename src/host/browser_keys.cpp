#include "host/browser_keys.hpp"

#include <algorithm>
#include <array>

namespace tessaly::host {
namespace {

using enum BrowserCommand;

constexpr unsigned ctrl = control_key;
constexpr unsigned shift = shift_key;
constexpr unsigned alt = alt_key;

constexpr std::array keys{
    // Find in page. Ctrl+G and F3 are the two families' names for "again".
    BrowserKey{"f", ctrl, find, false},
    BrowserKey{"F3", no_modifier, find_next, false},
    BrowserKey{"F3", shift, find_previous, false},
    BrowserKey{"g", ctrl, find_next, false},
    BrowserKey{"g", ctrl | shift, find_previous, false},
    BrowserKey{"Return", no_modifier, find_next, true},
    BrowserKey{"KP_Enter", no_modifier, find_next, true},
    BrowserKey{"Return", shift, find_previous, true},
    BrowserKey{"KP_Enter", shift, find_previous, true},
    BrowserKey{"Escape", no_modifier, dismiss, false},
    // Reload, and reload past the cache.
    BrowserKey{"F5", no_modifier, reload, false},
    BrowserKey{"r", ctrl, reload, false},
    BrowserKey{"F5", ctrl, reload_bypassing_cache, false},
    BrowserKey{"F5", shift, reload_bypassing_cache, false},
    BrowserKey{"r", ctrl | shift, reload_bypassing_cache, false},
    // History: the arrow keys with Alt, and the keyboards' own Back and Forward keys.
    BrowserKey{"Left", alt, back, false},
    BrowserKey{"Right", alt, forward, false},
    BrowserKey{"Back", no_modifier, back, false},
    BrowserKey{"Forward", no_modifier, forward, false},
    BrowserKey{"p", ctrl, print, false},
    BrowserKey{"j", ctrl, toggle_downloads, false},
    BrowserKey{"i", ctrl | shift, keep_from_toolkit, false},
    BrowserKey{"d", ctrl | shift, keep_from_toolkit, false},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Single letters only: key names such as "Left" or "F5" are matched as written.
bool same_key(std::string_view name, std::string_view key) {
  if (name.size() == 1 && key.size() == 1) return ascii_lower(name[0]) == ascii_lower(key[0]);
  return name == key;
}

}  // namespace

std::span<const BrowserKey> browser_keys() { return keys; }

std::optional<BrowserCommand> browser_command(std::string_view key, unsigned modifiers,
                                              KeyFocus focus) {
  const auto found = std::ranges::find_if(keys, [&](const BrowserKey& entry) {
    return entry.modifiers == modifiers && same_key(entry.key, key) &&
           (!entry.find_bar_only || focus == KeyFocus::find_bar);
  });
  if (found == keys.end()) return std::nullopt;
  return found->command;
}

std::optional<BrowserCommand> mouse_button_command(unsigned button) {
  constexpr unsigned back_button = 8;
  constexpr unsigned forward_button = 9;
  if (button == back_button) return back;
  if (button == forward_button) return forward;
  return std::nullopt;
}

}  // namespace tessaly::host
