#pragma once
// One bridge call from arrival to answer, the same on every platform: read (the key first),
// judged, and answered as text. Each backend's transport only moves the bytes: it hands the
// request in as the engine gives it and sends back what comes out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/bridge/call_judge.hpp"
#include "host/bridge/calls.hpp"
#include "manifest/permission_set.hpp"

namespace tessaly::host::bridge {

// The message channel's answer to one message: the reply text, or (ok false) the refusal the
// page's end turns into an error.
struct ChannelAnswer {
  bool ok = false;
  std::string text;
};

// The call endpoint's answer: an HTTP status and a JSON reply as the body.
struct EndpointAnswer {
  int status = 200;
  std::string body;
};

// Who sent the call: the engine's Origin header (which a page cannot set) or none.
[[nodiscard]] manifest::CallerOrigin caller_origin(std::optional<std::string_view> origin,
                                                   std::string_view local_content_origin);

// Judges one channel message from the window `label`. The channel tells neither the frame nor
// its origin: every message counts as remote.
[[nodiscard]] ChannelAnswer answer_channel_message(std::string_view message, std::string_view key,
                                                   const CallJudge& judge, std::string_view label);

// The endpoint's refusal of a call, with the page's error callback when its header is a
// number, and the status that goes with the fault.
[[nodiscard]] EndpointAnswer refuse_endpoint_call(std::optional<std::string_view> error_callback,
                                                  CallFault fault);

// What may be refused before the body is read: the key (nothing else is looked at without
// it), then the call's address and callback headers against the size of a call.
[[nodiscard]] std::optional<CallFault> check_endpoint_head(const EndpointRequest& head,
                                                           std::string_view key);

// Judges one endpoint request, body read, from the window `label`.
[[nodiscard]] EndpointAnswer answer_endpoint_request(const EndpointRequest& request,
                                                     std::string_view key, const CallJudge& judge,
                                                     std::string_view label,
                                                     const manifest::CallerOrigin& origin);

}  // namespace tessaly::host::bridge
