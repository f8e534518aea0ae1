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

  // A real key press or pointer button press in the window at `now`.
  void note_user_action(Clock::time_point now);

  // Whether the address with `scheme` asked for at `now` goes out; a yes counts against
  // the limits. A user action is the reason for one hand-out. Mail and telephone
  // addresses that may come from a child frame need one.
  [[nodiscard]] bool admit(std::string_view scheme, Source source, Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_user_action_;
  bool user_action_used_ = false;
  std::optional<Clock::time_point> last_unprompted_;
  std::deque<Clock::time_point> recent_;  // hand-outs within the burst window
};

}  // namespace tessaly::host
