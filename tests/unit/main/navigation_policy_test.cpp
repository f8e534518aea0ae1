#include "main/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main/page_script.hpp"

namespace tessaly {
namespace {

struct PolicyCase {
  const char* domain;
  const char* address;
  bool allowed;
  const char* handed_out;  // what reaches the default handler; nullptr: nothing
};

TEST(NavigationPolicy, DecidesAndHandsOutByTheTable) {
  const PolicyCase cases[] = {
      // The service itself and every host below it, whatever else the address holds.
      {"tessaly.example", "https://tessaly.example/", true, nullptr},
      {"tessaly.example", "https://app.tessaly.example/inbox", true, nullptr},
      {"tessaly.example", "http://a.b.c.tessaly.example:8443/x?q#f", true, nullptr},
      {"tessaly.example", "https://user:pw@app.tessaly.example/", true, nullptr},
      {"tessaly.example", "HTTPS://APP.Tessaly.EXAMPLE/Inbox", true, nullptr},
      // Lookalikes: the letters of the domain without a label boundary, or more labels after it.
      {"tessaly.example", "https://nottessaly.example/", false, "https://nottessaly.example/"},
      {"tessaly.example", "https://tessaly.example.evil.example/", false,
       "https://tessaly.example.evil.example/"},
      {"tessaly.example", "https://tessaly.example@evil.example/", false,
       "https://tessaly.example@evil.example/"},
      {"tessaly.example", "https://evil.example/?tessaly.example", false,
       "https://evil.example/?tessaly.example"},
      // The parser keeps a trailing dot, and the policy does not remove it.
      {"tessaly.example", "https://app.tessaly.example./", false, "https://app.tessaly.example./"},
      // Handed out in the parser's normal form, not the page's text.
      {"tessaly.example", "HTTP://Outside.EXAMPLE:80", false, "http://outside.example/"},
      {"tessaly.example", "https://outside.example/a b", false, "https://outside.example/a%20b"},
      {"tessaly.example", "https://b\xC3\xBC" "cher.example/", false,
       "https://xn--bcher-kva.example/"},
      // Addresses compared as text.
      {"tessaly.example", "http://127.0.0.1/", false, "http://127.0.0.1/"},
      {"tessaly.example", "http://0x7f.1/", false, "http://127.0.0.1/"},
      {"tessaly.example", "http://[::1]:8080/", false, "http://[::1]:8080/"},
      {"127.0.0.1", "http://127.0.0.1/", true, nullptr},
      {"[::1]", "http://[0:0::1]/", true, nullptr},
      // Mail and telephone always go out; other schemes are refused quietly.
      {"tessaly.example", "mailto:someone@tessaly.example", false, "mailto:someone@tessaly.example"},
      {"tessaly.example", "tel:+1 555 0100", false, "tel:+1 555 0100"},
      {"tessaly.example", "file:///etc/passwd", false, nullptr},
      {"tessaly.example", "ftp://tessaly.example/", false, nullptr},
      {"tessaly.example", "javascript:alert(1)", false, nullptr},
      {"tessaly.example", "tessaly-app://open", false, nullptr},
      {"tessaly.example", "ws://app.tessaly.example/", false, nullptr},
      // Local content always loads.
      {"tessaly.example", "about:blank", true, nullptr},
      {"tessaly.example", "data:text/html,<p>hi", true, nullptr},
      {"tessaly.example", "blob:https://evil.example/0b5e", true, nullptr},
      // An empty domain admits no host at all, not even one that ends in a dot.
      {"", "https://app.tessaly.example/", false, "https://app.tessaly.example/"},
      {"", "https://app.tessaly.example./", false, "https://app.tessaly.example./"},
      // A subdomain has a label before the dot.
      {"tessaly.example", "https://.tessaly.example/", false, "https://.tessaly.example/"},
      // A domain in capitals matches nothing, so even the service's own pages go out.
      {"Tessaly.Example", "https://app.tessaly.example/inbox", false,
       "https://app.tessaly.example/inbox"},
      // An internationalised domain is not converted by the policy.
      {"b\xC3\xBC" "cher.example", "https://b\xC3\xBC" "cher.example/", false,
       "https://xn--bcher-kva.example/"},
      {"xn--bcher-kva.example", "https://www.b\xC3\xBC" "cher.example/", true, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    const NavigationPolicy policy(c.domain, [&](std::string_view address) {
      opened.emplace_back(address);
      return std::expected<void, int>{};
    });
    const auto target = url::parse(c.address);
    ASSERT_TRUE(target.has_value()) << c.address;
    EXPECT_EQ(policy.allows(*target), c.allowed) << c.domain << " / " << c.address;
    if (c.handed_out == nullptr) {
      EXPECT_TRUE(opened.empty()) << c.address << " handed out as " << opened.front();
    } else {
      EXPECT_EQ(opened, std::vector<std::string>{c.handed_out}) << c.address;
    }
  }
}

TEST(NavigationPolicy, FailedLaunchStillCancels) {
  int launches = 0;
  const NavigationPolicy policy("tessaly.example", [&](std::string_view) {
    ++launches;
    return std::expected<void, int>{std::unexpect, 2};
  });
  EXPECT_FALSE(policy.allows(*url::parse("mailto:a@b.example")));
  EXPECT_FALSE(policy.allows(*url::parse("https://outside.example/")));
  EXPECT_EQ(launches, 2);
}

// The embedded text is the script file as it is now, not a copy of it kept here: what the
// script does is the end-to-end tests' (test_page_script).
TEST(PageScript, IsTheScriptFileAsBuilt) {
  std::ifstream in(TESSALY_PAGE_SCRIPT_FILE, std::ios::binary);
  ASSERT_TRUE(in);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(page_script(), file);
}

}  // namespace
}  // namespace tessaly
