#pragma once
// One-time marks on the key holder's requests to the bridge's call endpoint. The engine
// hands the program a request's whole body together with the request, before the program
// can read the key in its headers, and this process sees neither the headers nor the
// method: a page that posted large bodies to the endpoint itself would make the program
// hold them all. So the key holder, in its own script world, takes a mark from the guard
// for each call and puts it in the call's address; the guard lets through only requests
// to the endpoint that carry a mark it issued and has not seen used, and stops every
// other one in this process.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::host::webkit {

class CallMarks {
 public:
  using Clock = std::chrono::steady_clock;
  // More than a page has calls on their way at once; past it the key holder sends its
  // calls by the message channel, which queues them in this process.
  static constexpr std::size_t max_open = 64;
  // A call's request follows its mark at once; a mark left unused (its document went
  // away first) stops counting after this.
  static constexpr Clock::duration lifetime = std::chrono::seconds(30);
  static constexpr std::size_t random_bytes = 16;

  // A new mark made from `random`, or none while `max_open` marks are open.
  [[nodiscard]] std::optional<std::string> issue(std::span<const std::byte, random_bytes> random,
                                                 Clock::time_point now);
  // Whether `mark` is open; a mark lets one request through, so it is closed either way.
  [[nodiscard]] bool redeem(std::string_view mark, Clock::time_point now);

 private:
  struct Open {
    std::string mark;
    Clock::time_point issued;
  };
  void forget_expired(Clock::time_point now);
  std::deque<Open> open_;  // oldest first
};

// Whether the engine's request address is one for the bridge's call endpoint.
[[nodiscard]] bool is_endpoint_request(std::string_view address);

// The mark in an endpoint request's address (its query's `mark` field), empty without one.
[[nodiscard]] std::string_view endpoint_call_mark(std::string_view address);

}  // namespace tessaly::host::webkit
