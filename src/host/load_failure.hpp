#pragma once
// When a main-frame load of the service gives nothing to show: what went wrong, in words a
// person understands, and when to try again without them. The window shows its own page
// for it (never the engine's one line of text) and loads the address again by itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host {

enum class LoadFailureKind : std::uint8_t {
  offline,       // the computer has no network
  unreachable,   // the service gave no answer: refused, cut off, name unknown, too slow
  insecure,      // the secure connection failed: the certificate or the handshake
  server_error,  // the service answered with a 5xx status and nothing to show
};

enum class UnreachableReason : std::uint8_t { refused, interrupted, name_not_found, timed_out, other };

// What is wrong with a certificate; several may hold at once. The bits are our own: the
// toolkit's flags are translated one by one.
namespace certificate_problem {
inline constexpr unsigned unknown_authority = 1U << 0;
inline constexpr unsigned wrong_host = 1U << 1;
inline constexpr unsigned not_yet_valid = 1U << 2;
inline constexpr unsigned expired = 1U << 3;
inline constexpr unsigned revoked = 1U << 4;
inline constexpr unsigned weak = 1U << 5;
inline constexpr unsigned other = 1U << 6;
}  // namespace certificate_problem

struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::unreachable;
  std::string host;                                        // the address's host, as shown
  UnreachableReason reason = UnreachableReason::other;     // unreachable only
  unsigned certificate_problems = 0;                       // insecure only; 0: the handshake failed
  int status = 0;                                          // server_error only

  friend bool operator==(const LoadFailure&, const LoadFailure&) = default;
};

// A failed load's error as the engine reports it: the name of the error's domain and its
// code. Empty when the load was not a failure to show: stopped by the engine (the user, or
// the program stopping a navigation) or refused by the navigation policy.
[[nodiscard]] std::optional<LoadFailure> classify_load_error(std::string_view domain, int code,
                                                             std::string host,
                                                             bool network_available);

// The service answered `status`. Empty unless it is a server error with nothing to show:
// a 5xx answer that carries a page is the service's own and is shown as it is.
[[nodiscard]] std::optional<LoadFailure> classify_answer(int status, bool body_empty,
                                                         std::string host);

// Whether a load of `address` is the service's: a web address on its `domain` or one of
// its subdomains, as our URL parser reads it (url::is_service_address, plain http included:
// the window never loads one of an https-only service). Only the service's loads get the
// failure page.
[[nodiscard]] bool is_service_load(std::string_view address, std::string_view domain);

// The host the failure page names for a load of `address`: its host as our URL parser
// serializes it, or the address itself when it has none.
[[nodiscard]] std::string host_to_show(std::string_view address);

// Whether a body holds nothing a person would see (no bytes, or only white space).
[[nodiscard]] bool body_is_empty(std::string_view body);

struct FailureMessage {
  std::string title;
  std::string text;
};

// What the window says about `failure`, naming the program as `app_name`.
[[nodiscard]] FailureMessage describe(const LoadFailure& failure, std::string_view app_name);

// When to load the failed address again by itself while the failure shows: after 2, 5, 10
// and 30 seconds, then every minute; at once when something suggests the service is back
// (the network returned, the window was shown again, the machine woke up), but never two
// tries within a couple of seconds, and for a failed secure connection never more than
// once a minute, whatever the reason.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // A load failed at `now`: returns when to try again. The delays grow with each failure
  // since the last success or the user's own try.
  [[nodiscard]] Clock::time_point on_failure(LoadFailureKind kind, Clock::time_point now);

  // A try started at `now`, the program's or the user's.
  void on_try(Clock::time_point now) { last_try_ = now; }

  // Something suggests the service may be back: whether to try at once.
  [[nodiscard]] bool may_try_early(Clock::time_point now) const;

  // The soonest such a hint may be followed, when not at once: a hint that comes just
  // after a try is followed as soon as the gap allows, not dropped.
  [[nodiscard]] Clock::time_point earliest_early_try() const;

  // A load succeeded or the user asked for one: the delays start again from the first.
  void restart() {
    failures_ = 0;
    last_try_.reset();
  }

 private:
  unsigned failures_ = 0;
  LoadFailureKind kind_ = LoadFailureKind::unreachable;
  std::optional<Clock::time_point> last_try_;
};

}  // namespace tessaly::host
