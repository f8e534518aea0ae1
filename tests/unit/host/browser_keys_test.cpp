#include "host/browser_keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tessaly::host {
namespace {

using enum BrowserCommand;

struct KeyCase {
  std::string key;
  unsigned modifiers;
  KeyFocus focus;
  std::optional<BrowserCommand> command;
};

TEST(BrowserCommand, KeysWithExactlyTheirModifiers) {
  constexpr unsigned ctrl = control_key;
  constexpr unsigned shift = shift_key;
  constexpr unsigned alt = alt_key;
  const KeyFocus page = KeyFocus::page;
  const KeyFocus bar = KeyFocus::find_bar;
  const KeyFocus downloads = KeyFocus::downloads;
  const std::vector<KeyCase> cases = {
      {"f", ctrl, page, find},
      // Shift turns letters into capitals; the key is the same.
      {"F", ctrl, page, find},
      {"G", ctrl | shift, page, find_previous},
      {"g", ctrl, bar, find_next},
      {"F3", no_modifier, page, find_next},
      {"F3", shift, bar, find_previous},
      {"F5", no_modifier, page, reload},
      {"r", ctrl, page, reload},
      {"R", ctrl | shift, page, reload_bypassing_cache},
      {"F5", ctrl, page, reload_bypassing_cache},
      {"F5", shift, page, reload_bypassing_cache},
      {"Left", alt, page, back},
      {"Right", alt, bar, forward},
      {"Back", no_modifier, page, back},
      {"Forward", no_modifier, page, forward},
      {"p", ctrl, page, print},
      {"j", ctrl, page, toggle_downloads},
      {"J", ctrl, downloads, toggle_downloads},
      {"Escape", no_modifier, downloads, dismiss},
      {"F5", no_modifier, downloads, reload},
      {"Return", no_modifier, downloads, std::nullopt},
      {"I", ctrl | shift, page, keep_from_toolkit},
      {"d", ctrl | shift, bar, keep_from_toolkit},
      {"i", ctrl, page, std::nullopt},
      {"Escape", no_modifier, page, dismiss},
      {"Escape", no_modifier, bar, dismiss},
      // Enter belongs to the page (forms, editors) except in the find bar.
      {"Return", no_modifier, page, std::nullopt},
      {"Return", shift, page, std::nullopt},
      {"Return", no_modifier, bar, find_next},
      {"KP_Enter", shift, bar, find_previous},
      // Another modifier held as well makes it another key: the desktop's or the page's.
      {"f", ctrl | shift, page, std::nullopt},
      {"r", ctrl | alt, page, std::nullopt},
      {"Left", alt | ctrl, page, std::nullopt},
      {"Left", alt | super_key, page, std::nullopt},
      {"p", ctrl | shift, page, std::nullopt},
      {"Escape", shift, page, std::nullopt},
      // Without the modifier: typing, scrolling.
      {"f", no_modifier, page, std::nullopt},
      {"g", no_modifier, bar, std::nullopt},
      {"Left", no_modifier, page, std::nullopt},
      // Names are matched whole; only single letters ignore case.
      {"f5", no_modifier, page, std::nullopt},
      {"LEFT", alt, page, std::nullopt},
      {"", ctrl, page, std::nullopt},
      {"ff", ctrl, page, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key + " modifiers " + std::to_string(c.modifiers) +
                 " focus " + std::to_string(static_cast<int>(c.focus)));
    EXPECT_EQ(browser_command(c.key, c.modifiers, c.focus), c.command);
  }
}

// A key listed twice would do whichever command comes first, silently.
TEST(BrowserCommand, EachKeyHasOneCommand) {
  std::set<std::tuple<std::string, unsigned, bool>> seen;
  for (const BrowserKey& entry : browser_keys()) {
    SCOPED_TRACE(std::string(entry.key));
    EXPECT_TRUE(seen.emplace(std::string(entry.key), entry.modifiers, entry.find_bar_only).second);
    EXPECT_EQ(browser_command(entry.key, entry.modifiers,
                              entry.find_bar_only ? KeyFocus::find_bar : KeyFocus::page),
              entry.command);
  }
}

TEST(MouseButtonCommand, SideButtonsMoveThroughHistory) {
  EXPECT_EQ(mouse_button_command(8), back);
  EXPECT_EQ(mouse_button_command(9), forward);
  for (unsigned button : {0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U, 10U}) {
    SCOPED_TRACE(button);
    EXPECT_EQ(mouse_button_command(button), std::nullopt);
  }
}

}  // namespace
}  // namespace tessaly::host
