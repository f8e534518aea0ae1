#include "host/bridge/exchange.hpp"

#include <charconv>

namespace tessaly::host::bridge {
namespace {

int fault_status(CallFault fault) {
  switch (fault) {
    case CallFault::missing_or_wrong_key:
      return 403;
    case CallFault::too_large:
      return 413;
    case CallFault::malformed:
      break;
  }
  return 400;
}

}  // namespace

manifest::CallerOrigin caller_origin(std::optional<std::string_view> origin,
                                     std::string_view local_content_origin) {
  std::string_view local = local_content_origin;
  if (local.ends_with('/')) local.remove_suffix(1);
  if (origin && *origin == local) return manifest::LocalOrigin{};
  return manifest::RemoteOrigin{origin.value_or("")};
}

ChannelAnswer answer_channel_message(std::string_view message, std::string_view key,
                                     const CallJudge& judge, std::string_view label) {
  auto call = read_channel_call(message, key);
  if (!call) return ChannelAnswer{.ok = false, .text = std::string(fault_message(call.error()))};
  const CallReply reply = judge.judge(*call, label, label, manifest::RemoteOrigin{""});
  return ChannelAnswer{.ok = true, .text = reply_text(reply)};
}

EndpointAnswer refuse_endpoint_call(std::optional<std::string_view> error_callback,
                                    CallFault fault) {
  std::uint32_t callback = 0;
  if (error_callback) {
    const char* end = error_callback->data() + error_callback->size();
    const auto [stop, error] = std::from_chars(error_callback->data(), end, callback);
    if (error != std::errc{} || stop != end) callback = 0;
  }
  return EndpointAnswer{.status = fault_status(fault),
                        .body = reply_text({callback, std::string(fault_message(fault))})};
}

std::optional<CallFault> check_endpoint_head(const EndpointRequest& head, std::string_view key) {
  if (!head.key || !keys_match(*head.key, key)) return CallFault::missing_or_wrong_key;
  EndpointRequest measured = head;
  measured.body = {};
  if (endpoint_request_bytes(measured) > max_call_bytes) return CallFault::too_large;
  return std::nullopt;
}

EndpointAnswer answer_endpoint_request(const EndpointRequest& request, std::string_view key,
                                       const CallJudge& judge, std::string_view label,
                                       const manifest::CallerOrigin& origin) {
  auto call = read_endpoint_call(request, key);
  if (!call) return refuse_endpoint_call(request.error_callback, call.error());
  return EndpointAnswer{.status = 200,
                        .body = reply_text(judge.judge(*call, label, label, origin))};
}

}  // namespace tessaly::host::bridge
