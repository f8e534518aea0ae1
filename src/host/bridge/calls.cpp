#include "host/bridge/calls.hpp"

#include <charconv>

#include "common/text.hpp"

namespace tessaly::host::bridge {
namespace {

// JSON this deep is no call anyone makes; refusing it keeps parsing and freeing shallow.
constexpr int max_nesting = 64;
constexpr std::size_t max_command_bytes = 512;

std::optional<std::uint32_t> callback_number(std::string_view text) {
  std::uint32_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return number;
}

std::optional<std::uint32_t> callback_number(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_nesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Parses a JSON text without exceptions; nlohmann's parser rejects bad UTF-8 in strings.
std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (nested_too_deep(text)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A command key is printable text; it goes back to the page inside the refusal.
bool plausible_command(std::string_view command) {
  if (command.empty() || command.size() > max_command_bytes) return false;
  for (const char c : command) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return common::is_valid_utf8(command);
}

}  // namespace

std::string_view fault_message(CallFault fault) noexcept {
  switch (fault) {
    case CallFault::missing_or_wrong_key:
      return "call refused: missing or wrong bridge key";
    case CallFault::malformed:
      return "call refused: malformed request";
    case CallFault::too_large:
      return "call refused: request too large";
  }
  return "call refused";
}

bool keys_match(std::string_view presented, std::string_view expected) noexcept {
  // Every byte of the expected key is compared, whatever was presented.
  unsigned char difference = presented.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char given =
        i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    difference |= static_cast<unsigned char>(given ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0 && !expected.empty();
}

std::expected<BridgeCall, CallFault> read_endpoint_call(const EndpointRequest& request,
                                                        std::string_view key) {
  if (!request.key || !keys_match(*request.key, key)) {
    return std::unexpected(CallFault::missing_or_wrong_key);
  }
  if (request.body.size() > max_call_bytes) return std::unexpected(CallFault::too_large);
  if (request.method != "POST" || !request.path.starts_with('/')) {
    return std::unexpected(CallFault::malformed);
  }
  const auto callback = request.callback ? callback_number(*request.callback) : std::nullopt;
  const auto error = request.error_callback ? callback_number(*request.error_callback) : std::nullopt;
  auto command = common::percent_decode_strictly(request.path.substr(1));
  if (!callback || !error || !command || !plausible_command(*command)) {
    return std::unexpected(CallFault::malformed);
  }
  auto payload = request.body.empty() ? std::optional(nlohmann::json::object())
                                      : parse_json(request.body);
  if (!payload) return std::unexpected(CallFault::malformed);
  return BridgeCall{std::move(*command), *callback, *error, std::move(*payload)};
}

std::expected<BridgeCall, CallFault> read_channel_call(std::string_view message,
                                                       std::string_view key) {
  if (message.size() > max_call_bytes) return std::unexpected(CallFault::too_large);
  // The key sits inside the message, so the message is parsed before it is checked.
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return std::unexpected(CallFault::missing_or_wrong_key);
  const auto key_member = parsed->find("key");
  if (key_member == parsed->end() || !key_member->is_string() ||
      !keys_match(key_member->get_ref<const std::string&>(), key)) {
    return std::unexpected(CallFault::missing_or_wrong_key);
  }
  const auto command = parsed->find("command");
  const auto callback = parsed->find("reply");
  const auto error = parsed->find("fail");
  if (command == parsed->end() || !command->is_string() || callback == parsed->end() ||
      error == parsed->end()) {
    return std::unexpected(CallFault::malformed);
  }
  const auto callback_id = callback_number(*callback);
  const auto error_id = callback_number(*error);
  const std::string& command_key = command->get_ref<const std::string&>();
  if (!callback_id || !error_id || !plausible_command(command_key)) {
    return std::unexpected(CallFault::malformed);
  }
  const auto payload = parsed->find("args");
  return BridgeCall{command_key, *callback_id, *error_id,
                    payload == parsed->end() ? nlohmann::json::object() : std::move(*payload)};
}

std::string reply_text(const CallReply& reply) {
  nlohmann::json text = {{"callback", reply.callback}, {"value", reply.value}};
  // Replacing keeps a reply whose text came from the page (a command key) well-formed.
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaly::host::bridge
