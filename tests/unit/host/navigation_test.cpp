#include "host/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::host {
namespace {

TEST(DecideNavigation, OffersTheParsedTargetAndFollowsTheAnswer) {
  std::optional<std::string> offered;
  bool answer = true;
  const NavigationHandler handler = [&](const url::Url& target) {
    offered = target.href();
    return answer;
  };

  EXPECT_EQ(decide_navigation("HTTPS://App.Tessaly.Example", handler), NavigationDecision::proceed);
  // The handler sees the parser's serialization, not the engine's text.
  EXPECT_EQ(offered, "https://app.tessaly.example/");

  answer = false;
  EXPECT_EQ(decide_navigation("mailto:someone@elsewhere.example", handler),
            NavigationDecision::cancel);
  EXPECT_EQ(offered, "mailto:someone@elsewhere.example");
}

TEST(DecideNavigation, UnparsableTargetsProceedWithoutTheHandler) {
  int calls = 0;
  const NavigationHandler refuse_all = [&](const url::Url&) {
    ++calls;
    return false;
  };
  for (const char* target : {"", "no scheme at all", "https://[::1", "http://exa mple.example/"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(decide_navigation(target, refuse_all), NavigationDecision::proceed);
  }
  EXPECT_EQ(calls, 0);
}

// A guarded view leaves web addresses to the guard in the content process, which alone can
// tell the main frame's requests from a child frame's; the rest is still decided here.
TEST(DecideNavigation, WebAddressesLeftToTheGuardProceedWithoutTheHandler) {
  std::vector<std::string> offered;
  const NavigationHandler refuse_all = [&](const url::Url& target) {
    offered.push_back(target.href());
    return false;
  };
  for (const char* target : {"https://outside.example/", "HTTP://Outside.Example/plain"}) {
    EXPECT_EQ(decide_navigation(target, refuse_all, WebAddresses::left_to_guard),
              NavigationDecision::proceed)
        << target;
  }
  for (const char* target : {"mailto:someone@outside.example", "tel:+15550100",
                             "ftp://outside.example/", "otherapp://open"}) {
    EXPECT_EQ(decide_navigation(target, refuse_all, WebAddresses::left_to_guard),
              NavigationDecision::cancel)
        << target;
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"mailto:someone@outside.example", "tel:+15550100",
                                               "ftp://outside.example/", "otherapp://open"}));
}

TEST(DecideNavigation, WithoutAHandlerEverythingProceeds) {
  EXPECT_EQ(decide_navigation("https://elsewhere.example/", NavigationHandler{}),
            NavigationDecision::proceed);
}

TEST(AddressForDefaultHandler, PassesWebMailAndTelephoneAddressesInTheirNormalForm) {
  struct Case {
    std::string_view address;
    std::optional<std::string> handed_on;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"https://outside.example/a b", "https://outside.example/a%20b"},
      {"HTTP://Outside.EXAMPLE:80", "http://outside.example/"},
      {"  https://outside.example/", "https://outside.example/"},
      {"mailto:someone@outside.example?subject=Hi", "mailto:someone@outside.example?subject=Hi"},
      {"TEL:+15550100", "tel:+15550100"},
      // Everything else would reach handlers the program has no business starting.
      {"file:///etc/passwd", std::nullopt},
      {"ftp://outside.example/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"otherapp://open", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
      // The system would read only the text before the NUL.
      {"https://outside.example/\0file:///etc/passwd"sv, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_for_default_handler(c.address), c.handed_on) << c.address;
  }
}

TEST(AddressForDefaultHandler, LeavesOutWhatThePageHasNoBusinessPassingOn) {
  struct Case {
    std::string_view address;
    std::optional<std::string> handed_on;
  };
  const Case cases[] = {
      // The desktop's browser gets no user name or password from a page.
      {"https://user:secret@outside.example/a?b#c", "https://outside.example/a?b#c"},
      {"http://user@outside.example:8080/", "http://outside.example:8080/"},
      {"https://:secret@outside.example/", "https://outside.example/"},
      {"https://a%40b:c%40d@outside.example/@x", "https://outside.example/@x"},
      {"https://tessaly.example@evil.example/", "https://evil.example/"},
      {"https://outside.example/user@host", "https://outside.example/user@host"},
      // The mail program gets the standard header fields, in their order and text.
      {"mailto:a@outside.example?attach=/etc/passwd&subject=Hi", "mailto:a@outside.example?subject=Hi"},
      {"mailto:a@outside.example?Subject=Hi&CC=b@outside.example&body=x%20y&In-Reply-To=%3Cm%3E"
       "&bcc=c@outside.example&to=d@outside.example",
       "mailto:a@outside.example?Subject=Hi&CC=b@outside.example&body=x%20y&In-Reply-To=%3Cm%3E"
       "&bcc=c@outside.example&to=d@outside.example"},
      {"mailto:a@outside.example?%73ubject=Hi&%61ttach=x", "mailto:a@outside.example?%73ubject=Hi"},
      {"mailto:a@outside.example?attachment=x&from=b&x-header=1", "mailto:a@outside.example"},
      {"mailto:a@outside.example?subject&body=&&attach", "mailto:a@outside.example?subject&body="},
      {"mailto:a@outside.example?attach=x#top", "mailto:a@outside.example#top"},
      {"mailto:?to=a@outside.example&subjectx=1", "mailto:?to=a@outside.example"},
      // Other schemes keep their query: it is theirs.
      {"tel:+15550100?x=1", "tel:+15550100?x=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_for_default_handler(c.address), c.handed_on) << c.address;
  }
}

TEST(AddressForDefaultHandler, AnAddressTooLongForTheDesktopIsDroppedWhole) {
  const std::string prefix = "https://outside.example/";
  const std::string longest = prefix + std::string(longest_hand_out - prefix.size(), 'a');
  EXPECT_EQ(address_for_default_handler(longest), longest);
  EXPECT_EQ(address_for_default_handler(longest + "a"), std::nullopt);
  // Measured as handed out: what is left out does not count, escapes do.
  EXPECT_EQ(address_for_default_handler("https://user:pw@" + longest.substr(8)), longest);
  const std::string spaces = prefix + std::string(longest_hand_out / 3, ' ') + "end";
  EXPECT_EQ(address_for_default_handler(spaces), std::nullopt);
  const std::string mail = "mailto:a@outside.example?body=" + std::string(longest_hand_out, 'x');
  EXPECT_EQ(address_for_default_handler(mail), std::nullopt);
  EXPECT_EQ(address_for_default_handler("mailto:a@outside.example?attach=" +
                                        std::string(longest_hand_out, 'x')),
            "mailto:a@outside.example");
}

}  // namespace
}  // namespace tessaly::host
