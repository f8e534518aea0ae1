// The basic URL parser, URL serializer and origin of the WHATWG URL Standard, for UTF-8 input.

#include "url/url.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "url/url_internal.hpp"

namespace tessaly::url {

std::string_view error_name(ParseError error) noexcept {
  switch (error) {
    case ParseError::domain_to_ascii: return "domain-to-ASCII";
    case ParseError::domain_invalid_code_point: return "domain-invalid-code-point";
    case ParseError::host_invalid_code_point: return "host-invalid-code-point";
    case ParseError::ipv4_too_many_parts: return "IPv4-too-many-parts";
    case ParseError::ipv4_non_numeric_part: return "IPv4-non-numeric-part";
    case ParseError::ipv4_out_of_range_part: return "IPv4-out-of-range-part";
    case ParseError::ipv6_unclosed: return "IPv6-unclosed";
    case ParseError::ipv6_invalid_compression: return "IPv6-invalid-compression";
    case ParseError::ipv6_too_many_pieces: return "IPv6-too-many-pieces";
    case ParseError::ipv6_multiple_compression: return "IPv6-multiple-compression";
    case ParseError::ipv6_invalid_code_point: return "IPv6-invalid-code-point";
    case ParseError::ipv6_too_few_pieces: return "IPv6-too-few-pieces";
    case ParseError::ipv4_in_ipv6_too_many_pieces: return "IPv4-in-IPv6-too-many-pieces";
    case ParseError::ipv4_in_ipv6_invalid_code_point: return "IPv4-in-IPv6-invalid-code-point";
    case ParseError::ipv4_in_ipv6_out_of_range_part: return "IPv4-in-IPv6-out-of-range-part";
    case ParseError::ipv4_in_ipv6_too_few_parts: return "IPv4-in-IPv6-too-few-parts";
    case ParseError::missing_scheme_non_relative_url: return "missing-scheme-non-relative-URL";
    case ParseError::host_missing: return "host-missing";
    case ParseError::port_out_of_range: return "port-out-of-range";
    case ParseError::port_invalid: return "port-invalid";
    case ParseError::input_too_long: return "input-too-long";
  }
  return "unknown";
}

namespace detail {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string output;
  output.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  unsigned lower_boundary = 0x80;
  unsigned upper_boundary = 0xBF;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (bytes_needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        output.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_boundary = 0xA0;
        if (byte == 0xED) upper_boundary = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_boundary = 0x90;
        if (byte == 0xF4) upper_boundary = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x07;
      } else {
        output.push_back(replacement_character);
      }
      continue;
    }
    if (byte < lower_boundary || byte > upper_boundary) {
      // The byte starts over as the first of a new sequence.
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower_boundary = 0x80;
      upper_boundary = 0xBF;
      output.push_back(replacement_character);
      continue;
    }
    lower_boundary = 0x80;
    upper_boundary = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    ++bytes_seen;
    ++i;
    if (bytes_seen == bytes_needed) {
      output.push_back(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  if (bytes_needed != 0) output.push_back(replacement_character);
  return output;
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string output;
  output.reserve(code_points.size());
  for (const char32_t c : code_points) append_utf8(output, c);
  return output;
}

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Host Factory::make_host(HostKind kind, std::string serialization, std::uint32_t ipv4,
                        const std::array<std::uint16_t, 8>& ipv6) {
  Host host;
  host.kind_ = kind;
  host.serialization_ = std::move(serialization);
  host.ipv4_ = ipv4;
  host.ipv6_ = ipv6;
  return host;
}

Path Factory::make_list_path(std::vector<std::string> segments) {
  Path path;
  path.segments_ = std::move(segments);
  return path;
}

Path Factory::make_opaque_path(std::string opaque) {
  Path path;
  path.opaque_ = true;
  path.opaque_path_ = std::move(opaque);
  return path;
}

Origin Factory::make_opaque_origin() { return Origin{}; }

Origin Factory::make_tuple_origin(std::string scheme, Host host,
                                  std::optional<std::uint16_t> port) {
  Origin origin;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

Url Factory::make_url(Record&& record) {
  Url url;
  url.scheme_ = std::move(record.scheme);
  url.username_ = std::move(record.username);
  url.password_ = std::move(record.password);
  url.host_ = std::move(record.host);
  url.port_ = record.port;
  url.path_ = record.has_opaque_path ? make_opaque_path(std::move(record.opaque_path))
                                     : make_list_path(std::move(record.segments));
  url.query_ = std::move(record.query);
  url.fragment_ = std::move(record.fragment);

  // The URL serializer.
  std::string& href = url.href_;
  href = url.scheme_ + ":";
  if (url.host_) {
    href += "//";
    if (!url.username_.empty() || !url.password_.empty()) {
      href += url.username_;
      if (!url.password_.empty()) href += ":" + url.password_;
      href += "@";
    }
    href += url.host_->serialization();
    if (url.port_) href += ":" + std::to_string(*url.port_);
  }
  const auto segments = url.path_.segments();
  if (!url.host_ && !url.path_.is_opaque() && segments.size() > 1 && segments[0].empty()) {
    // Keeps "/.//p" from serializing as "//p", which would read back as a host.
    href += "/.";
  }
  href += url.path_.serialization();
  if (url.query_) href += "?" + *url.query_;
  if (url.fragment_) href += "#" + *url.fragment_;
  return url;
}

namespace {

constexpr bool is_windows_drive_letter(std::u32string_view text) noexcept {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

constexpr bool is_normalized_windows_drive_letter(std::string_view text) noexcept {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

constexpr bool starts_with_windows_drive_letter(std::u32string_view text) noexcept {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ascii_case_insensitive(std::u32string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lowercase(text[i]) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::u32string_view segment) noexcept {
  return segment == U"." || equals_ascii_case_insensitive(segment, "%2e");
}

bool is_double_dot_segment(std::u32string_view segment) noexcept {
  return segment == U".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
}

// Code points below U+0080 only (percent-encoded text, schemes).
std::string narrow_ascii(std::u32string_view text) {
  std::string output;
  output.reserve(text.size());
  for (const char32_t c : text) output.push_back(static_cast<char>(c));
  return output;
}

// The basic URL parser without encoding override, URL or state override: every URL it returns
// is new, and its query is always UTF-8.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  [[nodiscard]] char32_t at(std::ptrdiff_t position) const noexcept {
    return position >= 0 && static_cast<std::size_t>(position) < input_.size()
               ? input_[static_cast<std::size_t>(position)]
               : end_of_input;
  }
  // The code points after the current one.
  [[nodiscard]] std::u32string_view remaining() const noexcept {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view{};
  }
  // The code points from the current one on.
  [[nodiscard]] std::u32string_view rest() const noexcept {
    return std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }
  [[nodiscard]] bool special() const noexcept { return is_special_scheme(url_.scheme); }
  [[nodiscard]] bool base_is_file() const noexcept {
    return base_ != nullptr && base_->scheme() == "file";
  }

  void copy_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    url_.host = base_->host();
    url_.port = base_->port();
  }
  void copy_base_path() {
    const auto segments = base_->path().segments();
    url_.segments.assign(segments.begin(), segments.end());
  }
  void shorten_path() {
    if (url_.scheme == "file" && url_.segments.size() == 1 &&
        is_normalized_windows_drive_letter(url_.segments[0])) {
      return;
    }
    if (!url_.segments.empty()) url_.segments.pop_back();
  }

  std::u32string input_;
  const Url* base_;
  std::ptrdiff_t pointer_ = 0;
  Factory::Record url_;
};

// The basic URL parser's state machine. Each case is one state of the URL Standard's basic
// URL parser, under the Standard's name; the comments give the Standard's step numbers inside
// that state. Steps about a state override, an encoding override or validation errors that do
// not fail are left out: this parser has none of those (see the class comment).
std::expected<Url, ParseError> Parser::run() {
  // Basic URL parser, steps 4 to 8: start in the scheme start state with an empty buffer and
  // atSignSeen, insideBrackets and passwordTokenSeen false.
  State state = State::scheme_start;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto input_size = static_cast<std::ptrdiff_t>(input_.size());

  // Step 9: run the state machine on each code point, and once more on the end of input.
  for (pointer_ = 0;; ++pointer_) {
    const char32_t c = at(pointer_);
    const bool at_end = c == end_of_input;
    switch (state) {
      // Scheme start state.
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          // Step 1.
          buffer.push_back(ascii_lowercase(c));
          state = State::scheme;
        } else {
          // Step 2.
          state = State::no_scheme;
          --pointer_;
        }
        break;

      // Scheme state.
      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          // Step 1.
          buffer.push_back(ascii_lowercase(c));
        } else if (c == ':') {
          // Step 2: steps 2.2 and 2.4.
          url_.scheme = narrow_ascii(buffer);
          buffer.clear();
          if (url_.scheme == "file") {
            // Step 2.5.
            state = State::file;
          } else if (special() && base_ != nullptr && base_->scheme() == url_.scheme) {
            // Step 2.6.
            state = State::special_relative_or_authority;
          } else if (special()) {
            // Step 2.7.
            state = State::special_authority_slashes;
          } else if (remaining().starts_with(U'/')) {
            // Step 2.8.
            state = State::path_or_authority;
            ++pointer_;
          } else {
            // Step 2.9: an opaque path, empty so far.
            url_.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Step 3: not a scheme after all; start over from the first code point.
          buffer.clear();
          state = State::no_scheme;
          pointer_ = -1;
        }
        break;

      // No scheme state.
      case State::no_scheme:
        if (base_ == nullptr || (base_->path().is_opaque() && c != '#')) {
          // Step 1.
          return std::unexpected(ParseError::missing_scheme_non_relative_url);
        }
        if (base_->path().is_opaque()) {
          // Step 2: c is "#".
          url_.scheme = base_->scheme();
          url_.has_opaque_path = true;
          url_.opaque_path = std::string(base_->path().opaque());
          url_.query = base_->query();
          url_.fragment = "";
          state = State::fragment;
        } else {
          // Steps 3 and 4.
          state = base_is_file() ? State::file : State::relative;
          --pointer_;
        }
        break;

      // Special relative or authority state.
      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with(U'/')) {
          // Step 1.
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          // Step 2.
          state = State::relative;
          --pointer_;
        }
        break;

      // Path or authority state.
      case State::path_or_authority:
        if (c == '/') {
          // Step 1.
          state = State::authority;
        } else {
          // Step 2.
          state = State::path;
          --pointer_;
        }
        break;

      // Relative state.
      case State::relative:
        // Step 2.
        url_.scheme = base_->scheme();
        if (c == '/' || (special() && c == '\\')) {
          // Steps 3 and 4.
          state = State::relative_slash;
        } else {
          // Step 5.1.
          copy_base_authority();
          copy_base_path();
          url_.query = base_->query();
          if (c == '?') {
            // Step 5.2.
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            // Step 5.3.
            url_.fragment = "";
            state = State::fragment;
          } else if (!at_end) {
            // Step 5.4.
            url_.query.reset();
            shorten_path();
            state = State::path;
            --pointer_;
          }
        }
        break;

      // Relative slash state.
      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          // Step 1.
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          // Step 2.
          state = State::authority;
        } else {
          // Step 3.
          copy_base_authority();
          state = State::path;
          --pointer_;
        }
        break;

      // Special authority slashes state.
      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with(U'/')) {
          // Step 1.
          ++pointer_;
        } else {
          // Step 2.
          --pointer_;
        }
        state = State::special_authority_ignore_slashes;
        break;

      // Special authority ignore slashes state.
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          // Step 1; otherwise step 2, only a validation error.
          state = State::authority;
          --pointer_;
        }
        break;

      // Authority state.
      case State::authority:
        if (c == '@') {
          // Step 1: the buffer so far was credentials.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t code_point : buffer) {
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url_.password : url_.username, code_point,
                                   EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (at_end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Step 2: go back to the start of the host.
          if (at_sign_seen && buffer.empty()) return std::unexpected(ParseError::host_missing);
          pointer_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          // Step 3.
          buffer.push_back(c);
        }
        break;

      // Host state (the hostname state is the same without a state override).
      case State::host:
        if (c == ':' && !inside_brackets) {
          // Step 2: steps 2.1, 2.3 to 2.5.
          if (buffer.empty()) return std::unexpected(ParseError::host_missing);
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (at_end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Step 3: steps 3.1, 3.3 to 3.5.
          --pointer_;
          if (special() && buffer.empty()) return std::unexpected(ParseError::host_missing);
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url_.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          // Step 4.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      // Port state.
      case State::port:
        if (is_ascii_digit(c)) {
          // Step 1.
          buffer.push_back(c);
        } else if (at_end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // Step 2.
          if (!buffer.empty()) {
            // Steps 2.1.1 to 2.1.4; the value is checked digit by digit, so that no run of
            // digits can overflow.
            std::uint32_t port = 0;
            for (const char32_t digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 0xFFFF) return std::unexpected(ParseError::port_out_of_range);
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme) == value) {
              url_.port.reset();
            } else {
              url_.port = value;
            }
            buffer.clear();
          }
          // Step 2.3.
          state = State::path_start;
          --pointer_;
        } else {
          // Step 3.
          return std::unexpected(ParseError::port_invalid);
        }
        break;

      // File state.
      case State::file:
        // Steps 1 and 2.
        url_.scheme = "file";
        url_.host = Factory::make_host(HostKind::empty, "");
        if (c == '/' || c == '\\') {
          // Step 3.
          state = State::file_slash;
        } else if (base_is_file()) {
          // Step 4.1.
          url_.host = base_->host();
          copy_base_path();
          url_.query = base_->query();
          if (c == '?') {
            // Step 4.2.
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            // Step 4.3.
            url_.fragment = "";
            state = State::fragment;
          } else if (!at_end) {
            // Step 4.4.
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest())) {
              shorten_path();
            } else {
              url_.segments.clear();
            }
            state = State::path;
            --pointer_;
          }
        } else {
          // Step 5.
          state = State::path;
          --pointer_;
        }
        break;

      // File slash state.
      case State::file_slash:
        if (c == '/' || c == '\\') {
          // Step 1.
          state = State::file_host;
        } else {
          // Step 2.
          if (base_is_file()) {
            url_.host = base_->host();
            const auto base_segments = base_->path().segments();
            if (!starts_with_windows_drive_letter(rest()) && !base_segments.empty() &&
                is_normalized_windows_drive_letter(base_segments[0])) {
              url_.segments.push_back(base_segments[0]);
            }
          }
          state = State::path;
          --pointer_;
        }
        break;

      // File host state.
      case State::file_host:
        if (at_end || c == '/' || c == '\\' || c == '?' || c == '#') {
          // Step 1.
          --pointer_;
          if (is_windows_drive_letter(buffer)) {
            // Step 1.1: the buffer stays; it is the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            // Step 1.2.
            url_.host = Factory::make_host(HostKind::empty, "");
            state = State::path_start;
          } else {
            // Step 1.3.
            auto host = parse_host(buffer, !special());
            if (!host) return std::unexpected(host.error());
            if (host->kind() == HostKind::domain && host->serialization() == "localhost") {
              *host = Factory::make_host(HostKind::empty, "");
            }
            url_.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          // Step 2.
          buffer.push_back(c);
        }
        break;

      // Path start state.
      case State::path_start:
        if (special()) {
          // Step 1.
          state = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          // Step 2.
          url_.query = "";
          state = State::query;
        } else if (c == '#') {
          // Step 3.
          url_.fragment = "";
          state = State::fragment;
        } else if (!at_end) {
          // Step 4.
          state = State::path;
          if (c != '/') --pointer_;
        }
        break;

      // Path state.
      case State::path:
        if (at_end || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          // Step 1: the buffer is a whole segment.
          const bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot_segment(buffer)) {
            // Step 1.2.
            shorten_path();
            if (!slash) url_.segments.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            // Step 1.3.
            if (!slash) url_.segments.emplace_back();
          } else {
            // Step 1.4.
            if (url_.scheme == "file" && url_.segments.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url_.segments.push_back(narrow_ascii(buffer));
          }
          // Steps 1.5 to 1.7.
          buffer.clear();
          if (c == '?') {
            url_.query = "";
            state = State::query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
          }
        } else {
          // Step 2.3.
          append_percent_encoded(buffer, c, EncodeSet::path);
        }
        break;

      // Opaque path state.
      case State::opaque_path:
        if (c == '?') {
          // Step 1.
          url_.query = "";
          state = State::query;
        } else if (c == '#') {
          // Step 2.
          url_.fragment = "";
          state = State::fragment;
        } else if (c == ' ') {
          // Step 3: a space before "?" or "#" is encoded, so that a reparse's trimming keeps it.
          const auto next = remaining();
          url_.opaque_path += (next.starts_with(U'?') || next.starts_with(U'#')) ? "%20" : " ";
        } else if (!at_end) {
          // Step 4.
          append_percent_encoded(url_.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      // Query state. The encoding is always UTF-8, so each code point is percent-encoded as
      // it comes instead of through the buffer of steps 2 and 3.
      case State::query:
        if (c == '#') {
          // Step 2.4.
          url_.fragment = "";
          state = State::fragment;
        } else if (!at_end) {
          // Steps 3 and 2.1 to 2.2.
          append_percent_encoded(*url_.query, c,
                                 special() ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      // Fragment state.
      case State::fragment:
        // Step 1.
        if (!at_end) append_percent_encoded(*url_.fragment, c, EncodeSet::fragment);
        break;
    }
    if (pointer_ >= input_size) break;
  }
  // Step 10.
  return Factory::make_url(std::move(url_));
}

constexpr bool is_c0_control_or_space(char32_t c) noexcept { return c <= 0x20; }
constexpr bool is_ascii_tab_or_newline(char32_t c) noexcept {
  return c == '\t' || c == '\n' || c == '\r';
}

std::expected<Url, ParseError> parse_with(std::string_view input, const Url* base) {
  // Refused while it is still bytes: decoding alone would take four times its size.
  if (input.size() > max_input_bytes) return std::unexpected(ParseError::input_too_long);
  std::u32string code_points = decode_utf8(input);
  // Basic URL parser, steps 1.2 and 1.3: no leading or trailing C0 control or space; steps 2
  // and 3: no ASCII tab or newline anywhere.
  const auto first = std::ranges::find_if_not(code_points, is_c0_control_or_space);
  const auto last = std::find_if_not(code_points.rbegin(), code_points.rend(),
                                     is_c0_control_or_space).base();
  std::u32string trimmed;
  if (first < last) {
    trimmed.reserve(static_cast<std::size_t>(last - first));
    std::copy_if(first, last, std::back_inserter(trimmed),
                 [](char32_t c) { return !is_ascii_tab_or_newline(c); });
  }
  return Parser(std::move(trimmed), base).run();
}

}  // namespace
}  // namespace detail

std::string Path::serialization() const {
  if (opaque_) return opaque_path_;
  std::string output;
  for (const std::string& segment : segments_) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::string Origin::serialization() const {
  if (!host_) return "null";
  std::string output = scheme_ + "://" + host_->serialization();
  if (port_) output += ":" + std::to_string(*port_);
  return output;
}

bool Origin::same_origin(const Origin& other) const noexcept {
  return host_ && other.host_ && scheme_ == other.scheme_ && *host_ == *other.host_ &&
         port_ == other.port_;
}

bool Url::is_special() const noexcept { return detail::is_special_scheme(scheme_); }

Origin Url::origin() const {
  if (scheme_ == "blob") {
    const auto path_url = detail::parse_with(path_.serialization(), nullptr);
    if (path_url &&
        (path_url->scheme() == "http" || path_url->scheme() == "https" ||
         path_url->scheme() == "file")) {
      return path_url->origin();
    }
    return detail::Factory::make_opaque_origin();
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return detail::Factory::make_tuple_origin(scheme_, *host_, port_);
  }
  // "file" included: the Standard leaves its origin to implementations and advises opaque.
  return detail::Factory::make_opaque_origin();
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host_and_port() const {
  if (!host_) return "";
  if (!port_) return host_->serialization();
  return host_->serialization() + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_ ? host_->serialization() : std::string(); }

std::string Url::port_string() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::pathname() const { return path_.serialization(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

std::expected<Url, ParseError> parse(std::string_view input) {
  return detail::parse_with(input, nullptr);
}

std::expected<Url, ParseError> parse(std::string_view input, const Url& base) {
  return detail::parse_with(input, &base);
}

}  // namespace tessaly::url
