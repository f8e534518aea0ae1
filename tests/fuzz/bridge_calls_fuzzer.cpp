// libFuzzer target for reading bridge calls: the endpoint's request (headers, path, body)
// and the message channel's text, from arbitrary bytes. A call is only ever read when it
// carries the key, and whatever is read turns into a well-formed reply.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/bridge/calls.hpp"

namespace {

using namespace tessaly::host::bridge;

constexpr std::string_view key = "rK4y.9z!Qw+0pL=xT2m?";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bridge calls fuzzer: %s\n", what);
  std::abort();
}

// Splits the input at NUL bytes into the request's parts; a part that starts with 0x01 is
// absent, and a key part "K" stands for the right key.
std::string_view next_part(std::string_view& input) {
  const auto end = input.find('\0');
  const std::string_view part = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return part;
}

std::optional<std::string_view> optional_part(std::string_view part) {
  if (part.starts_with('\x01')) return std::nullopt;
  return part;
}

void check_reply(const BridgeCall& call) {
  const std::string text = reply_text({call.error_callback, "Command " + call.command + " not found"});
  if (!nlohmann::json::accept(text)) fail("reply is not JSON");
}

// Whether brackets outside strings nest deeper than the host reads.
bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') in_string = false;
    } else if (text[i] == '"') {
      in_string = true;
    } else if (text[i] == '[' || text[i] == '{') {
      if (++depth > 64) return true;
    } else if (text[i] == ']' || text[i] == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  std::string_view rest = input.substr(1);
  // The endpoint's check of a call's arguments takes exactly what the parser takes.
  if (is_json_text(rest) != (!nested_too_deep(rest) && nlohmann::json::accept(rest))) {
    fail("the arguments' check and the parser disagree");
  }
  if (input[0] & 1) {
    // The channel: the key goes in as a member when asked to.
    std::string message(rest);
    if (input[0] & 2) {
      const auto brace = message.find('{');
      if (brace != std::string::npos) message.insert(brace + 1, "\"key\":\"" + std::string(key) + "\",");
    }
    const auto call = read_channel_call(message, key);
    if (call) check_reply(*call);
    const auto unkeyed = read_channel_call(message, "another key entirely");
    if (unkeyed && unkeyed->command.empty()) fail("empty command read");
    // Without the right key nothing but the refusal for the key (or for the size) is told.
    if (message.find("another key entirely") == std::string::npos && !unkeyed &&
        unkeyed.error() == CallFault::malformed) {
      fail("a fault other than the key told to a caller without the key");
    }
    return 0;
  }
  const std::string_view method = next_part(rest);
  const std::string_view path = next_part(rest);
  const std::string_view given_key = next_part(rest);
  const std::string_view callback = next_part(rest);
  const std::string_view error_callback = next_part(rest);
  const EndpointRequest request{
      .method = method,
      .path = path,
      .key = given_key == "K" ? std::optional(key) : optional_part(given_key),
      .callback = optional_part(callback),
      .error_callback = optional_part(error_callback),
      .body = rest,
  };
  const auto call = read_endpoint_call(request, key);
  if (call) {
    if (!request.key || *request.key != key) fail("call read without the key");
    if (call->command.empty()) fail("empty command read");
    check_reply(*call);
  }
  return 0;
}
