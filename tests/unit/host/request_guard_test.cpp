#include "host/gtk/extension/request_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host::webkit {
namespace {

constexpr std::string_view inbox = "https://app.tessaly.example/inbox";
constexpr std::string_view go = "https://app.tessaly.example/go";
constexpr std::string_view plain_go = "http://app.tessaly.example/go";

struct RequestCase {
  const char* what;
  OutgoingRequest request;
  RequestAction action;
};

TEST(RequestGuard, StopsOnlyTheMainFramesDocumentsThePolicyKeepsOut) {
  using enum RequestAction;
  const RequestCase cases[] = {
      // Requests that carry Sec-Fetch-Dest (https and loopback): only "document" is the
      // main frame's, whatever else the request says.
      {"link into the service",
       {"https://help.tessaly.example/", "document", {}, "https://help.tessaly.example/"},
       send},
      {"link outside",
       {"https://outside.example/x", "document", {}, "https://outside.example/x"},
       cancel_and_hand_out},
      {"outside, main frame address not yet changed",
       {"https://outside.example/x", "document", {}, inbox},
       cancel_and_hand_out},
      {"lookalike host",
       {"https://tessaly.example.evil.example/", "document", {}, inbox},
       cancel_and_hand_out},
      {"letters of the domain without a dot",
       {"https://nottessaly.example/", "document", {}, inbox},
       cancel_and_hand_out},
      {"trailing dot",
       {"https://app.tessaly.example./", "document", {}, inbox},
       cancel_and_hand_out},
      {"user name that looks like the service",
       {"https://tessaly.example@evil.example/", "document", {}, inbox},
       cancel_and_hand_out},
      {"IPv4 host", {"https://127.0.0.1/", "document", {}, inbox}, cancel_and_hand_out},
      {"redirect out of the service",
       {"https://evil.example/landing", "document", go, go},
       cancel_and_hand_out},
      {"redirect inside the service",
       {"https://cdn.tessaly.example/a", "document", go, go},
       send},
      {"child frame outside", {"https://evil.example/", "iframe", {}, inbox}, send},
      {"frameset frame outside", {"https://evil.example/", "frame", {}, inbox}, send},
      {"child frame at the main frame's own address", {inbox.data(), "iframe", {}, inbox}, send},
      {"script's fetch outside", {"https://outside.example/api", "empty", {}, inbox}, send},
      {"image outside", {"https://outside.example/a.png", "image", {}, inbox}, send},
      {"fetch of the outside address the main frame just gave up",
       {"https://outside.example/x", "empty", {}, "https://outside.example/x"},
       send},
      // Without Sec-Fetch-Dest (plain http to other hosts, other schemes): the request
      // for the address the main frame has just started loading, or its redirect.
      {"plain http outside",
       {"http://outside.example/plain", {}, {}, "http://outside.example/plain"},
       cancel_and_hand_out},
      {"plain http, fragment kept on the frame",
       {"http://outside.example/plain", {}, {}, "http://outside.example/plain#part"},
       cancel_and_hand_out},
      {"plain http, fragment kept on the request",
       {"http://outside.example/plain#part", {}, {}, "http://outside.example/plain"},
       cancel_and_hand_out},
      {"plain http into the service",
       {"http://app.tessaly.example/", {}, {}, "http://app.tessaly.example/"},
       send},
      {"plain http redirect out",
       {"http://evil.example/", {}, plain_go, plain_go},
       cancel_and_hand_out},
      {"plain http subresource elsewhere",
       {"http://outside.example/a.png", {}, {}, "http://app.tessaly.example/"},
       send},
      {"plain http subresource redirected elsewhere",
       {"http://evil.example/b.png", {}, "http://outside.example/a.png", plain_go},
       send},
      {"main frame address unknown", {"http://outside.example/", {}, {}, ""}, send},
      {"mail address",
       {"mailto:someone@outside.example", {}, {}, "mailto:someone@outside.example"},
       cancel_and_hand_out},
      {"file transfer", {"ftp://outside.example/f", {}, {}, "ftp://outside.example/f"}, cancel},
      {"scheme of another application", {"otherapp://open", {}, {}, "otherapp://open"}, cancel},
      {"local file", {"file:///etc/hostname", {}, {}, "file:///etc/hostname"}, cancel},
      {"empty document", {"about:blank", {}, {}, "about:blank"}, send},
      {"data document", {"data:text/html,hi", {}, {}, "data:text/html,hi"}, send},
      // Where our parser refuses what the engine sent, the main frame's document is
      // stopped; other requests are not the guard's to judge.
      {"main frame document, not a URL to us",
       {"http://exa mple.example/", {}, {}, "http://exa mple.example/"},
       cancel},
      {"main frame document with fetch metadata, not a URL to us",
       {"https://[::1", "document", {}, inbox},
       cancel},
      {"child frame, not a URL to us", {"https://[::1", "iframe", {}, inbox}, send},
      {"subresource, not a URL to us", {"https://[::1/a.png", "image", {}, inbox}, send},
  };
  const NavigationPolicy policy("tessaly.example", nullptr);
  for (const RequestCase& c : cases) {
    EXPECT_EQ(decide_request(c.request, &policy), c.action) << c.what;
  }
}

TEST(RequestGuard, WithoutAPolicyEveryMainFrameDocumentIsCancelled) {
  const OutgoingRequest service{inbox, "document", {}, inbox};
  const OutgoingRequest child{"https://evil.example/", "iframe", {}, inbox};
  EXPECT_EQ(decide_request(service, nullptr), RequestAction::cancel);
  EXPECT_EQ(decide_request(child, nullptr), RequestAction::send);
}

// Every request the guard lets go, whichever frame or kind: plain http on the domain of an
// https-only service goes out over https; a plain http service keeps its addresses.
TEST(RequestGuard, PlainHttpOnTheDomainGoesOutOverHttps) {
  struct SecureCase {
    const char* address;
    const char* https_only;  // nullptr: sent as it is
  };
  const SecureCase cases[] = {
      {"http://app.tessaly.example/inbox?q=1", "https://app.tessaly.example/inbox?q=1"},
      {"http://tessaly.example/", "https://tessaly.example/"},
      {"http://app.tessaly.example:443/a.png", "https://app.tessaly.example/a.png"},
      {"http://app.tessaly.example:8080/a", "https://app.tessaly.example:8080/a"},
      {"https://app.tessaly.example/", nullptr},
      {"http://outside.example/", nullptr},
      {"http://tessaly.example.evil.example/", nullptr},
      {"http://app.tessaly.example./", nullptr},
      {"ws://app.tessaly.example/", nullptr},
      {"http://exa mple.tessaly.example/", nullptr},
  };
  const NavigationPolicy https_only("tessaly.example", nullptr, true);
  const NavigationPolicy plain_http("tessaly.example", nullptr, false);
  const auto text = [](const std::optional<std::string>& s) { return s ? *s : "(as it is)"; };
  for (const SecureCase& c : cases) {
    EXPECT_EQ(text(secure_request_address(c.address, &https_only)),
              c.https_only ? c.https_only : "(as it is)") << c.address;
    EXPECT_EQ(text(secure_request_address(c.address, &plain_http)), "(as it is)") << c.address;
  }
  EXPECT_EQ(secure_request_address("http://app.tessaly.example/", nullptr), std::nullopt);
}

TEST(RequestGuard, AnswersInThePageOnlyLinksToOutsideWebAddresses) {
  struct LinkCase {
    const char* address;
    bool handed_out;
  };
  const LinkCase cases[] = {
      {"https://outside.example/page?q=1#frag", true},
      {"http://outside.example/plain", true},
      {"https://tessaly.example.evil.example/", true},
      {"https://app.tessaly.example./", true},
      {"https://tessaly.example@evil.example/", true},
      {"http://[::1]:8080/", true},
      // Into the window: the engine loads them.
      {"https://help.tessaly.example/nav", false},
      {"https://tessaly.example/", false},
      // Other schemes are the program's to decide when the engine asks, as they always were.
      {"mailto:someone@outside.example", false},
      {"tel:+1-555-0100", false},
      {"ftp://outside.example/f", false},
      {"javascript:void(0)", false},
      // What our parser cannot read is the request guard's to stop.
      {"https://[::1", false},
      {"", false},
  };
  const NavigationPolicy policy("tessaly.example", nullptr);
  for (const LinkCase& c : cases) {
    EXPECT_EQ(hands_out_link(c.address, &policy), c.handed_out) << c.address;
  }
  EXPECT_FALSE(hands_out_link("https://outside.example/", nullptr));
}

}  // namespace
}  // namespace tessaly::host::webkit
