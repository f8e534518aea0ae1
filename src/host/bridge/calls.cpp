#include "host/bridge/calls.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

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

// Reads a JSON text without building it, accepting exactly what nlohmann's strict parser
// accepts (a leading byte-order mark, a NUL byte where a token would start ending the text,
// well-formed UTF-8 and surrogate escapes only, finite numbers), at a fraction of its cost.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view text)
      : at_(reinterpret_cast<const unsigned char*>(text.data())), end_(at_ + text.size()) {}

  bool whole_text() {
    if (at_ != end_ && *at_ == 0xEF) {
      if (end_ - at_ < 3 || at_[1] != 0xBB || at_[2] != 0xBF) return false;
      at_ += 3;
    }
    if (!value()) return false;
    skip_space();
    return at_ == end_ || *at_ == 0;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }

  // The next token's first byte, or 0 at the end of the text.
  unsigned char peek() {
    skip_space();
    return at_ != end_ ? *at_ : 0;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(at_), word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  bool value() {
    switch (peek()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object() {
    if (++depth_ > max_nesting) return false;
    ++at_;
    if (peek() == '}') {
      ++at_;
      --depth_;
      return true;
    }
    while (true) {
      if (peek() != '"' || !string() || peek() != ':') return false;
      ++at_;
      if (!value()) return false;
      const unsigned char next = peek();
      ++at_;
      if (next == '}') break;
      if (next != ',') return false;
    }
    --depth_;
    return true;
  }

  bool array() {
    if (++depth_ > max_nesting) return false;
    ++at_;
    if (peek() == ']') {
      ++at_;
      --depth_;
      return true;
    }
    while (true) {
      if (!value()) return false;
      const unsigned char next = peek();
      ++at_;
      if (next == ']') break;
      if (next != ',') return false;
    }
    --depth_;
    return true;
  }

  std::optional<unsigned> escaped_unit() {
    if (end_ - at_ < 4) return std::nullopt;
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = common::hex_digit_value(static_cast<char>(*at_++));
      if (digit < 0) return std::nullopt;
      unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
  }

  bool continuation(unsigned char low = 0x80, unsigned char high = 0xBF) {
    if (at_ == end_ || *at_ < low || *at_ > high) return false;
    ++at_;
    return true;
  }

  bool string() {
    ++at_;
    while (at_ != end_) {
      const unsigned char c = *at_++;
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (at_ == end_) return false;
        switch (*at_++) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            break;
          case 'u': {
            const auto unit = escaped_unit();
            if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
            if (*unit >= 0xD800 && *unit <= 0xDBFF) {
              if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
              at_ += 2;
              const auto low = escaped_unit();
              if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
            }
            break;
          }
          default:
            return false;
        }
      } else if (c >= 0x80) {
        bool well_formed = false;
        if (c >= 0xC2 && c <= 0xDF) well_formed = continuation();
        else if (c == 0xE0) well_formed = continuation(0xA0) && continuation();
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) well_formed = continuation() && continuation();
        else if (c == 0xED) well_formed = continuation(0x80, 0x9F) && continuation();
        else if (c == 0xF0) well_formed = continuation(0x90) && continuation() && continuation();
        else if (c >= 0xF1 && c <= 0xF3) well_formed = continuation() && continuation() && continuation();
        else if (c == 0xF4) well_formed = continuation(0x80, 0x8F) && continuation() && continuation();
        if (!well_formed) return false;
      }
    }
    return false;
  }

  bool digits() {
    const unsigned char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  bool number() {
    const unsigned char* start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    if (at_ != end_ && *at_ == '0') ++at_;
    else if (!digits()) return false;
    bool plain = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      if (!digits()) return false;
      plain = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (!digits()) return false;
      plain = false;
    }
    // A short integer always fits; anything else is refused where the parser's conversion
    // overflows, which only the parser itself answers exactly.
    const std::string_view token(reinterpret_cast<const char*>(start),
                                 static_cast<std::size_t>(at_ - start));
    return (plain && token.size() <= 18) || nlohmann::json::accept(token);
  }

  const unsigned char* at_;
  const unsigned char* end_;
  int depth_ = 0;
};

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

bool is_json_text(std::string_view text) {
  return !nested_too_deep(text) && JsonCheck(text).whole_text();
}

std::size_t endpoint_request_bytes(const EndpointRequest& request) noexcept {
  // Each part is at most what the engine could hold, so the sum cannot wrap.
  return request.path.size() + request.callback.value_or("").size() +
         request.error_callback.value_or("").size() + request.body.size();
}

std::expected<BridgeCall, CallFault> read_endpoint_call(const EndpointRequest& request,
                                                        std::string_view key) {
  if (!request.key || !keys_match(*request.key, key)) {
    return std::unexpected(CallFault::missing_or_wrong_key);
  }
  if (endpoint_request_bytes(request) > max_call_bytes) return std::unexpected(CallFault::too_large);
  if (request.method != "POST" || !request.path.starts_with('/')) {
    return std::unexpected(CallFault::malformed);
  }
  const auto callback = request.callback ? callback_number(*request.callback) : std::nullopt;
  const auto error = request.error_callback ? callback_number(*request.error_callback) : std::nullopt;
  auto command = common::percent_decode_strictly(request.path.substr(1));
  if (!callback || !error || !command || !plausible_command(*command)) {
    return std::unexpected(CallFault::malformed);
  }
  // Checked, not built: every call is refused without its arguments being looked at.
  if (!request.body.empty() && !is_json_text(request.body)) return std::unexpected(CallFault::malformed);
  return BridgeCall{std::move(*command), *callback, *error,
                    request.body.empty() ? std::string("{}") : std::string(request.body)};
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
  const auto arguments = parsed->find("args");
  return BridgeCall{command_key, *callback_id, *error_id,
                    arguments == parsed->end() ? std::string("{}") : arguments->dump()};
}

std::string reply_text(const CallReply& reply) {
  nlohmann::json text = {{"callback", reply.callback}, {"value", reply.value}};
  // Replacing keeps a reply whose text came from the page (a command key) well-formed.
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaly::host::bridge
