#pragma once
// When an address may go to the desktop's default handler. A page can ask for hand-outs
// as fast as it likes, from hidden frames and in loops; each one starts a program on the
// user's desktop. An address goes out at once when it follows something the user did in
// the window, rarely otherwise, and never in a flood.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace tessaly::host {

class HandOutLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a key or button press in the window counts as the reason for a hand-out.
  static constexpr Clock::duration user_action_lasts = std::chrono::seconds(5);
  // Without a user action, one hand-out per this long.
  static constexpr Clock::duration unprompted_gap = std::chrono::seconds(10);
  // In any case, at most `burst_limit` hand-outs within `burst_window`.
  static constexpr Clock::duration burst_window = std::chrono::seconds(1);
  static constexpr std::size_t burst_limit = 3;

  // Where the address came from, as far as the host can tell.
  enum class Source : unsigned char { main_frame, any_frame };

  // Whether the page's own script made the event that asks (a click it dispatched itself):
  // such a hand-out never spends the user's action, whatever the user did just before.
  enum class Cause : unsigned char { unknown, page_script };

  // A real pointer button press or touch in the window at `now`.
  void note_user_action(Clock::time_point now);

  // What a key press does, as far as the window can tell.
  enum class KeyKind : unsigned char {
    other,     // Enter, Tab, a function key, a key held with Ctrl, Alt or Super ...
    typing,    // a character, Backspace or Delete, without Ctrl, Alt or Super
    modifier,  // Shift, Ctrl, Alt, Super, Caps Lock ... on their own
  };

  // A real key press in the window at `now`, by the key's hardware code. It is a user
  // action unless it is the auto-repeat of a key held down (pressed again without being
  // released), or it types text (typing into a field is no request for anything outside),
  // or it is a modifier key alone.
  void note_key_press(unsigned keycode, KeyKind kind, Clock::time_point now);
  void note_key_release(unsigned keycode);

  // Whether the address with `scheme` asked for at `now` goes out; a yes counts against
  // the limits. A user action is the reason for one hand-out. Mail and telephone
  // addresses that may come from a child frame need one.
  [[nodiscard]] bool admit(std::string_view scheme, Source source, Clock::time_point now,
                           Cause cause = Cause::unknown);

 private:
  std::optional<Clock::time_point> last_user_action_;
  bool user_action_used_ = false;
  std::optional<Clock::time_point> last_unprompted_;
  std::deque<Clock::time_point> recent_;  // hand-outs within the burst window
  // Keys pressed and not yet released. A release the window missed (the focus left while
  // the key was down) costs at most that key's next press.
  std::vector<unsigned> held_keys_;
};

}  // namespace tessaly::host
