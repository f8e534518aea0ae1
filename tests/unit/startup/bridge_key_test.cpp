#include "main/bridge_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "common/random.hpp"
#include "main/z85.hpp"

namespace tessaly {
namespace {

const RandomSource system_random = [](std::span<std::byte> buffer) {
  return common::fill_random(buffer);
};

TEST(BridgeKey, IsTwentyZ85CharactersAndFreshOnEveryDraw) {
  const auto first = draw_bridge_key(system_random);
  const auto second = draw_bridge_key(system_random);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  for (const BridgeKey& key : {*first, *second}) {
    EXPECT_EQ(key.text().size(), 20U);
    EXPECT_TRUE(std::ranges::all_of(
        key.text(), [](char c) { return z85::alphabet.find(c) != std::string_view::npos; }))
        << key.text();
  }
  EXPECT_NE(first->text(), second->text());
}

TEST(BridgeKey, EncodesExactlyTheSixteenBytesDrawnInOneRequest) {
  int requests = 0;
  std::array<std::byte, 16> drawn{};
  const auto key = draw_bridge_key([&](std::span<std::byte> buffer) -> std::expected<void, std::string> {
    ++requests;
    EXPECT_EQ(buffer.size(), 16U);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::byte>(0xF0 + i);
    std::ranges::copy(buffer, drawn.begin());
    return {};
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(z85::decode(key->text()), std::vector<std::byte>(drawn.begin(), drawn.end()));
}

TEST(BridgeKey, ARandomSourceFailureIsReturned) {
  const auto key = draw_bridge_key(
      [](std::span<std::byte>) -> std::expected<void, std::string> { return std::unexpected("no entropy"); });
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "no entropy");
}

TEST(SystemRandom, FillsLargeBuffersCompletely) {
  // The kernel hands out at most 32 MiB - 1 per call, so this needs a second request;
  // stopping after the first would leave the tail zeroed.
  std::vector<std::byte> buffer((std::size_t{1} << 25) + 4096);
  ASSERT_TRUE(common::fill_random(buffer));
  const auto tail = std::span(buffer).last(64);
  EXPECT_FALSE(std::ranges::all_of(tail, [](std::byte b) { return b == std::byte{0}; }));
}

}  // namespace
}  // namespace tessaly
