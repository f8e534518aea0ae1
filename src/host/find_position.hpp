#pragma once
// Where the find bar's current match is among all of them, and what the bar says about it.
// The engine answers a search with the number of matches and moves its selection on each
// step, wrapping at the ends; the position is counted here, from the search and the steps,
// since the engine's answer to a step counts only the match it moved to.

#include <string>

namespace tessaly::host {

class FindPosition {
 public:
  // The engine stops highlighting, and counting, here; the count says "1000+".
  static constexpr unsigned most_matches = 1000;

  // A new query: nothing is known until the engine answers.
  void search_started();
  // The engine's answer to the query: `count` matches (0: none), the first one current.
  // A count over `most_matches` means "more than that".
  void found(unsigned count);
  // The next or previous match, wrapping at both ends; nothing while there are no matches.
  void step(bool forward);

  [[nodiscard]] unsigned current() const { return current_; }  // from 1; 0: none
  [[nodiscard]] unsigned count() const { return count_; }

  // "2 of 5", "3 of 1000+", "No matches", or empty while the engine has not answered.
  [[nodiscard]] std::string label() const;

 private:
  bool answered_ = false;
  unsigned count_ = 0;
  unsigned current_ = 0;
};

}  // namespace tessaly::host
