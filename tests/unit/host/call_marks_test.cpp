#include "host/gtk/extension/call_marks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace tessaly::host::webkit {
namespace {

using Clock = CallMarks::Clock;

std::array<std::byte, CallMarks::random_bytes> random_from(unsigned seed) {
  std::array<std::byte, CallMarks::random_bytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(seed + i);
  return bytes;
}

TEST(CallMarks, AMarkLetsOneRequestThroughAndOnlyWhileItLives) {
  CallMarks marks;
  const Clock::time_point start{};
  const auto mark = marks.issue(random_from(0xa0), start);
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_FALSE(marks.redeem("", start));
  EXPECT_FALSE(marks.redeem("a0a1a2a3a4a5a6a7a8a9aaabacadaeae", start));
  EXPECT_TRUE(marks.redeem(*mark, start));
  EXPECT_FALSE(marks.redeem(*mark, start)) << "spent";

  const auto late = marks.issue(random_from(1), start);
  ASSERT_TRUE(late);
  EXPECT_FALSE(marks.redeem(*late, start + CallMarks::lifetime + std::chrono::seconds(1)));
}

TEST(CallMarks, NoMoreThanTheOpenLimitAndRoomAgainOnceOneIsUsedOrExpired) {
  CallMarks marks;
  const Clock::time_point start{};
  std::string first;
  for (unsigned i = 0; i < CallMarks::max_open; ++i) {
    const auto mark = marks.issue(random_from(i), start + std::chrono::milliseconds(i));
    ASSERT_TRUE(mark) << i;
    if (i == 0) first = *mark;
  }
  EXPECT_FALSE(marks.issue(random_from(200), start + std::chrono::seconds(1)));
  ASSERT_TRUE(marks.redeem(first, start + std::chrono::seconds(1)));
  EXPECT_TRUE(marks.issue(random_from(201), start + std::chrono::seconds(1)));
  EXPECT_FALSE(marks.issue(random_from(202), start + std::chrono::seconds(1)));
  // The oldest open mark (issued 1 ms after the start) expires first and frees its place.
  const auto first_expired = start + CallMarks::lifetime + std::chrono::milliseconds(2);
  EXPECT_TRUE(marks.issue(random_from(203), first_expired));
}

TEST(CallMarks, EndpointRequestsAndTheirMarks) {
  struct Case {
    std::string_view address;
    bool endpoint;
    std::string_view mark;
  };
  const Case cases[] = {
      {"tessaly-bridge://localhost/greet?mark=00ff", true, "00ff"},
      {"tessaly-bridge://localhost/greet?x=1&mark=00ff#mark=11", true, "00ff"},
      {"tessaly-bridge://localhost/greet#?mark=00ff", true, ""},
      {"tessaly-bridge://localhost/greet?marks=00ff", true, ""},
      {"tessaly-bridge://localhost/greet", true, ""},
      {"tessaly-bridge:greet?mark=", true, ""},
      {"tessaly-bridgex://localhost/greet?mark=00ff", false, "00ff"},
      {"https://app.tessaly.example/tessaly-bridge:", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_endpoint_request(c.address), c.endpoint) << c.address;
    EXPECT_EQ(endpoint_call_mark(c.address), c.mark) << c.address;
  }
}

}  // namespace
}  // namespace tessaly::host::webkit
