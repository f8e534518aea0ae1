#pragma once
// URL parsing after the WHATWG URL Standard (https://url.spec.whatwg.org/): the basic URL parser
// with an optional base URL, the URL record, its serialization and origin, and the domain to
// ASCII step (UTS 46 through ICU).
//
// Input is UTF-8. Byte sequences that are not valid UTF-8 are read as U+FFFD, as a browser does
// when it decodes bytes into a string. Every serialized form this library returns is ASCII.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::url {

namespace detail {
struct Factory;
}

// Why parsing failed: one of the URL Standard's validation errors that end parsing, whose name
// error_name() gives as the Standard spells it, or input_too_long, a limit of our own.
enum class ParseError : std::uint8_t {
  domain_to_ascii,
  domain_invalid_code_point,
  host_invalid_code_point,
  ipv4_too_many_parts,
  ipv4_non_numeric_part,
  ipv4_out_of_range_part,
  ipv6_unclosed,
  ipv6_invalid_compression,
  ipv6_too_many_pieces,
  ipv6_multiple_compression,
  ipv6_invalid_code_point,
  ipv6_too_few_pieces,
  ipv4_in_ipv6_too_many_pieces,
  ipv4_in_ipv6_invalid_code_point,
  ipv4_in_ipv6_out_of_range_part,
  ipv4_in_ipv6_too_few_parts,
  missing_scheme_non_relative_url,
  host_missing,
  port_out_of_range,
  port_invalid,
  // Ours, not the Standard's: the input is longer than max_input_bytes.
  input_too_long,
};

// The longest input the parsers read, in bytes: 2 MiB, as long as the longest addresses
// that web browsers accept. Anything longer is refused before it is decoded.
inline constexpr std::size_t max_input_bytes = std::size_t{2} * 1024 * 1024;

// The Standard's name for `error`, e.g. "missing-scheme-non-relative-URL".
[[nodiscard]] std::string_view error_name(ParseError error) noexcept;

enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };

class Host {
 public:
  [[nodiscard]] HostKind kind() const noexcept { return kind_; }
  // The host serializer's output: the domain, opaque host or empty string as stored, dotted
  // decimal for IPv4, the compressed form in brackets for IPv6.
  [[nodiscard]] const std::string& serialization() const noexcept { return serialization_; }
  // The address of an IPv4 host; 0 for other kinds.
  [[nodiscard]] std::uint32_t ipv4_address() const noexcept { return ipv4_; }
  // The eight pieces of an IPv6 host; all 0 for other kinds.
  [[nodiscard]] const std::array<std::uint16_t, 8>& ipv6_pieces() const noexcept { return ipv6_; }

  friend bool operator==(const Host&, const Host&) = default;

 private:
  friend struct detail::Factory;
  Host() = default;

  HostKind kind_ = HostKind::empty;
  std::string serialization_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint16_t, 8> ipv6_{};
};

// A URL's path: an opaque string (for URLs such as "mailto:a@b.example") or a list of segments.
class Path {
 public:
  [[nodiscard]] bool is_opaque() const noexcept { return opaque_; }
  // The opaque path; empty when the path is a list.
  [[nodiscard]] std::string_view opaque() const noexcept { return opaque_path_; }
  // The segments; empty when the path is opaque.
  [[nodiscard]] std::span<const std::string> segments() const noexcept { return segments_; }
  // The URL path serializer's output: the opaque path, or "/" before each segment.
  [[nodiscard]] std::string serialization() const;

  friend bool operator==(const Path&, const Path&) = default;

 private:
  friend struct detail::Factory;
  friend class Url;
  Path() = default;

  bool opaque_ = false;
  std::string opaque_path_;
  std::vector<std::string> segments_;
};

// A URL's origin: a tuple (scheme, host, port) or an opaque origin.
class Origin {
 public:
  [[nodiscard]] bool is_opaque() const noexcept { return !host_.has_value(); }
  // Empty for an opaque origin.
  [[nodiscard]] const std::string& scheme() const noexcept { return scheme_; }
  // No value for an opaque origin.
  [[nodiscard]] const std::optional<Host>& host() const noexcept { return host_; }
  [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }
  // "scheme://host[:port]", or "null" for an opaque origin.
  [[nodiscard]] std::string serialization() const;
  // Same origin as HTML defines it for tuple origins. An opaque origin is only the same as
  // itself, which a copied value cannot show, so it is never the same as any origin here.
  [[nodiscard]] bool same_origin(const Origin& other) const noexcept;

 private:
  friend struct detail::Factory;
  Origin() = default;

  std::string scheme_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
};

// A parsed URL record. Built only by parse(); read-only afterwards.
class Url {
 public:
  // The URL serializer's output.
  [[nodiscard]] const std::string& href() const noexcept { return href_; }
  [[nodiscard]] const std::string& scheme() const noexcept { return scheme_; }
  // True for ftp, file, http, https, ws and wss.
  [[nodiscard]] bool is_special() const noexcept;
  [[nodiscard]] const std::string& username() const noexcept { return username_; }
  [[nodiscard]] const std::string& password() const noexcept { return password_; }
  [[nodiscard]] const std::optional<Host>& host() const noexcept { return host_; }
  // No value when the URL has no port or uses its scheme's default port.
  [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }
  [[nodiscard]] const Path& path() const noexcept { return path_; }
  [[nodiscard]] const std::optional<std::string>& query() const noexcept { return query_; }
  [[nodiscard]] const std::optional<std::string>& fragment() const noexcept { return fragment_; }
  [[nodiscard]] Origin origin() const;

  // The getters of the Standard's URL class, for callers and tests that think in those terms.
  [[nodiscard]] std::string protocol() const;       // "https:"
  [[nodiscard]] std::string host_and_port() const;  // the `host` getter: "example.org:8080"
  [[nodiscard]] std::string hostname() const;       // "example.org"
  [[nodiscard]] std::string port_string() const;    // the `port` getter: "8080" or ""
  [[nodiscard]] std::string pathname() const;       // "/a/b"
  [[nodiscard]] std::string search() const;         // "?q" or "" (also for an empty query)
  [[nodiscard]] std::string hash() const;           // "#f" or "" (also for an empty fragment)

  // URL equality: equal serializations.
  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend struct detail::Factory;
  Url() = default;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  Path path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser without a base URL: `input` has to be an absolute URL.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input);

// The basic URL parser with `base` for relative references.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url& base);

// The Standard's domain to ASCII: UTS 46 ToASCII (CheckBidi, CheckJoiners, nontransitional;
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength only when `be_strict`), plus the Standard's
// own rules: an ASCII domain is kept lowercased when not strict, an empty result or one with a
// forbidden domain code point fails. Returns the ASCII domain.
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain,
                                                                     bool be_strict = false);

// True when `host` (a host's serialization, as the parser gives it) is `domain` itself or a
// name below it: "example.com" and "mail.example.com" are within "example.com";
// "badexample.com" and ".example.com" are not. Bytes are compared as they are: no case
// folding, no trailing-dot removal, no IDNA. An empty domain holds no host.
[[nodiscard]] bool host_within_domain(std::string_view host, std::string_view domain) noexcept;

// Where a service lives: the domain its pages are on, and whether it is reached over https
// only. A service whose entry page is https is (`https_only_service`): an http address on
// its domain is then never the service's own, since whoever answers on the network could
// answer it; a request for one goes out over https instead (`secure_service_address`). A
// service whose entry page is plain http keeps http addresses on its domain as its own.
[[nodiscard]] bool https_only_service(const Url& entry_page) noexcept;

// True when `origin` is the service's: https, or http when not `https_only`, with a host
// within `domain`.
[[nodiscard]] bool is_service_origin(const Origin& origin, std::string_view domain,
                                     bool https_only);
// The same for a web address (http or https); false for every other scheme.
[[nodiscard]] bool is_service_address(const Url& address, std::string_view domain,
                                      bool https_only);

// For an http address with a host within `domain` of an https-only service: the same
// address over https (the default port for the default port, any other port kept).
// Nothing for every other address, and for every address of a service that is not
// https-only.
[[nodiscard]] std::optional<Url> secure_service_address(const Url& address,
                                                        std::string_view domain, bool https_only);

}  // namespace tessaly::url
