#pragma once
// Text helpers every folder shares: ASCII classes, hexadecimal digits, percent-decoding
// and the check for well-formed UTF-8. They work on bytes and code points alike, and
// know nothing of locales.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {

// A `char` is read as its byte, so that bytes above 0x7F never pass for ASCII.
template <std::integral Character>
constexpr char32_t code_point_of(Character c) noexcept {
  if constexpr (std::same_as<Character, char>) {
    return static_cast<unsigned char>(c);
  } else {
    return static_cast<char32_t>(c);
  }
}

// The character classes are objects, so that algorithms take them as they are:
// std::ranges::all_of(text, common::is_ascii_digit).
inline constexpr auto is_ascii_digit = []<std::integral Character>(Character c) noexcept {
  const char32_t p = code_point_of(c);
  return p >= '0' && p <= '9';
};

inline constexpr auto is_ascii_alpha = []<std::integral Character>(Character c) noexcept {
  const char32_t p = code_point_of(c);
  return (p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z');
};

inline constexpr auto is_ascii_alphanumeric = []<std::integral Character>(Character c) noexcept {
  return is_ascii_digit(c) || is_ascii_alpha(c);
};

// The value of a hexadecimal digit (either case), or -1 for anything else.
inline constexpr auto hex_digit_value = []<std::integral Character>(Character c) noexcept {
  const char32_t p = code_point_of(c);
  if (p >= '0' && p <= '9') return static_cast<int>(p - '0');
  if (p >= 'a' && p <= 'f') return static_cast<int>(p - 'a') + 10;
  if (p >= 'A' && p <= 'F') return static_cast<int>(p - 'A') + 10;
  return -1;
};

inline constexpr auto is_ascii_hex_digit = []<std::integral Character>(Character c) noexcept {
  return hex_digit_value(c) >= 0;
};

// A-Z to a-z and a-z to A-Z; everything else as it is.
template <std::integral Character>
constexpr Character ascii_lowercase(Character c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<Character>(c - 'A' + 'a') : c;
}
template <std::integral Character>
constexpr Character ascii_uppercase(Character c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<Character>(c - 'a' + 'A') : c;
}

[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);

// True when every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text) noexcept;

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// Percent-decoding: "%" and two hexadecimal digits become that byte. Any other "%" stays
// as it is, as the URL Standard decodes.
[[nodiscard]] std::string percent_decode(std::string_view text);

// The same, for texts where a "%" without two hexadecimal digits makes the whole text
// malformed: none then.
[[nodiscard]] std::optional<std::string> percent_decode_strictly(std::string_view text);

}  // namespace tessaly::common
