#include "host/navigation.hpp"

#include <array>
#include <cstddef>

namespace tessaly::host {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// A mail header name as the mail program reads it: percent-decoded, in lower case.
std::string header_name(std::string_view encoded) {
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex_digit(encoded[i + 1]) >= 0 &&
        hex_digit(encoded[i + 2]) >= 0) {
      name.push_back(ascii_lower(static_cast<char>(hex_digit(encoded[i + 1]) * 16 +
                                                   hex_digit(encoded[i + 2]))));
      i += 2;
    } else {
      name.push_back(ascii_lower(encoded[i]));
    }
  }
  return name;
}

bool is_kept_mail_header(std::string_view name) {
  constexpr std::array<std::string_view, 6> kept = {"to",   "cc",   "bcc",
                                                    "subject", "body", "in-reply-to"};
  for (std::string_view header : kept) {
    if (name == header) return true;
  }
  return false;
}

// `query` without its "?", split at "&" into name=value fields; the kept fields in their
// own order and text.
std::string kept_mail_headers(std::string_view query) {
  std::string kept;
  while (true) {
    const std::size_t end = query.find('&');
    const std::string_view field = query.substr(0, end);
    if (is_kept_mail_header(header_name(field.substr(0, field.find('='))))) {
      if (!kept.empty()) kept.push_back('&');
      kept.append(field);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return kept;
}

// The serialization of `address` with what may not leave the program removed.
std::string hand_out_form(const url::Url& address) {
  std::string href = address.href();
  const std::string& scheme = address.scheme();
  if ((scheme == "http" || scheme == "https") &&
      (!address.username().empty() || !address.password().empty())) {
    // Serialized as scheme "://" user [":" password] "@" host...; the user name and
    // password have any "@" of their own percent-encoded.
    const std::size_t start = scheme.size() + 3;
    href.erase(start, href.find('@', start) + 1 - start);
  } else if (scheme == "mailto" && address.query()) {
    const std::size_t query_start = address.href().find('?');
    const std::size_t query_end = query_start + 1 + address.query()->size();
    const std::string kept = kept_mail_headers(*address.query());
    href = address.href().substr(0, query_start) + (kept.empty() ? "" : "?" + kept) +
           address.href().substr(query_end);
  }
  return href;
}

}  // namespace

NavigationDecision decide_navigation(std::string_view target, const NavigationHandler& handler,
                                     WebAddresses web_addresses) {
  if (!handler) return NavigationDecision::proceed;
  const auto parsed = url::parse(target);
  if (!parsed) return NavigationDecision::proceed;
  if (web_addresses == WebAddresses::left_to_guard &&
      (parsed->scheme() == "http" || parsed->scheme() == "https")) {
    return NavigationDecision::proceed;
  }
  return handler(*parsed) ? NavigationDecision::proceed : NavigationDecision::cancel;
}

std::optional<std::string> address_for_default_handler(std::string_view address) {
  // A NUL would end the text early where the system reads it.
  if (address.find('\0') != std::string_view::npos) return std::nullopt;
  const auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
    return std::nullopt;
  }
  std::string handed_out = hand_out_form(*parsed);
  if (handed_out.size() > longest_hand_out) return std::nullopt;
  return handed_out;
}

}  // namespace tessaly::host
