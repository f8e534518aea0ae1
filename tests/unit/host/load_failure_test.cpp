#include "host/load_failure.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly::host {
namespace {

using namespace std::chrono_literals;
using Kind = LoadFailureKind;
using Reason = UnreachableReason;
using Clock = RetrySchedule::Clock;

constexpr const char* host = "app.tessaly.example";

struct ErrorCase {
  const char* domain;
  int code;
  bool network_available;
  std::optional<Kind> kind;  // empty: not a failure to show
  Reason reason = Reason::other;
};

TEST(LoadFailure, ErrorsOfTheEngineAndTheNetworkAreClassified) {
  const std::vector<ErrorCase> cases{
      {"g-io-error-quark", 39, true, Kind::unreachable, Reason::refused},
      {"g-io-error-quark", 44, true, Kind::unreachable, Reason::interrupted},
      {"g-io-error-quark", 45, true, Kind::unreachable, Reason::interrupted},
      {"g-io-error-quark", 24, true, Kind::unreachable, Reason::timed_out},
      {"g-io-error-quark", 28, true, Kind::unreachable, Reason::name_not_found},
      {"g-resolver-error-quark", 0, true, Kind::unreachable, Reason::name_not_found},
      {"g-resolver-error-quark", 1, true, Kind::unreachable, Reason::name_not_found},
      {"g-resolver-error-quark", 2, true, Kind::unreachable, Reason::other},
      {"WebKitNetworkError", 399, true, Kind::unreachable, Reason::other},
      {"soup-session-error-quark", 0, true, Kind::unreachable, Reason::other},
      // No network: whatever the last try ran into.
      {"g-io-error-quark", 39, false, Kind::offline},
      {"g-resolver-error-quark", 0, false, Kind::offline},
      {"g-io-error-quark", 35, true, Kind::offline},
      // A failed handshake is insecure, with or without a network.
      {"g-tls-error-quark", 2, true, Kind::insecure},
      {"g-tls-error-quark", 1, false, Kind::insecure},
      // A network operation cancelled underneath the engine: the link went away.
      {"g-io-error-quark", 19, false, Kind::offline},
      {"g-io-error-quark", 19, true, Kind::unreachable, Reason::other},
      // Stopped on purpose: the user, the program, or the navigation policy.
      {"WebKitNetworkError", 302, true, std::nullopt},
      {"WebKitNetworkError", 302, false, std::nullopt},
      {"WebKitPolicyError", 102, true, std::nullopt},
      {"WebKitPolicyError", 101, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.domain << " " << c.code << " network "
                                    << c.network_available);
    const auto failure = classify_load_error(c.domain, c.code, host, c.network_available);
    ASSERT_EQ(failure.has_value(), c.kind.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->kind, *c.kind);
    EXPECT_EQ(failure->host, host);
    if (failure->kind == Kind::unreachable) {
      EXPECT_EQ(failure->reason, c.reason);
    }
  }
}

TEST(LoadFailure, OnlyTheServicesLoadsGetTheFailurePage) {
  struct Case {
    const char* address;
    bool service;
  };
  const Case cases[] = {
      {"https://tessaly.example/", true},
      {"https://app.tessaly.example/inbox", true},
      {"https://APP.Tessaly.Example/inbox", true},  // the parser folds the case
      {"http://deep.sub.tessaly.example/", true},
      {"https://.tessaly.example/", false},  // no label before the dot
      {"https://tessaly.example./", false},
      {"https://nottessaly.example/", false},
      {"https://tessaly.example.evil.example/", false},
      {"https://apptessaly.example/", false},
      {"https://outside.example/", false},
      {"ftp://app.tessaly.example/", false},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_service_load(c.address, "tessaly.example"), c.service) << c.address;
  }
  EXPECT_FALSE(is_service_load("https://tessaly.example/", ""));
}

TEST(LoadFailure, NamesTheHostAsTheParserReadsIt) {
  EXPECT_EQ(host_to_show("https://APP.Tessaly.Example:8443/inbox"), "app.tessaly.example");
  EXPECT_EQ(host_to_show("https://b\xc3\xbc" "cher.tessaly.example/"), "xn--bcher-kva.tessaly.example");
  EXPECT_EQ(host_to_show("not an address"), "not an address");
}

TEST(LoadFailure, OnlyServerErrorsWithNothingToShowAreFailures) {
  struct Case {
    int status;
    bool body_empty;
    bool failure;
  };
  for (const Case c : {Case{500, true, true}, Case{503, true, true}, Case{599, true, true},
                       Case{503, false, false}, Case{502, false, false}, Case{404, true, false},
                       Case{200, true, false}, Case{204, true, false}, Case{600, true, false},
                       Case{499, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.status << " empty " << c.body_empty);
    const auto failure = classify_answer(c.status, c.body_empty, host);
    ASSERT_EQ(failure.has_value(), c.failure);
    if (failure) {
      EXPECT_EQ(failure->status, c.status);
    }
  }
  EXPECT_TRUE(body_is_empty(""));
  EXPECT_TRUE(body_is_empty(" \r\n\t\n"));
  EXPECT_FALSE(body_is_empty("\n<p>Down for maintenance</p>\n"));
  EXPECT_FALSE(body_is_empty(std::string_view("\0", 1)));
}

TEST(LoadFailure, MessagesSayWhatHappenedInPlainWords) {
  struct Case {
    LoadFailure failure;
    const char* title;
    std::vector<const char*> in_text;
  };
  const std::vector<Case> cases{
      {{.kind = Kind::offline, .host = host}, "You're offline", {"network", "by itself"}},
      {{.kind = Kind::unreachable, .host = host, .reason = Reason::refused},
       "Mailbox can't reach its service",
       {"app.tessaly.example refused the connection.", "Mailbox will try again by itself."}},
      {{.kind = Kind::unreachable, .host = host, .reason = Reason::name_not_found},
       "Mailbox can't reach its service",
       {"The address app.tessaly.example could not be found."}},
      {{.kind = Kind::unreachable, .host = host, .reason = Reason::timed_out},
       "Mailbox can't reach its service", {"took too long"}},
      {{.kind = Kind::unreachable, .host = host, .reason = Reason::interrupted},
       "Mailbox can't reach its service", {"was cut off"}},
      {{.kind = Kind::insecure, .host = host, .certificate_problems = certificate_problem::expired},
       "The connection to app.tessaly.example isn't secure",
       {"Its certificate has expired.", "does not open the service"}},
      {{.kind = Kind::insecure,
        .host = host,
        .certificate_problems =
            certificate_problem::unknown_authority | certificate_problem::wrong_host},
       "The connection to app.tessaly.example isn't secure",
       {"Its certificate is for a different address. Its certificate does not come from an "
        "authority this computer trusts."}},
      {{.kind = Kind::insecure, .host = host},
       "The connection to app.tessaly.example isn't secure",
       {"A secure connection could not be set up."}},
      {{.kind = Kind::server_error, .host = host, .status = 503},
       "The service had a problem (503)", {"no page", "by itself"}},
  };
  for (const auto& c : cases) {
    const auto message = describe(c.failure, "Mailbox");
    SCOPED_TRACE(message.title + " / " + message.text);
    EXPECT_EQ(message.title, c.title);
    for (const char* part : c.in_text) EXPECT_NE(message.text.find(part), std::string::npos) << part;
  }
}

TEST(RetrySchedule, BacksOffThenTriesEveryMinuteAndStartsAgainAfterARestart) {
  RetrySchedule schedule;
  auto now = Clock::time_point{} + 1h;
  std::vector<Clock::duration> delays;
  for (int i = 0; i < 7; ++i) {
    const auto next = schedule.on_failure(Kind::unreachable, now);
    delays.push_back(next - now);
    now = next;
    schedule.on_try(now);
  }
  EXPECT_EQ(delays, (std::vector<Clock::duration>{2s, 5s, 10s, 30s, 60s, 60s, 60s}));
  schedule.restart();
  EXPECT_EQ(schedule.on_failure(Kind::offline, now) - now, 2s);
}

TEST(RetrySchedule, SecureConnectionFailuresAreTriedAtMostOnceAMinute) {
  RetrySchedule schedule;
  const auto t0 = Clock::time_point{} + 1h;
  schedule.on_try(t0);
  EXPECT_EQ(schedule.on_failure(Kind::insecure, t0) - t0, 60s);
  EXPECT_FALSE(schedule.may_try_early(t0 + 30s));  // the network came back, say
  EXPECT_TRUE(schedule.may_try_early(t0 + 60s));
  // A later failure of another kind goes back to the short gap.
  schedule.on_try(t0 + 60s);
  (void)schedule.on_failure(Kind::unreachable, t0 + 61s);
  EXPECT_TRUE(schedule.may_try_early(t0 + 62s));
}

TEST(RetrySchedule, EarlyTriesKeepAShortGapSoAFlappingNetworkCannotStorm) {
  RetrySchedule schedule;
  const auto t0 = Clock::time_point{} + 1h;
  EXPECT_TRUE(schedule.may_try_early(t0));  // nothing tried yet
  schedule.on_try(t0);
  (void)schedule.on_failure(Kind::offline, t0 + 100ms);
  EXPECT_FALSE(schedule.may_try_early(t0 + 500ms));
  EXPECT_FALSE(schedule.may_try_early(t0 + 1900ms));
  EXPECT_TRUE(schedule.may_try_early(t0 + 2s));
  // A hint that came too soon is followed once the gap has passed, not dropped.
  EXPECT_EQ(schedule.earliest_early_try(), t0 + 2s);
}

}  // namespace
}  // namespace tessaly::host
