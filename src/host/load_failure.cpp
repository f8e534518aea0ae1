#include "host/load_failure.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "url/url.hpp"

namespace tessaly::host {
namespace {

using namespace std::chrono_literals;

// The error domains the engine's failed loads carry, by the names GLib gives them, and
// the codes that matter (GIOErrorEnum, GResolverError, WebKitNetworkError).
constexpr std::string_view engine_network_domain = "WebKitNetworkError";
constexpr std::string_view engine_policy_domain = "WebKitPolicyError";
constexpr std::string_view io_domain = "g-io-error-quark";
constexpr std::string_view resolver_domain = "g-resolver-error-quark";
constexpr std::string_view tls_domain = "g-tls-error-quark";

constexpr int engine_cancelled = 302;
constexpr int io_cancelled = 19;
constexpr int io_timed_out = 24;
constexpr int io_host_not_found = 28;
constexpr int io_network_unreachable = 35;
constexpr int io_connection_refused = 39;
constexpr int io_connection_closed = 44;
constexpr int io_not_connected = 45;
constexpr int resolver_not_found = 0;
constexpr int resolver_temporary_failure = 1;

UnreachableReason io_reason(int code) {
  switch (code) {
    case io_connection_refused:
      return UnreachableReason::refused;
    case io_connection_closed:
    case io_not_connected:
      return UnreachableReason::interrupted;
    case io_timed_out:
      return UnreachableReason::timed_out;
    case io_host_not_found:
      return UnreachableReason::name_not_found;
    default:
      return UnreachableReason::other;
  }
}

// The delays between tries, the last one repeated for as long as the failure lasts.
constexpr std::array retry_delays{2s, 5s, 10s, 30s, 60s};
// Never two tries closer together than this, whatever asks for them.
constexpr auto shortest_gap = 2s;
// A certificate is not mended in seconds: a failed secure connection is tried at most this often.
constexpr auto insecure_gap = 60s;

struct ProblemWords {
  unsigned problem;
  const char* sentence;
};

// In the order a person would want them read.
constexpr std::array problem_words{
    ProblemWords{certificate_problem::expired, "Its certificate has expired."},
    ProblemWords{certificate_problem::not_yet_valid, "Its certificate is not valid yet."},
    ProblemWords{certificate_problem::wrong_host, "Its certificate is for a different address."},
    ProblemWords{certificate_problem::unknown_authority,
                 "Its certificate does not come from an authority this computer trusts."},
    ProblemWords{certificate_problem::revoked, "Its certificate has been revoked."},
    ProblemWords{certificate_problem::weak, "Its certificate uses weak, outdated security."},
    ProblemWords{certificate_problem::other, "Its certificate could not be checked."},
};

std::string unreachable_text(const LoadFailure& failure) {
  switch (failure.reason) {
    case UnreachableReason::refused:
      return failure.host + " refused the connection.";
    case UnreachableReason::interrupted:
      return "The connection to " + failure.host + " was cut off.";
    case UnreachableReason::name_not_found:
      return "The address " + failure.host + " could not be found.";
    case UnreachableReason::timed_out:
      return failure.host + " took too long to answer.";
    case UnreachableReason::other:
      break;
  }
  return "The connection to " + failure.host + " failed.";
}

std::string certificate_text(unsigned problems) {
  if (problems == 0) return "A secure connection could not be set up.";
  std::string text;
  for (const auto& words : problem_words) {
    if ((problems & words.problem) == 0) continue;
    if (!text.empty()) text += ' ';
    text += words.sentence;
  }
  return text.empty() ? std::string(problem_words.back().sentence) : text;
}


}  // namespace

std::optional<LoadFailure> classify_load_error(std::string_view domain, int code, std::string host,
                                               bool network_available) {
  if (domain == engine_policy_domain) return std::nullopt;
  // The engine reports its own stops (the user's, a new navigation's) in its own domain;
  // a cancelled network operation underneath is a connection lost, as when the link drops.
  if (domain == engine_network_domain && code == engine_cancelled) return std::nullopt;
  LoadFailure failure{.host = std::move(host)};
  if (domain == tls_domain) {
    failure.kind = LoadFailureKind::insecure;
    return failure;
  }
  // Without a network every try fails, whatever the error says about the last one.
  if (!network_available || (domain == io_domain && code == io_network_unreachable)) {
    failure.kind = LoadFailureKind::offline;
    return failure;
  }
  failure.kind = LoadFailureKind::unreachable;
  if (domain == io_domain) {
    failure.reason = io_reason(code);
  } else if (domain == resolver_domain &&
             (code == resolver_not_found || code == resolver_temporary_failure)) {
    failure.reason = UnreachableReason::name_not_found;
  }
  return failure;
}

std::optional<LoadFailure> classify_answer(int status, bool body_empty, std::string host) {
  if (status < 500 || status > 599 || !body_empty) return std::nullopt;
  return LoadFailure{.kind = LoadFailureKind::server_error, .host = std::move(host), .status = status};
}

bool is_service_load(std::string_view address, std::string_view domain) {
  const auto parsed = url::parse(address);
  return parsed && url::is_service_address(*parsed, domain, /*https_only=*/false);
}

std::string host_to_show(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed || !parsed->host()) return std::string(address);
  return parsed->host()->serialization();
}

bool body_is_empty(std::string_view body) {
  return std::all_of(body.begin(), body.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

FailureMessage describe(const LoadFailure& failure, std::string_view app_name) {
  const std::string app(app_name);
  const std::string tries_by_itself = app + " will try again by itself.";
  switch (failure.kind) {
    case LoadFailureKind::offline:
      return {"You're offline", "Check the network connection. " + app +
                                    " will load again by itself once it is back."};
    case LoadFailureKind::unreachable:
      return {app + " can't reach its service", unreachable_text(failure) + ' ' + tries_by_itself};
    case LoadFailureKind::insecure:
      return {"The connection to " + failure.host + " isn't secure",
              certificate_text(failure.certificate_problems) + ' ' + app +
                  " does not open the service over an insecure connection."};
    case LoadFailureKind::server_error:
      return {"The service had a problem (" + std::to_string(failure.status) + ")",
              "It answered with an error and no page. " + tries_by_itself};
  }
  return {};
}

RetrySchedule::Clock::time_point RetrySchedule::on_failure(LoadFailureKind kind,
                                                           Clock::time_point now) {
  kind_ = kind;
  const std::size_t step = std::min<std::size_t>(failures_, retry_delays.size() - 1);
  ++failures_;
  Clock::duration delay = retry_delays[step];
  if (kind == LoadFailureKind::insecure) delay = std::max(delay, Clock::duration(insecure_gap));
  return now + delay;
}

bool RetrySchedule::may_try_early(Clock::time_point now) const {
  return now >= earliest_early_try();
}

RetrySchedule::Clock::time_point RetrySchedule::earliest_early_try() const {
  if (!last_try_) return Clock::time_point::min();
  const Clock::duration gap = kind_ == LoadFailureKind::insecure ? Clock::duration(insecure_gap)
                                                                 : Clock::duration(shortest_gap);
  return *last_try_ + gap;
}

}  // namespace tessaly::host
