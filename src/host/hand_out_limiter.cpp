#include "host/hand_out_limiter.hpp"

#include <algorithm>

namespace tessaly::host {

void HandOutLimiter::note_user_action(Clock::time_point now) {
  last_user_action_ = now;
  user_action_used_ = false;
}

void HandOutLimiter::note_key_press(unsigned keycode, KeyKind kind, Clock::time_point now) {
  if (std::ranges::find(held_keys_, keycode) != held_keys_.end()) return;  // auto-repeat
  // A key the window missed the releases of should not grow this without end.
  constexpr std::size_t most_keys_held = 16;
  if (held_keys_.size() >= most_keys_held) held_keys_.erase(held_keys_.begin());
  held_keys_.push_back(keycode);
  if (kind == KeyKind::other) note_user_action(now);
}

void HandOutLimiter::note_key_release(unsigned keycode) { std::erase(held_keys_, keycode); }

bool HandOutLimiter::admit(std::string_view scheme, Source source, Clock::time_point now,
                           Cause cause) {
  while (!recent_.empty() && now - recent_.front() >= burst_window) recent_.pop_front();
  if (recent_.size() >= burst_limit) return false;

  const bool prompted = cause != Cause::page_script && last_user_action_ && !user_action_used_ &&
                        now - *last_user_action_ <= user_action_lasts;
  if (prompted) {
    user_action_used_ = true;
  } else {
    // A hidden frame's mail or telephone address would start the user's mail program or
    // dialler on the page's say-so alone.
    const bool personal = scheme == "mailto" || scheme == "tel";
    if (personal && source != Source::main_frame) return false;
    if (last_unprompted_ && now - *last_unprompted_ < unprompted_gap) return false;
    last_unprompted_ = now;
  }
  recent_.push_back(now);
  return true;
}

}  // namespace tessaly::host
