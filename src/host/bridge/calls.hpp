#pragma once
// Bridge calls as they reach the host, from the call endpoint or the message channel,
// and the host's answer to each. Everything here takes untrusted bytes from any frame.
//
// Endpoint request: POST tessaly-bridge://localhost/<command key, URI-encoded>, headers
//   X-Tessaly-Key (the bridge key), X-Tessaly-Callback and X-Tessaly-Error-Callback (the
//   page's reply and error callback numbers, decimal), body: the arguments as a JSON object.
// Channel message: one JSON text
//   {"command": key, "reply": n, "fail": n, "args": {...}, "key": bridge key}.
// Reply, both ways: {"callback": n, "value": v}, where n is the call's reply callback with
//   the command's result, or its error callback with the error text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaly::host::bridge {

// Larger requests are refused unread.
inline constexpr std::size_t max_call_bytes = std::size_t{1} << 20;

struct BridgeCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error_callback = 0;
  std::string arguments;  // one well-formed JSON text
};

// Whether `text` is one JSON value as nlohmann's strict parser takes it, nested at most 64
// deep, found without building the value.
[[nodiscard]] bool is_json_text(std::string_view text);

enum class CallFault { missing_or_wrong_key, malformed, too_large };

[[nodiscard]] std::string_view fault_message(CallFault fault) noexcept;

// What the endpoint's handler read from the request; absent headers are empty.
struct EndpointRequest {
  std::string_view method;
  std::string_view path;  // the URI's path, "/" and the encoded command key
  std::optional<std::string_view> key;
  std::optional<std::string_view> callback;
  std::optional<std::string_view> error_callback;
  std::string_view body;
};

// What of a request counts against `max_call_bytes`: the call's command (the path), its
// callback numbers and its arguments (the body). The engine copies all of them into the
// program, so a call is measured whole, and before anything of it is copied again.
[[nodiscard]] std::size_t endpoint_request_bytes(const EndpointRequest& request) noexcept;

// True when `presented` is `expected`, in time that does not depend on where they differ.
[[nodiscard]] bool keys_match(std::string_view presented, std::string_view expected) noexcept;

// The key is checked before anything else is looked at.
[[nodiscard]] std::expected<BridgeCall, CallFault> read_endpoint_call(const EndpointRequest& request,
                                                                      std::string_view key);
[[nodiscard]] std::expected<BridgeCall, CallFault> read_channel_call(std::string_view message,
                                                                     std::string_view key);

struct CallReply {
  std::uint32_t callback = 0;
  nlohmann::json value;
};

[[nodiscard]] std::string reply_text(const CallReply& reply);

}  // namespace tessaly::host::bridge
