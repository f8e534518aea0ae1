#include "host/find_position.hpp"

#include <algorithm>

namespace tessaly::host {

void FindPosition::search_started() { *this = FindPosition{}; }

void FindPosition::found(unsigned count) {
  answered_ = true;
  count_ = count;
  current_ = count == 0 ? 0 : 1;
}

void FindPosition::step(bool forward) {
  if (count_ == 0) return;
  // Past the highlighting limit the engine goes on through every match; the count shown
  // wraps at the limit, as far as it counts.
  const unsigned last = std::min(count_, most_matches);
  if (forward) {
    current_ = current_ >= last ? 1 : current_ + 1;
  } else {
    current_ = current_ <= 1 ? last : current_ - 1;
  }
}

std::string FindPosition::label() const {
  if (!answered_) return {};
  if (count_ == 0) return "No matches";
  if (count_ > most_matches) {
    return std::to_string(current_) + " of " + std::to_string(most_matches) + "+";
  }
  return std::to_string(current_) + " of " + std::to_string(count_);
}

}  // namespace tessaly::host
