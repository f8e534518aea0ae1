// Domain to ASCII after the WHATWG URL Standard: the Standard's own steps around the
// platform's UTS 46 ToASCII (detail::uts46_to_ascii).

#include <algorithm>
#include <string>

#include "url/url_internal.hpp"

namespace tessaly::url {

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string result;
  if (!be_strict && common::is_ascii(domain)) {
    // The Standard keeps an ASCII domain as it is, lowercased, whatever ToASCII would say about
    // it: sites live at names such as "xn--8i7caa" whose Punycode does not survive UTS 46.
    result.assign(domain);
    std::ranges::transform(result, result.begin(), [](char ch) {
      return static_cast<char>(detail::ascii_lowercase(static_cast<unsigned char>(ch)));
    });
  } else {
    auto converted = detail::uts46_to_ascii(domain, be_strict);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected(ParseError::domain_to_ascii);
  if (std::ranges::any_of(result, [](char ch) {
        return detail::is_forbidden_domain_code_point(static_cast<unsigned char>(ch));
      })) {
    return std::unexpected(ParseError::domain_invalid_code_point);
  }
  return result;
}

}  // namespace tessaly::url
