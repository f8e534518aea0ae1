// What the rest of the program relies on: the profile's app URL, error names, domain to ASCII
// called directly, origins, and input that is not valid UTF-8.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "known_exceptions.hpp"
#include "url/url.hpp"
#include "wpt_data.hpp"

namespace tessaly::url {
namespace {

std::expected<Url, ParseError> parse_copy(std::string_view input) {
  const test::ExactCopy copy(input);
  return parse(copy.view());
}

struct AppUrlCase {
  std::string_view input;
  std::string_view href;
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::string_view origin;
};

TEST(UrlAppProfile, WebUrlIsCanonical) {
  const AppUrlCase cases[] = {
      {"HTTPS://App.Example.COM", "https://app.example.com/", "app.example.com", std::nullopt,
       "https://app.example.com"},
      {"  https://app.example.com:443/start?x#top\n", "https://app.example.com/start?x#top",
       "app.example.com", std::nullopt, "https://app.example.com"},
      {"HTTP://EXAMPLE.org:8080", "http://example.org:8080/", "example.org", 8080,
       "http://example.org:8080"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
       std::nullopt, "https://xn--bcher-kva.example"},
      {"https://127.1:8443/", "https://127.0.0.1:8443/", "127.0.0.1", 8443,
       "https://127.0.0.1:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_copy(c.input);
    ASSERT_TRUE(url.has_value()) << error_name(url.error());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), url->protocol().substr(0, url->protocol().size() - 1));
    ASSERT_TRUE(url->host().has_value());
    EXPECT_EQ(url->host()->serialization(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->origin().serialization(), c.origin);
    EXPECT_FALSE(url->path().is_opaque());
  }
  const auto root = parse_copy("HTTPS://App.Example.COM");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->pathname(), "/");
  ASSERT_EQ(root->path().segments().size(), 1U);
  EXPECT_EQ(root->path().segments()[0], "");
  EXPECT_EQ(root->host()->kind(), HostKind::domain);
}

TEST(UrlAppProfile, RelativeReferenceNeedsABase) {
  for (const std::string_view input : {"/app", "app/index.html", "", "  ", "//app.example.com/"}) {
    SCOPED_TRACE(std::string(input));
    const auto url = parse_copy(input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), ParseError::missing_scheme_non_relative_url);
    EXPECT_EQ(error_name(url.error()), "missing-scheme-non-relative-URL");
  }
  const auto base = parse_copy("https://app.example.com/a/b");
  ASSERT_TRUE(base.has_value());
  const auto resolved = parse("../c?d", *base);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->href(), "https://app.example.com/c?d");
}

// One input per failing validation error, mostly the Standard's own examples, so each name that
// start-up may print is checked against the spelling the Standard uses.
TEST(UrlErrors, FailuresCarryTheStandardsErrorNames) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"https://\xEF\xBF\xBD.com", "domain-to-ASCII"},
      {"https://exa%23mple.org", "domain-invalid-code-point"},
      {"foo://exa[mple.org", "host-invalid-code-point"},
      {"https://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"https://test.42", "IPv4-non-numeric-part"},
      {"https://255.255.4000.1", "IPv4-out-of-range-part"},
      {"https://[::1", "IPv6-unclosed"},
      {"https://[:1]", "IPv6-invalid-compression"},
      {"https://[1:2:3:4:5:6:7:8:9]", "IPv6-too-many-pieces"},
      {"https://[1::1::1]", "IPv6-multiple-compression"},
      {"https://[1:2:3!:4]", "IPv6-invalid-code-point"},
      {"https://[1:2:3]", "IPv6-too-few-pieces"},
      {"https://[1:1:1:1:1:1:1:127.0.0.1]", "IPv4-in-IPv6-too-many-pieces"},
      {"https://[ffff::127.0.xyz.1]", "IPv4-in-IPv6-invalid-code-point"},
      {"https://[ffff::127.0.0.4000]", "IPv4-in-IPv6-out-of-range-part"},
      {"https://[ffff::127.0.0]", "IPv4-in-IPv6-too-few-parts"},
      {"\xF0\x9F\x92\xA9", "missing-scheme-non-relative-URL"},
      {"https://user:pass@", "host-missing"},
      {"https://example.org:70000", "port-out-of-range"},
      {"https://example.org:99999999999999999999", "port-out-of-range"},
      {"https://example.org:7z", "port-invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto url = parse_copy(c.input);
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(error_name(url.error()), c.error);
  }
}

TEST(UrlInputLimit, LongerThanTheLimitIsRefusedBeforeDecoding) {
  const std::string prefix = "https://a.example/";
  const std::string at_limit = prefix + std::string(max_input_bytes - prefix.size(), 'p');
  const auto base = parse("https://a.example/");
  ASSERT_TRUE(base.has_value());

  const auto longest = parse(at_limit);
  ASSERT_TRUE(longest.has_value()) << error_name(longest.error());
  EXPECT_EQ(longest->href().size(), max_input_bytes);

  // One byte more fails whatever the bytes are: a valid address, spaces that trimming would
  // remove, bytes that are not UTF-8, a relative reference.
  const std::string too_long[] = {at_limit + "p", std::string(max_input_bytes + 1, ' '),
                                  std::string(max_input_bytes + 1, '\xFF')};
  for (const std::string& input : too_long) {
    SCOPED_TRACE(input.substr(0, 20));
    const auto url = parse(input);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(error_name(url.error()), "input-too-long");
  }
  const auto relative = parse(std::string(max_input_bytes + 1, 'p'), *base);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), ParseError::input_too_long);
}

TEST(UrlHostWithinDomain, TheDomainAndNamesBelowIt) {
  struct Case {
    std::string_view host;
    std::string_view domain;
    bool within;
  };
  const Case cases[] = {
      {"example.com", "example.com", true},
      {"mail.example.com", "example.com", true},
      {"a.b.example.com", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.evil.org", "example.com", false},
      {".example.com", "example.com", false},   // no label before the dot
      {"example.com.", "example.com", false},   // compared as written
      {"Mail.Example.com", "example.com", false},
      {"com", "example.com", false},
      {"example.com", "", false},               // an empty domain holds nothing
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " in " + std::string(c.domain));
    EXPECT_EQ(host_within_domain(c.host, c.domain), c.within);
  }
}

// Plain http is the service's only when the service's own entry page is plain http.
TEST(UrlServiceAddress, HttpsAlwaysPlainHttpOnlyForAPlainHttpService) {
  struct Case {
    std::string_view address;
    bool https_only_service;  // the service's, for a service reached over https only
    bool plain_http_service;  // the service's, for one whose entry page is http
  };
  const Case cases[] = {
      {"https://app.tessaly.example/inbox", true, true},
      {"https://tessaly.example:8443/", true, true},
      {"http://app.tessaly.example/inbox", false, true},
      {"http://tessaly.example/", false, true},
      {"https://tessaly.example.evil.example/", false, false},
      {"http://evil.example/", false, false},
      {"wss://app.tessaly.example/", false, false},
      {"ftp://app.tessaly.example/", false, false},
      {"blob:https://app.tessaly.example/0b1c", false, false},  // an address, not its origin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    const auto address = parse(c.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(is_service_address(*address, "tessaly.example", true), c.https_only_service);
    EXPECT_EQ(is_service_address(*address, "tessaly.example", false), c.plain_http_service);
  }
  // A blob: address's origin is the document's that made it.
  EXPECT_TRUE(is_service_origin(parse("blob:https://app.tessaly.example/0b1c")->origin(),
                                "tessaly.example", true));
  EXPECT_FALSE(is_service_origin(parse("blob:http://app.tessaly.example/0b1c")->origin(),
                                 "tessaly.example", true));
  EXPECT_TRUE(https_only_service(*parse("https://app.tessaly.example/inbox")));
  EXPECT_FALSE(https_only_service(*parse("http://app.tessaly.example/inbox")));
}

TEST(UrlDomainToAscii, RelaxedAndStrict) {
  struct Case {
    std::string_view input;
    bool be_strict;
    std::optional<std::string_view> output;
    // Where the Windows build's step (the system's IdnToAscii, as Wine answers) differs: its
    // answer, which the parser passes on.
    std::optional<std::optional<std::string_view>> windows_output = std::nullopt;
  };
  const Case cases[] = {
      {"EXAMPLE.com", false, "example.com"},
      // ß the IDNA 2003 way on Windows.
      {"fa\xC3\x9F.example", false, "xn--fa-hia.example", "fass.example"},
      // An ASCII name is kept even where its Punycode is invalid, unless strict; Windows does
      // not check the Punycode of an ASCII label.
      {"xn--a.example", false, "xn--a.example"},
      {"xn--a.example", true, std::nullopt, "xn--a.example"},
      {"-x_.example", false, "-x_.example"},
      {"-x_.example", true, std::nullopt},
      {"Example.COM", true, "example.com"},
      {"", false, std::nullopt},
      {"a b", false, std::nullopt},
      {"a%41", false, std::nullopt},
      {"\xFF.example", false, std::nullopt},  // not UTF-8: read as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::printable(c.input) + (c.be_strict ? " strict" : " relaxed"));
    const test::ExactCopy copy(c.input);
    const auto result = domain_to_ascii(copy.view(), c.be_strict);
    const std::optional<std::string_view> output =
        test::uts46_step() == test::Uts46Step::windows && c.windows_output ? *c.windows_output
                                                                           : c.output;
    if (output) {
      ASSERT_TRUE(result.has_value()) << error_name(result.error());
      EXPECT_EQ(*result, *output);
    } else {
      EXPECT_FALSE(result.has_value()) << *result;
    }
  }
}

TEST(UrlOrigin, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {"https://app.example.com/a", "HTTPS://APP.example.com:443/b?c", true},
      {"https://app.example.com/", "http://app.example.com/", false},
      {"https://app.example.com/", "https://app.example.com:8443/", false},
      {"https://app.example.com/", "https://www.app.example.com/", false},
      {"https://app.example.com/", "blob:https://app.example.com/some-id", true},
      {"data:text/plain,x", "data:text/plain,x", false},  // opaque origins
      {"file:///tmp/a", "file:///tmp/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    const auto a = parse_copy(c.a);
    const auto b = parse_copy(c.b);
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->origin().same_origin(b->origin()), c.same);
  }
}

// Bytes that are not UTF-8 are read as U+FFFD and come out percent-encoded, never raw.
TEST(UrlInvalidUtf8, ReadAsReplacementCharacter) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"https://example.org/\xFF", "https://example.org/%EF%BF%BD"},
      {"https://example.org/?\xE2\x82", "https://example.org/?%EF%BF%BD"},
      {"https://example.org/#\xC3(", "https://example.org/#%EF%BF%BD("},
      {"https://example.org/\xED\xA0\x80", "https://example.org/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(test::printable(c.input));
    const auto url = parse_copy(c.input);
    ASSERT_TRUE(url.has_value()) << error_name(url.error());
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlTestDataReader, LoneSurrogateEscapesBecomeReplacementCharacters) {
  EXPECT_EQ(test::replace_lone_surrogate_escapes(R"(["a\ud900z"])"), R"(["a\uFFFDz"])");
  EXPECT_EQ(test::replace_lone_surrogate_escapes(R"(["\udc00\ud835\udd30\ud800"])"),
            R"(["\uFFFD\ud835\udd30\uFFFD"])");
  EXPECT_EQ(test::replace_lone_surrogate_escapes(R"(["\\ud900"])"), R"(["\\ud900"])");
}

}  // namespace
}  // namespace tessaly::url
