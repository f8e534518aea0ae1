#include "host/hand_out_limiter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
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


// Keys as reasons: what a page asking for mail addresses from any frame (which only a user
// action lets through) gets from the keys the user presses. One letter per event, 100 ms
// apart: P presses a key that is neither typing nor a modifier (Enter, an arrow, Ctrl+O)
// and T one that types (each again while held: its auto-repeat), M a modifier key alone,
// R releases every key held, A the page asks.
TEST(HandOutLimiter, KeysCountOnceWhenPressedAndNeverWhenTyping) {
  using Kind = HandOutLimiter::KeyKind;
  struct KeyStory {
    const char* what;
    const char* events;
    int admitted;
  };
  const KeyStory stories[] = {
      {"a key press lets one through", "PRA", 1},
      {"each press and release again", "PRAPRAPRA", 3},
      {"a held key's auto-repeat is one press", "PAAPAAPAAPAAR", 1},
      {"pressed again after its release counts again", "PAPARPAR", 2},
      {"typed characters never count", "TRATRATRATRATRA", 0},
      {"a modifier alone does not count", "MRAMRA", 0},
      {"typing with Shift held", "MTATATATAR", 0},
  };
  for (const KeyStory& story : stories) {
    SCOPED_TRACE(story.what);
    HandOutLimiter limiter;
    Clock::time_point now{Clock::duration{987654321}};
    const std::vector<std::pair<unsigned, Kind>> keys{
        {'P', Kind::other}, {'T', Kind::typing}, {'M', Kind::modifier}};
    int admitted = 0;
    for (const char* event = story.events; *event != '\0'; ++event) {
      now += 100ms;
      if (*event == 'A') {
        admitted += limiter.admit("mailto", Source::any_frame, now) ? 1 : 0;
      } else if (*event == 'R') {
        for (const auto& [code, kind] : keys) limiter.note_key_release(code);
      } else {
        const auto key = std::ranges::find(keys, static_cast<unsigned>(*event),
                                           &std::pair<unsigned, Kind>::first);
        ASSERT_NE(key, keys.end()) << *event;
        limiter.note_key_press(key->first, key->second, now);
      }
    }
    EXPECT_EQ(admitted, story.admitted) << story.events;
  }
}

TEST(HandOutLimiter, AClickThePageMadeNeverSpendsTheUsersAction) {
  using Cause = HandOutLimiter::Cause;
  HandOutLimiter limiter;
  const Clock::time_point start{Clock::duration{55555555}};
  // The page's slow allowance: the first goes out, as any page-started address would.
  EXPECT_TRUE(limiter.admit("https", Source::main_frame, start, Cause::page_script));
  // The user clicks; the page's script clicks an outside link right after: not the user's.
  limiter.note_user_action(start + 1s);
  EXPECT_FALSE(limiter.admit("https", Source::main_frame, start + 1100ms, Cause::page_script));
  EXPECT_FALSE(limiter.admit("mailto", Source::main_frame, start + 1200ms, Cause::page_script));
  // The user's action is still there for the user's own link.
  EXPECT_TRUE(limiter.admit("https", Source::main_frame, start + 1300ms));
  // Ten seconds on, the page's allowance is back.
  EXPECT_TRUE(limiter.admit("https", Source::main_frame, start + 10s, Cause::page_script));
}

}  // namespace
}  // namespace tessaly::host
