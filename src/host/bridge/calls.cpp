#include "host/bridge/calls.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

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

// What a channel message holds at its top level, read in one pass without building the
// value: the key member (the first string seen under that name), whether a member name came
// twice, and whether the nesting went too deep. Parsing stops at the first fault, so a
// message's faults are only known after its key when the key comes first, as the bridge's
// own transport sends it.
struct MessageShape : nlohmann::json::json_sax_t {
  std::optional<std::string> key_text;
  bool key_repeated = false;
  bool member_repeated = false;
  bool too_deep = false;

  bool null() override { return value(); }
  bool boolean(bool /*value*/) override { return value(); }
  bool number_integer(number_integer_t /*value*/) override { return value(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return value(); }
  bool string(string_t& text) override {
    if (depth == 1 && member == "key") key_text = text;
    return value();
  }
  bool binary(binary_t& /*value*/) override { return value(); }
  bool start_object(std::size_t /*size*/) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*size*/) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth != 1) return true;
    if (name == "key") {
      key_repeated = key_members++ > 0;
      if (key_repeated) return false;
    } else if (std::find(members.begin(), members.end(), name) != members.end()) {
      member_repeated = true;
    } else if (members.size() < max_members) {
      members.push_back(name);
    }
    member = name;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::json::exception& /*fault*/) override {
    return false;
  }

 private:
  // A call has five members; names past these are kept out of the repeat check.
  static constexpr std::size_t max_members = 16;

  bool value() {
    if (depth == 1) member.clear();
    return true;
  }
  bool open() {
    value();
    if (++depth > max_nesting) too_deep = true;
    return !too_deep;
  }
  bool close() {
    --depth;
    return value();
  }

  int depth = 0;
  int key_members = 0;
  std::string member;
  std::vector<std::string> members;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Well-formed UTF-8 (RFC 3629: no overlongs, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; point = lead & 0x1Fu; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; point = lead & 0x0Fu; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; point = lead & 0x07u; }
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A command key is printable text; it goes back to the page inside the refusal.
bool plausible_command(std::string_view command) {
  if (command.empty() || command.size() > max_command_bytes) return false;
  for (const char c : command) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return valid_utf8(command);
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
  auto command = percent_decoded(request.path.substr(1));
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
  // The key sits inside the message: a first pass finds it (refusing a second one) without
  // building anything, so that a message with the right key and a fault elsewhere is told
  // its real fault, and one without is told nothing more.
  MessageShape shape;
  const bool parsed_whole = nlohmann::json::sax_parse(message, &shape) && !shape.too_deep;
  if (!shape.key_text || shape.key_repeated || !keys_match(*shape.key_text, key)) {
    return std::unexpected(CallFault::missing_or_wrong_key);
  }
  if (!parsed_whole || shape.member_repeated) return std::unexpected(CallFault::malformed);
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return std::unexpected(CallFault::malformed);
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
