// Host parsing and serializing after the WHATWG URL Standard: domains (through domain to ASCII),
// IPv4 and IPv6 addresses, and the opaque hosts of URLs that are not special.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url/url_internal.hpp"

namespace tessaly::url::detail {
namespace {

// Any value this large already fails every IPv4 range check; saturating there keeps long digit
// strings from overflowing.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t{1} << 40;

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; no value means failure. Values saturate at ipv4_number_ceiling.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
    const bool valid = radix == 16 ? is_ascii_hex_digit(c)
                       : radix == 10 ? is_ascii_digit(c)
                                     : (c >= '0' && c <= '7');
    if (!valid) return std::nullopt;
    value = std::min(value * radix + hex_value(c), ipv4_number_ceiling);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string output;
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output.push_back('.');
  }
  return output;
}

std::expected<Host, ParseError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseError::ipv4_too_many_parts);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ParseError::ipv4_non_numeric_part);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseError::ipv4_out_of_range_part);
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(ParseError::ipv4_out_of_range_part);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  const auto address = static_cast<std::uint32_t>(ipv4);
  return Factory::make_host(HostKind::ipv4, serialize_ipv4(address), address);
}

// Index of the first piece of the longest run of two or more zero pieces, if any.
std::optional<std::size_t> compressed_piece_index(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string output = "[";
  const auto compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      output += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (static_cast<unsigned>(address[i]) >> shift) & 0xFU;
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      output.push_back(hex_digits[digit]);
    }
    if (i != 7) output.push_back(':');
  }
  output.push_back(']');
  return output;
}

std::expected<Host, ParseError> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t p) { return p < input.size() ? input[p] : end_of_input; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::unexpected(ParseError::ipv6_invalid_compression);
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != end_of_input) {
    if (piece_index == 8) return std::unexpected(ParseError::ipv6_too_many_pieces);
    if (at(pointer) == ':') {
      if (compress) return std::unexpected(ParseError::ipv6_multiple_compression);
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
      pointer -= length;
      if (piece_index > 6) return std::unexpected(ParseError::ipv4_in_ipv6_too_many_pieces);
      int numbers_seen = 0;
      while (at(pointer) != end_of_input) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
          }
        }
        if (!is_ascii_digit(at(pointer))) {
          return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
        }
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::unexpected(ParseError::ipv4_in_ipv6_invalid_code_point);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::unexpected(ParseError::ipv4_in_ipv6_out_of_range_part);
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::unexpected(ParseError::ipv4_in_ipv6_too_few_parts);
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == end_of_input) return std::unexpected(ParseError::ipv6_invalid_code_point);
    } else if (at(pointer) != end_of_input) {
      return std::unexpected(ParseError::ipv6_invalid_code_point);
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::unexpected(ParseError::ipv6_too_few_pieces);
  }
  return Factory::make_host(HostKind::ipv6, serialize_ipv6(address), 0, address);
}

std::expected<Host, ParseError> parse_opaque_host(std::u32string_view input) {
  if (std::ranges::any_of(input, is_forbidden_host_code_point)) {
    return std::unexpected(ParseError::host_invalid_code_point);
  }
  std::string output;
  for (const char32_t c : input) append_percent_encoded(output, c, EncodeSet::c0_control);
  const HostKind kind = output.empty() ? HostKind::empty : HostKind::opaque;
  return Factory::make_host(kind, std::move(output));
}

}  // namespace

std::expected<Host, ParseError> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() == 1) return std::unexpected(ParseError::ipv6_unclosed);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);

  // Percent-decoded bytes are read as UTF-8 again; invalid sequences become U+FFFD, which
  // domain to ASCII refuses.
  const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(ascii_domain.error());
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return Factory::make_host(HostKind::domain, std::move(*ascii_domain));
}

}  // namespace tessaly::url::detail

namespace tessaly::url {

bool host_within_domain(std::string_view host, std::string_view domain) noexcept {
  if (domain.empty()) return false;
  if (host == domain) return true;
  // At least one byte of a label before the dot.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool https_only_service(const Url& entry_page) noexcept { return entry_page.scheme() != "http"; }

bool is_service_origin(const Origin& origin, std::string_view domain, bool https_only) {
  if (!origin.host()) return false;  // opaque
  const std::string& scheme = origin.scheme();
  if (scheme != "https" && (scheme != "http" || https_only)) return false;
  // The parser has lower-cased the host and turned international labels into ASCII.
  return host_within_domain(origin.host()->serialization(), domain);
}

bool is_service_address(const Url& address, std::string_view domain, bool https_only) {
  if (address.scheme() != "https" && address.scheme() != "http") return false;
  return is_service_origin(address.origin(), domain, https_only);
}

std::optional<Url> secure_service_address(const Url& address, std::string_view domain,
                                          bool https_only) {
  if (!https_only || address.scheme() != "http" || !address.host() ||
      !host_within_domain(address.host()->serialization(), domain)) {
    return std::nullopt;
  }
  // "http:" becomes "https:"; the parser drops an explicit 443 as the new default port, and
  // the serialization never held an explicit 80.
  auto secure = parse("https" + address.href().substr(4));
  if (!secure) return std::nullopt;
  return std::move(*secure);
}

}  // namespace tessaly::url
