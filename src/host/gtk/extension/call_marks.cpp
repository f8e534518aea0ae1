/*
 * Marks live in a deque in the order they were issued, and both issue and redeem first drop the
 * ones older than lifetime. A new mark is refused while max_open are open; otherwise it is written
 * as hexadecimal and appended. Redeeming a mark removes its entry, so each mark lets through one
 * request.
 */
#include "host/gtk/extension/call_marks.hpp"

#include <algorithm>

#include "host/gtk/extension/guard_protocol.hpp"

namespace tessaly::host::webkit {

std::optional<std::string> CallMarks::issue(std::span<const std::byte, random_bytes> random,
                                            Clock::time_point now) {
  forget_expired(now);
  // Expired marks are dropped before this check, so stale ones free room for new marks.
  if (open_.size() >= max_open) return std::nullopt;
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string mark;
  mark.reserve(2 * random_bytes);
  // Each byte gives two digits, high half first: 0x3c becomes "3c", so 16 bytes make 32
  // characters.
  for (const std::byte b : random) {
    const auto value = std::to_integer<unsigned>(b);
    mark += digits[value >> 4U];
    mark += digits[value & 0xfU];
  }
  open_.push_back({mark, now});
  return mark;
}

bool CallMarks::redeem(std::string_view mark, Clock::time_point now) {
  forget_expired(now);
  if (mark.empty()) return false;
  const auto found =
      std::find_if(open_.begin(), open_.end(), [&](const Open& open) { return open.mark == mark; });
  if (found == open_.end()) return false;
  open_.erase(found);
  return true;
}

void CallMarks::forget_expired(Clock::time_point now) {
  while (!open_.empty() && now - open_.front().issued > lifetime) open_.pop_front();
}

bool is_endpoint_request(std::string_view address) {
  // The engine hands requests over with the scheme in lower case.
  return address.starts_with(endpoint_scheme) &&
         address.substr(endpoint_scheme.size()).starts_with(':');
}

std::string_view endpoint_call_mark(std::string_view address) {
  // The fragment is cut off first, so a '?' inside it is never read as the query:
  // "x:y?a=1&mark=ab#c" yields "ab".
  address = address.substr(0, address.find('#'));
  const auto query = address.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view fields = address.substr(query + 1);
  constexpr std::string_view name = "mark=";
  while (!fields.empty()) {
    const auto end = fields.find('&');
    const std::string_view field = fields.substr(0, end);
    // The first field that starts with "mark=" wins, and "mark=" alone yields an empty mark, which
    // redeem refuses.
    if (field.starts_with(name)) return field.substr(name.size());
    if (end == std::string_view::npos) break;
    fields.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace tessaly::host::webkit
