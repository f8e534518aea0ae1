#pragma once
// Shared by the library's own sources only; users include "url/url.hpp".

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "url/url.hpp"

namespace tessaly::url::detail {

// Marks the end of input in the parsers; no code point has this value.
inline constexpr char32_t end_of_input = 0xFFFFFFFF;
inline constexpr char32_t replacement_character = 0xFFFD;

using common::ascii_lowercase;
using common::is_ascii;
using common::is_ascii_alpha;
using common::is_ascii_alphanumeric;
using common::is_ascii_digit;
using common::is_ascii_hex_digit;
using common::percent_decode;

// The value of a hexadecimal digit the caller has already checked.
constexpr unsigned hex_value(char32_t c) noexcept {
  return static_cast<unsigned>(common::hex_digit_value(c));
}

// A forbidden host code point of the URL Standard.
constexpr bool is_forbidden_host_code_point(char32_t c) noexcept {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A forbidden domain code point: a forbidden host code point, a C0 control, "%" or DEL.
constexpr bool is_forbidden_domain_code_point(char32_t c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The percent-encode sets the parser uses, each a superset of the one before it except that
// fragment and query are siblings.
enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

constexpr bool in_encode_set(char32_t c, EncodeSet set) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

// UTF-8 bytes of a scalar value (surrogates and out-of-range values never reach here: the
// decoder turns them into U+FFFD).
inline std::array<unsigned char, 4> utf8_bytes(char32_t c, std::size_t& count) noexcept {
  std::array<unsigned char, 4> bytes{};
  if (c < 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    count = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    count = 4;
  }
  return bytes;
}

inline void append_utf8(std::string& out, char32_t c) {
  std::size_t count = 0;
  const auto bytes = utf8_bytes(c, count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(bytes[i]));
}

// UTF-8 percent-encodes `c` with `set` and appends the (ASCII) result to `out`, which is a
// std::string or a std::u32string.
template <class String>
void append_percent_encoded(String& out, char32_t c, EncodeSet set) {
  using Char = typename String::value_type;
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<Char>(c));
    return;
  }
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::size_t count = 0;
  const auto bytes = utf8_bytes(c, count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(static_cast<Char>('%'));
    out.push_back(static_cast<Char>(hex_digits[bytes[i] >> 4]));
    out.push_back(static_cast<Char>(hex_digits[bytes[i] & 0x0F]));
  }
}

// The Encoding Standard's UTF-8 decode without BOM: invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view bytes);

std::string encode_utf8(std::u32string_view code_points);

bool is_special_scheme(std::string_view scheme) noexcept;
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// The host parser; `is_opaque` is true for URLs that are not special.
std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque);

// Builds the library's read-only records; the only code allowed to fill their fields.
struct Factory {
  static Host make_host(HostKind kind, std::string serialization, std::uint32_t ipv4 = 0,
                        const std::array<std::uint16_t, 8>& ipv6 = {});
  static Path make_list_path(std::vector<std::string> segments);
  static Path make_opaque_path(std::string path);
  static Origin make_opaque_origin();
  static Origin make_tuple_origin(std::string scheme, Host host, std::optional<std::uint16_t> port);

  // The URL record as the parser fills it in.
  struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> segments;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  static Url make_url(Record&& record);
};

// UTS 46 ToASCII of UTF-8 `domain` (nontransitional, CheckBidi, CheckJoiners; with
// `be_strict` also UseSTD3ASCIIRules, CheckHyphens and VerifyDnsLength): the platform's
// step of domain to ASCII. The result is ASCII; any error fails it.
[[nodiscard]] std::expected<std::string, ParseError> uts46_to_ascii(std::string_view domain,
                                                                    bool be_strict);

}  // namespace tessaly::url::detail
