#include "host/download_gate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessaly::host {
namespace {

constexpr std::int64_t second = 1'000'000;
constexpr const char* file = "https://outside.example/files/a.bin";

TEST(DownloadGate, AFrameOutsideTheServiceNeedsARecentUserActionForThatAddress) {
  struct Case {
    const char* what;
    bool asked_by_user;
    bool from_service;
    const char* navigated;  // nullptr: no navigation before
    bool user_action;
    std::int64_t age;  // of the navigation when the download arrives
    DownloadVerdict verdict;
  };
  const Case cases[] = {
      {"nobody asked", false, false, nullptr, false, 0, DownloadVerdict::refuse},
      {"the user's own menu item", true, false, nullptr, false, 0, DownloadVerdict::start},
      {"the service's page", false, true, nullptr, false, 0, DownloadVerdict::start},
      {"a click on the link", false, false, file, true, 2 * second, DownloadVerdict::start},
      {"a navigation by script", false, false, file, false, 0, DownloadVerdict::refuse},
      {"a click on another address", false, false, "https://outside.example/files/b.bin", true,
       0, DownloadVerdict::refuse},
      {"a click long ago", false, false, file, true, 10 * second, DownloadVerdict::refuse},
      {"a click just in time", false, false, file, true, 10 * second - 1,
       DownloadVerdict::start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadGate gate;
    const std::int64_t now = 1000 * second;
    if (c.navigated != nullptr) gate.note_navigation(c.navigated, c.user_action, now - c.age);
    EXPECT_EQ(gate.judge({.address = file, .asked_by_user = c.asked_by_user,
                          .from_service = c.from_service},
                         now),
              c.verdict);
  }
}

TEST(DownloadGate, ThePagesOwnDownloadsPastAFewAskOnceAndTheAnswerHoldsForThePage) {
  const DownloadRequest automatic{.address = "https://app.tessaly.example/f", .from_service = true};
  const DownloadRequest menu_item{.address = "https://app.tessaly.example/f",
                                  .asked_by_user = true, .from_service = true};
  const DownloadRequest outside{.address = file};
  using enum DownloadVerdict;
  struct Step {
    const char* what;
    DownloadRequest request;
    DownloadVerdict verdict;
  };
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    DownloadGate gate;
    const Step before[] = {
        {"first", automatic, start},      {"second", automatic, start},
        {"third", automatic, start},      {"past the free ones", automatic, ask},
        {"while asking", automatic, wait}, {"the user's own", menu_item, start},
        {"an outside frame's", outside, refuse},
    };
    for (const Step& step : before) {
      SCOPED_TRACE(step.what);
      EXPECT_EQ(gate.judge(step.request, 0), step.verdict);
    }
    gate.answer(allowed);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gate.judge(automatic, 0), allowed ? start : refuse);
    EXPECT_EQ(gate.judge(menu_item, 0), start);
    EXPECT_EQ(gate.judge(outside, 0), refuse);
    // A click vouches for its download whatever the page's answer.
    gate.note_navigation(automatic.address.data(), true, 0);
    EXPECT_EQ(gate.judge(automatic, 1), start);

    // The next document starts counting again.
    gate.new_page();
    EXPECT_EQ(gate.judge(automatic, 20 * second), start);
    EXPECT_EQ(gate.judge(automatic, 20 * second), start);
    EXPECT_EQ(gate.judge(automatic, 20 * second), start);
    EXPECT_EQ(gate.judge(automatic, 20 * second), ask);
  }
}

TEST(DownloadGate, KeepsOnlyTheNewestUserActions) {
  DownloadGate gate;
  gate.note_navigation(file, true, 0);
  for (std::size_t i = 0; i < DownloadGate::gestures_kept; ++i) {
    gate.note_navigation("https://outside.example/other-" + std::to_string(i), true, 1);
  }
  EXPECT_EQ(gate.judge({.address = file}, 2), DownloadVerdict::refuse);
  EXPECT_EQ(gate.judge({.address = "https://outside.example/other-0"}, 2), DownloadVerdict::start);
}

}  // namespace
}  // namespace tessaly::host
