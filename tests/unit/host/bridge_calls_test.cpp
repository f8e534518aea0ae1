#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/call_budget.hpp"
#include "host/bridge/call_judge.hpp"
#include "host/bridge/calls.hpp"
#include "host/bridge/document_scripts.hpp"
#include "host/bridge/exchange.hpp"
#include "manifest/app_manifest.hpp"

#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>

namespace tessaly::host::bridge {
namespace {

constexpr std::string_view key = "rK4y.9z!Qw+0pL=xT2m?";

TEST(BridgeDocumentScripts, ComeInOrderWithTheKeyOnlyInItsHolder) {
  const auto scripts = bridge_document_scripts();
  ASSERT_EQ(scripts.size(), 9u);
  EXPECT_EQ(scripts[0].source,
            "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            "window.chrome.webview.postMessage(s) }) });");
  // Each of the bridge's scripts records itself; the records give the order.
  const std::vector<std::string> marks = {
      "loaded', { value: ['bootstrap'] }", "loaded.push('transport')", "loaded.push('identity')",
      "loaded.push('core')",   "loaded.push('opener')",   "loaded.push('path')",
      "loaded.push('event')",  "loaded.push('window')"};
  for (std::size_t i = 0; i < marks.size(); ++i) {
    SCOPED_TRACE(marks[i]);
    EXPECT_NE(scripts[i + 1].source.find(marks[i]), std::string::npos);
  }
  // The scripts of the page's world never hold the key; its holder does, as a string
  // literal, and posts to the channel the host listens on.
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_FALSE(scripts[i].main_frame_only);
    EXPECT_EQ(scripts[i].source.find(key), std::string::npos) << i;
  }
  const std::string holder = key_holder_script(key);
  EXPECT_NE(holder.find("var key = \"" + std::string(key) + "\";"), std::string::npos);
  EXPECT_NE(holder.find("handlers." + std::string(channel_handler_name) + ";"), std::string::npos);
  EXPECT_EQ(holder.find("__TESSALY_"), std::string::npos);
  // The page's end of the channel goes through the holder, never to the engine's handler.
  const std::string page_end = engine_channel_script();
  EXPECT_EQ(page_end.find(channel_handler_name), std::string::npos);
  EXPECT_EQ(page_end.find("__TESSALY_"), std::string::npos);
}

TEST(BridgeKey, MatchesOnlyTheWholeKey) {
  EXPECT_TRUE(keys_match(key, key));
  for (std::string_view presented :
       {std::string_view(), key.substr(0, 19), std::string_view("rK4y.9z!Qw+0pL=xT2m?x"),
        std::string_view("sK4y.9z!Qw+0pL=xT2m?"), std::string_view("rK4y.9z!Qw+0pL=xT2m!")}) {
    EXPECT_FALSE(keys_match(presented, key)) << presented;
  }
  EXPECT_FALSE(keys_match("", ""));  // no key drawn: nothing matches
}

struct EndpointCase {
  const char* name;
  EndpointRequest request;
  std::optional<CallFault> fault;
};

TEST(EndpointCall, ReadsWellFormedCallsAndRefusesTheRest) {
  const EndpointRequest good{"POST", "/plugin%3Aopener%7Copen_url", key, "17", "18",
                             R"({"url":"https://x.example/"})"};
  const std::string huge(max_call_bytes + 1, ' ');
  const std::string half = "/plugin%3Aopener%7Copen_url" + std::string(max_call_bytes / 2, 'x');
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const auto with = [&](auto change) {
    EndpointRequest request = good;
    change(request);
    return request;
  };
  const std::vector<EndpointCase> cases = {
      {"well formed", good, std::nullopt},
      {"empty body", with([](auto& r) { r.body = ""; }), std::nullopt},
      {"no key", with([](auto& r) { r.key.reset(); }), CallFault::missing_or_wrong_key},
      {"wrong key", with([](auto& r) { r.key = "x"; }), CallFault::missing_or_wrong_key},
      {"wrong key before anything", with([&](auto& r) { r.key = "x"; r.method = "GET"; r.body = huge; }),
       CallFault::missing_or_wrong_key},
      {"too large", with([&](auto& r) { r.body = huge; }), CallFault::too_large},
      {"command too large", with([&](auto& r) { r.path = "/" + huge; }), CallFault::too_large},
      {"callback too large", with([&](auto& r) { r.callback = huge; }), CallFault::too_large},
      {"error callback too large", with([&](auto& r) { r.error_callback = huge; }),
       CallFault::too_large},
      {"whole call too large", with([&](auto& r) {
         r.path = half;
         r.body = R"({"a":")" + std::string(max_call_bytes / 2, 'x') + R"("})";
       }), CallFault::too_large},
      {"GET", with([](auto& r) { r.method = "GET"; }), CallFault::malformed},
      {"no callback", with([](auto& r) { r.callback.reset(); }), CallFault::malformed},
      {"empty callback", with([](auto& r) { r.callback = ""; }), CallFault::malformed},
      {"negative callback", with([](auto& r) { r.callback = "-1"; }), CallFault::malformed},
      {"trailing text", with([](auto& r) { r.error_callback = "18x"; }), CallFault::malformed},
      {"callback too big", with([](auto& r) { r.callback = "4294967296"; }), CallFault::malformed},
      {"no command", with([](auto& r) { r.path = "/"; }), CallFault::malformed},
      {"no slash", with([](auto& r) { r.path = ""; }), CallFault::malformed},
      {"cut escape", with([](auto& r) { r.path = "/plugin%3"; }), CallFault::malformed},
      {"bad escape", with([](auto& r) { r.path = "/plugin%zz"; }), CallFault::malformed},
      {"bad UTF-8 command", with([](auto& r) { r.path = "/plugin%FF"; }), CallFault::malformed},
      {"overlong UTF-8", with([](auto& r) { r.path = "/%C0%AF"; }), CallFault::malformed},
      {"control in command", with([](auto& r) { r.path = "/a%0Ab"; }), CallFault::malformed},
      {"body not JSON", with([](auto& r) { r.body = "{"; }), CallFault::malformed},
      {"body bad UTF-8", with([](auto& r) { r.body = "\"\xff\""; }), CallFault::malformed},
      {"body too deep", with([&](auto& r) { r.body = deep; }), CallFault::malformed},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto call = read_endpoint_call(c.request, key);
    if (c.fault) {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error(), *c.fault);
    } else {
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->command, "plugin:opener|open_url");
      EXPECT_EQ(call->callback, 17u);
      EXPECT_EQ(call->error_callback, 18u);
    }
  }
}

// The endpoint checks a call's arguments without parsing them; what it accepts must be
// exactly what the parser accepts (64 levels deep at most), or a page would be answered
// differently.
TEST(JsonText, AcceptsExactlyWhatTheParserAccepts) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      "{}", "[]", " \t\r\n{ \"a\" : [1, -0, 0.5e+3, true, false, null, \"\"] } ", "7", "\"x\"",
      "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\"}", "{1:2}", "[1 2]", "nul", "truex", "True",
      // numbers
      "01", "-", "-0", "1.", ".5", "1e", "1e+", "1E5", "-1.25e-7", "1e400", "-1e400", "1e-400",
      "18446744073709551615", "18446744073709551616", "99999999999999999999", std::string(400, '9'),
      "0x10", "+1", "Infinity", "NaN",
      // strings and escapes
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\a\"", "\"\\u00e9\"", "\"\\u00G9\"", "\"\\u12\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\ude00\"",
      "\"\x01\"", "\"\x1f\"", "\"\x7f\"", "\"unterminated", "\"\\",
      // UTF-8
      "\"\xc3\xa9\"", "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x9f\x80\"", "\"\xe0\xa0\x80\"",
      "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"",
      "\"\xc3\"", "\"\x80\"", "\xc3\xa9",
      // a byte-order mark, and a NUL byte where a token would start
      "\xef\xbb\xbf{}", "\xef\xbb{}", " \xef\xbb\xbf{}", "\xef\xbb\xbf", "{}\0garbage"s, "\0"s,
      "[1,\0]"s, "\"a\0\""s, "1\0"s, "{\"a\":\0}"s,
      // nesting
      std::string(64, '[') + std::string(64, ']'), std::string(65, '[') + std::string(65, ']'),
      "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}",
      "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    bool nested = false;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (in_string) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') in_string = false;
      } else if (text[i] == '"') {
        in_string = true;
      } else if (text[i] == '[' || text[i] == '{') {
        nested = nested || ++depth > 64;
      } else if (text[i] == ']' || text[i] == '}') {
        --depth;
      }
    }
    EXPECT_EQ(is_json_text(text), !nested && nlohmann::json::accept(text));
  }
  // The checks above hold for texts the size of a call too, and every verdict stands.
  const std::string large = "{\"data\":\"" + std::string(max_call_bytes - 16, 'x') + "\"}";
  EXPECT_TRUE(is_json_text(large));
  EXPECT_FALSE(is_json_text(large.substr(0, large.size() - 1)));
}

TEST(ChannelCall, ReadsWellFormedMessagesAndRefusesTheRest) {
  const std::string keyed = "\"key\":\"" + std::string(key) + "\"";
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::vector<std::pair<std::string, std::optional<CallFault>>> cases = {
      {"{\"command\":\"plugin:event|listen\",\"reply\":1,\"fail\":2,\"args\":{}," + keyed + "}",
       std::nullopt},
      {"{\"command\":\"plugin:event|listen\",\"reply\":1,\"fail\":2}", CallFault::missing_or_wrong_key},
      {"{\"command\":\"plugin:event|listen\",\"reply\":1,\"fail\":2,\"key\":\"nope\"}",
       CallFault::missing_or_wrong_key},
      {"{\"command\":\"x\",\"reply\":1,\"fail\":2,\"key\":7}", CallFault::missing_or_wrong_key},
      {"[1,2]", CallFault::missing_or_wrong_key},
      {"not json", CallFault::missing_or_wrong_key},
      {"\"\xc3\x28\"", CallFault::missing_or_wrong_key},
      {std::string(max_call_bytes + 1, ' '), CallFault::too_large},
      {"{\"reply\":1,\"fail\":2," + keyed + "}", CallFault::malformed},
      {"{\"command\":5,\"reply\":1,\"fail\":2," + keyed + "}", CallFault::malformed},
      {"{\"command\":\"a\",\"reply\":-1,\"fail\":2," + keyed + "}", CallFault::malformed},
      {"{\"command\":\"a\",\"reply\":1.5,\"fail\":2," + keyed + "}", CallFault::malformed},
      {"{\"command\":\"a\",\"reply\":1,\"fail\":4294967296," + keyed + "}", CallFault::malformed},
      {"{\"command\":\"\",\"reply\":1,\"fail\":2," + keyed + "}", CallFault::malformed},
      {"{\"command\":\"a\\u0000b\",\"reply\":1,\"fail\":2," + keyed + "}", CallFault::malformed},
      // Once the key has matched, a fault later in the message is named as what it is;
      // before the key, nothing is known about the caller and nothing more is said.
      {"{" + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2,\"args\":{", CallFault::malformed},
      {"{" + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2,\"args\":\"\\ud800\"}",
       CallFault::malformed},
      {"{" + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2,\"args\":" + deep + "}",
       CallFault::malformed},
      {"{\"args\":\"\\ud800\"," + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2}",
       CallFault::missing_or_wrong_key},
      {"{\"args\":{\"key\":\"" + std::string(key) + "\"},\"command\":\"a\",\"reply\":1,\"fail\":2}",
       CallFault::missing_or_wrong_key},
      // One key per message: a second one is refused, whichever of them is right.
      {"{" + keyed + "," + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2}",
       CallFault::missing_or_wrong_key},
      {"{" + keyed + ",\"key\":\"x\",\"command\":\"a\",\"reply\":1,\"fail\":2}",
       CallFault::missing_or_wrong_key},
      {"{\"key\":\"x\"," + keyed + ",\"command\":\"a\",\"reply\":1,\"fail\":2}",
       CallFault::missing_or_wrong_key},
      {"{" + keyed + ",\"command\":\"a\",\"command\":\"plugin:event|listen\",\"reply\":1,\"fail\":2}",
       CallFault::malformed},
  };
  for (const auto& [message, fault] : cases) {
    SCOPED_TRACE(message.substr(0, 80));
    const auto call = read_channel_call(message, key);
    if (fault) {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error(), *fault);
    } else {
      ASSERT_TRUE(call.has_value());
      EXPECT_EQ(call->command, "plugin:event|listen");
    }
  }
}

TEST(CallBudget, AdmitsCallsAndBytesUpToItsBoundsAndTakesThemBackWhenAnswered) {
  CallBudget budget({.calls = 2, .bytes = 100});
  std::optional<CallBudget::Ticket> first = budget.admit();
  std::optional<CallBudget::Ticket> second = budget.admit();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(budget.admit());  // a third call waits for none: it is refused
  EXPECT_TRUE(first->hold(60));
  EXPECT_FALSE(second->hold(41));  // past the bytes of all calls together
  EXPECT_TRUE(second->hold(40));
  EXPECT_FALSE(first->hold(1));
  EXPECT_EQ(budget.bytes_held(), 100u);

  first.reset();  // answered: its call and its bytes are free again
  EXPECT_EQ(budget.calls_in_flight(), 1u);
  EXPECT_EQ(budget.bytes_held(), 40u);
  std::optional<CallBudget::Ticket> third = budget.admit();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->hold(60));

  // A ticket moved on is given back once; one that outlives its budget is harmless.
  CallBudget::Ticket moved = std::move(*third);
  third.reset();
  EXPECT_EQ(budget.calls_in_flight(), 2u);
  {
    CallBudget gone({.calls = 1, .bytes = 1});
    second = gone.admit();
  }
  EXPECT_FALSE(second->hold(2));
  second.reset();
  EXPECT_EQ(budget.calls_in_flight(), 1u);
  EXPECT_EQ(budget.bytes_held(), 60u);
}

TEST(CallJudge, RefusesEveryCallWithItsText) {
  const manifest::PermissionSet nothing_granted;
  const CallJudge judge(nothing_granted);
  const manifest::CallerOrigin remote = manifest::RemoteOrigin{"https://app.tessaly.example/inbox"};
  const manifest::CallerOrigin local = manifest::LocalOrigin{};
  struct Case {
    std::string command;
    manifest::CallerOrigin origin;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plugin:opener|open_url", remote, "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:opener|open_url", local, "Command plugin:opener|open_url not allowed by ACL"},
      {"greet", remote, "Command greet not allowed by ACL"},
      {"greet", local, "Command greet not found"},
      {"plugin:channel|fetch", remote, "no reply data is waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const BridgeCall call{c.command, 5, 6, "{}"};
    const CallReply reply = judge.judge(call, "main", "main", c.origin);
    EXPECT_EQ(reply.callback, 6u);
    EXPECT_EQ(reply.value, c.text);
  }
  EXPECT_EQ(reply_text({6, "Command greet not found"}),
            R"({"callback":6,"value":"Command greet not found"})");
}

// The answers every backend gives (tests/data/bridge/answers.json): the Windows program is
// held to the same table under Wine.
class SharedAnswers : public ::testing::Test {
 protected:
  static nlohmann::json table() {
    std::ifstream file(TESSALY_BRIDGE_ANSWERS);
    return nlohmann::json::parse(file);
  }
  static std::string filled(std::string text, const nlohmann::json& entry) {
    const auto replace_all = [&text](std::string_view placeholder, const std::string& value) {
      for (auto at = text.find(placeholder); at != std::string::npos;
           at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
      }
    };
    replace_all("@KEY@", std::string(key));
    replace_all("@FILL@", std::string(entry.value("fill", std::size_t{0}), 'a'));
    return text;
  }

  // The program's own permission set.
  const manifest::AppManifest manifest_ =
      manifest::assemble_app_manifest(manifest::built_in_manifest_sources(), {}).value();
  const CallJudge judge_{manifest_.permissions};
};

TEST_F(SharedAnswers, ChannelMessages) {
  for (const auto& entry : table()["channel"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    const ChannelAnswer answer =
        answer_channel_message(filled(entry["message"], entry), key, judge_, "main");
    EXPECT_EQ(answer.ok, entry["ok"].get<bool>());
    EXPECT_EQ(answer.text, entry["text"].get<std::string>());
  }
}

TEST_F(SharedAnswers, EndpointRequests) {
  constexpr std::string_view local_origin = "tessaly-content://localhost";
  for (const auto& entry : table()["endpoint"]) {
    SCOPED_TRACE(entry["name"].get<std::string>());
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : entry["headers"].items()) {
      headers[name] = filled(value.get<std::string>(), entry);
    }
    const auto header = [&headers](const char* name) -> std::optional<std::string_view> {
      const auto found = headers.find(name);
      if (found == headers.end()) return std::nullopt;
      return found->second;
    };
    const std::string body = filled(entry.value("body", ""), entry);
    const std::string path = entry["path"];
    EndpointRequest request{.method = entry.value("method", "POST"),
                            .path = path,
                            .key = header("X-Tessaly-Key"),
                            .callback = header("X-Tessaly-Callback"),
                            .error_callback = header("X-Tessaly-Error-Callback"),
                            .body = {}};
    // As a transport meets them: the head, then the body, then the call.
    EndpointAnswer answer;
    if (const auto fault = check_endpoint_head(request, key)) {
      answer = refuse_endpoint_call(request.error_callback, *fault);
    } else {
      request.body = body;
      const auto origin = caller_origin(
          entry.value("local", false) ? std::optional(local_origin)
                                      : std::optional<std::string_view>("https://app.tessaly.example"),
          local_origin);
      answer = answer_endpoint_request(request, key, judge_, "main", origin);
    }
    EXPECT_EQ(answer.status, entry["status"].get<int>());
    EXPECT_EQ(answer.body, entry["text"].get<std::string>());
  }
}

}  // namespace
}  // namespace tessaly::host::bridge
