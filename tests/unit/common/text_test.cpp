// The shared text helpers: what the URL parser, the bridge's request reading, the embedded
// content's paths and the locale rules all rely on.

#include "common/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {
namespace {

TEST(Text, Utf8WellFormedOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\xC3\xA9", true},              // U+00E9
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF, the last scalar value
      {"\xC0\xAF", false},             // overlong "/"
      {"\xE0\x80\xAF", false},         // overlong "/"
      {"\xF0\x8F\xBF\xBF", false},     // overlong U+FFFF
      {"\xED\xA0\x80", false},         // a surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},     // no such lead byte
      {"\x80", false},                 // a continuation byte alone
      {"ok\xE2\x82", false},           // cut short at the end
      {"\xC3(", false},                // cut short by ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Text, PercentDecodingKeepsOrRefusesBadEscapes) {
  struct Case {
    std::string_view text;
    std::string_view lenient;
    std::optional<std::string_view> strict;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", "", ""},
      {"a%41b", "aAb", "aAb"},
      {"%e2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%00", "\0"sv, "\0"sv},
      {"%2541", "%41", "%41"},  // decoded once, never twice
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz", "%zz", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%\xC3\xA9", "%\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_decode(c.text), c.lenient);
    const auto strict = percent_decode_strictly(c.text);
    ASSERT_EQ(strict.has_value(), c.strict.has_value());
    if (strict) {
      EXPECT_EQ(*strict, *c.strict);
    }
  }
}

TEST(Text, CharacterClassesAreAsciiOnly) {
  // Bytes above 0x7F (a signed char on this machine) and code points beyond ASCII that look
  // like letters or digits belong to no class.
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('\xB9'), -1);
  EXPECT_EQ(hex_digit_value(U'\uFF11'), -1);  // fullwidth digit one
  EXPECT_FALSE(is_ascii_alpha('\xC1'));
  EXPECT_FALSE(is_ascii_alpha(U'\uFF21'));   // fullwidth A
  EXPECT_FALSE(is_ascii_digit(U'\u0661'));   // Arabic-Indic digit one
  EXPECT_TRUE(is_ascii_alphanumeric('z'));
  EXPECT_TRUE(is_ascii("tab\tand ~"));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_EQ(ascii_lowercase("MiXeD \xC3\x89"), "mixed \xC3\x89");
  EXPECT_EQ(ascii_uppercase("de_de.utf-8"), "DE_DE.UTF-8");
}

}  // namespace
}  // namespace tessaly::common
