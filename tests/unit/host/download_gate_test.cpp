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
