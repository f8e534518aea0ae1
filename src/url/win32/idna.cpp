// UTS 46 ToASCII through the system's IDN conversion (IdnToAscii): the platform step of
// domain to ASCII on Windows. Windows follows IDNA 2008 with the UTS 46 mapping;
// where it differs from UTS 46 nontransitional processing, the system's answer stands.

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "url/url_internal.hpp"

namespace tessaly::url {
namespace {

std::expected<std::wstring, ParseError> to_utf16(std::string_view utf8) {
  const auto failure = std::unexpected(ParseError::domain_to_ascii);
  if (utf8.size() > INT_MAX / 2) return failure;
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return failure;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), length);
  return wide;
}

}  // namespace

// The result is ASCII by construction.
std::expected<std::string, ParseError> detail::uts46_to_ascii(std::string_view domain,
                                                              bool be_strict) {
  const auto failure = std::unexpected(ParseError::domain_to_ascii);
  auto wide = to_utf16(domain);
  if (!wide) return failure;
  // UTS 46 maps A-Z to a-z. Some IdnToAscii implementations (Wine's) hand an all-ASCII name
  // back unmapped, so the mapping of these letters is done here, where it changes nothing else.
  std::ranges::transform(*wide, wide->begin(), [](wchar_t ch) {
    return ch >= L'A' && ch <= L'Z' ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
  });
  const DWORD flags = be_strict ? IDN_USE_STD3_ASCII_RULES : 0;
  const int length =
      ::IdnToAscii(flags, wide->data(), static_cast<int>(wide->size()), nullptr, 0);
  if (length <= 0) return failure;
  std::wstring ascii(static_cast<std::size_t>(length), L'\0');
  if (::IdnToAscii(flags, wide->data(), static_cast<int>(wide->size()), ascii.data(), length) !=
      length) {
    return failure;
  }
  std::string result;
  result.reserve(ascii.size());
  for (const wchar_t ch : ascii) {
    if (ch >= 0x80) return failure;
    result += static_cast<char>(ch);
  }
  return result;
}

}  // namespace tessaly::url
