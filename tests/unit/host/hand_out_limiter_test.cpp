#include "host/hand_out_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::host {
namespace {

using namespace std::chrono_literals;
using Clock = HandOutLimiter::Clock;
using Source = HandOutLimiter::Source;

// One step of a story: at `at` after the start, either the user acts or an address with
// `scheme` asks to go out, which is admitted or not.
struct Step {
  Clock::duration at;
  const char* scheme;  // nullptr: the user presses a key or button
  Source source = Source::main_frame;
  bool admitted = false;
};

struct Story {
  const char* what;
  std::vector<Step> steps;
};

constexpr const char* user = nullptr;

TEST(HandOutLimiter, FollowsTheUsersActionsAndOtherwiseTrickles) {
  constexpr Source any = Source::any_frame;
  constexpr Source main = Source::main_frame;
  const Story stories[] = {
      {"a click, then its link",
       {{0s, user}, {200ms, "https", main, true}, {300ms, "mailto", any, false}}},
      {"a user action is the reason for one hand-out, the next follows the slow rule",
       {{0s, user}, {100ms, "https", main, true}, {200ms, "https", main, true},
        {300ms, "https", main, false}, {10200ms, "https", main, true}}},
      {"an action counts for five seconds",
       {{0s, user}, {5s, "mailto", any, true}, {6s, user}, {11001ms, "tel", any, false}}},
      {"a main-frame loop without the user: one per ten seconds",
       {{0s, "https", main, true}, {1s, "https", main, false}, {9999ms, "http", main, false},
        {10s, "https", main, true}, {15s, "mailto", main, false}, {20s, "mailto", main, true}}},
      {"mail and telephone from a frame that may be a child need the user",
       {{0s, "mailto", any, false}, {1s, "tel", any, false}, {30s, "mailto", any, false},
        {31s, user}, {32s, "mailto", any, true}}},
      {"a web address from any frame follows the slow rule",
       {{0s, "https", any, true}, {1s, "https", any, false}}},
      {"never more than three a second, however fast the user is",
       {{0ms, user}, {10ms, "https", main, true}, {20ms, user}, {30ms, "https", main, true},
        {40ms, user}, {50ms, "https", main, true}, {60ms, user}, {70ms, "https", main, false},
        // The action at 60 ms is still unused; the window has moved past the first.
        {1010ms, "https", main, true}, {1020ms, user}, {1030ms, "https", main, true},
        {1035ms, user}, {1040ms, "https", main, false}}},
      {"refused ones do not count",
       {{0s, "mailto", any, false}, {1s, "mailto", any, false}, {2s, "https", main, true}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.what);
    HandOutLimiter limiter;
    const Clock::time_point start{Clock::duration{123456789}};
    for (const Step& step : story.steps) {
      if (step.scheme == user) {
        limiter.note_user_action(start + step.at);
        continue;
      }
      EXPECT_EQ(limiter.admit(step.scheme, step.source, start + step.at), step.admitted)
          << step.scheme << " at " << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()
          << " ms";
    }
  }
}

TEST(HandOutLimiter, AFloodWithoutTheUserLetsOneThrough) {
  // 300 hidden frames asking for mail addresses, and a main-frame loop of 48 a second for
  // a minute: what a page alone achieves.
  HandOutLimiter limiter;
  const Clock::time_point start{};
  int mail = 0;
  for (int i = 0; i < 300; ++i) {
    mail += limiter.admit("mailto", Source::any_frame, start + i * 16ms) ? 1 : 0;
  }
  EXPECT_EQ(mail, 0);
  int web = 0;
  for (int i = 0; i < 48 * 60; ++i) {
    web += limiter.admit("https", Source::main_frame, start + i * 1s / 48) ? 1 : 0;
  }
  EXPECT_EQ(web, 6);
}

}  // namespace
}  // namespace tessaly::host
