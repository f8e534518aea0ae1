// The URL parser against the web-platform-tests data in tests/data/url, run the way the WPT
// harness runs it. Each file is one test that reports every failing case and prints how many
// cases pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "known_exceptions.hpp"
#include "url/url.hpp"
#include "wpt_data.hpp"

namespace tessaly::url {
namespace {

using nlohmann::json;
using test::ExactCopy;
using test::KnownException;
using test::known_exceptions;
using test::printable;

const KnownException* find_known_exception(std::string_view file, std::string_view input) {
  const std::span<const KnownException> listed = known_exceptions();
  const auto found = std::ranges::find_if(listed, [&](const KnownException& known) {
    return known.file == file && known.input == input;
  });
  return found == listed.end() ? nullptr : &*found;
}

// Counts the cases of one file and reports the failing ones.
class Tally {
 public:
  explicit Tally(std::string_view file) : file_(file) {}

  // `problem` is empty when the case passes.
  void record(std::string_view input, const std::string& label, const std::string& problem) {
    const KnownException* known = find_known_exception(file_, input);
    if (known != nullptr && !problem.empty()) {
      ++known_;
      return;
    }
    if (known != nullptr) {
      ADD_FAILURE() << file_ << ": " << label << " passes but is listed as a known exception ("
                    << known->reason << "); remove it from the list";
      ++failed_;
      return;
    }
    if (problem.empty()) {
      ++passed_;
    } else {
      ADD_FAILURE() << file_ << ": " << label << "\n" << problem;
      ++failed_;
    }
  }
  void skip(std::string_view reason) {
    ++skipped_;
    std::cout << file_ << ": skipped a case: " << reason << "\n";
  }

  ~Tally() {
    const int total = passed_ + failed_ + known_ + skipped_;
    std::cout << file_ << ": " << passed_ << " of " << total << " cases pass (" << known_
              << " known exceptions, " << skipped_ << " skipped)\n";
    ::testing::Test::RecordProperty("cases_passing", passed_);
    ::testing::Test::RecordProperty("cases_total", total);
  }
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

 private:
  std::string file_;
  int passed_ = 0;
  int failed_ = 0;
  int known_ = 0;
  int skipped_ = 0;
};

std::expected<Url, ParseError> parse_copy(std::string_view input, const Url* base) {
  const ExactCopy copy(input);
  return base == nullptr ? parse(copy.view()) : parse(copy.view(), *base);
}

void compare(std::string& problem, std::string_view field, std::string_view got,
             std::string_view want) {
  if (got != want) {
    problem += "  " + std::string(field) + ": got <" + printable(got) + ">, want <" +
               printable(want) + ">\n";
  }
}

// Compares the parsed URL's getters with the case's expectations; empty when all match.
std::string compare_fields(const Url& url, const json& expected) {
  std::string problem;
  compare(problem, "href", url.href(), expected.at("href").get<std::string>());
  compare(problem, "protocol", url.protocol(), expected.at("protocol").get<std::string>());
  compare(problem, "username", url.username(), expected.at("username").get<std::string>());
  compare(problem, "password", url.password(), expected.at("password").get<std::string>());
  compare(problem, "host", url.host_and_port(), expected.at("host").get<std::string>());
  compare(problem, "hostname", url.hostname(), expected.at("hostname").get<std::string>());
  compare(problem, "port", url.port_string(), expected.at("port").get<std::string>());
  compare(problem, "pathname", url.pathname(), expected.at("pathname").get<std::string>());
  compare(problem, "search", url.search(), expected.at("search").get<std::string>());
  compare(problem, "hash", url.hash(), expected.at("hash").get<std::string>());
  if (expected.contains("origin")) {
    compare(problem, "origin", url.origin().serialization(),
            expected.at("origin").get<std::string>());
  }
  // The Standard guarantees that a serialization parses back to itself.
  const auto reparsed = parse_copy(url.href(), nullptr);
  if (!reparsed) {
    problem += "  href does not parse again: " + std::string(error_name(reparsed.error())) + "\n";
  } else {
    compare(problem, "href parsed again", reparsed->href(), url.href());
  }
  return problem;
}

// Bases for the relativeTo cases: a failure without a base that parses against a base with a
// list path ("non-opaque-path-base"), or against any base ("any-base"). A scheme-relative
// reference such as "https:x" resolves only against a base of its own scheme, hence two.
constexpr std::array<std::string_view, 2> list_path_bases{"http://example.org/foo/bar",
                                                          "https://example.org/foo/bar"};
constexpr std::string_view opaque_path_base = "sc:opaque";

std::string check_relative_to(std::string_view input, std::string_view relative_to) {
  std::string problem;
  const bool parses_against_list_path = std::ranges::any_of(list_path_bases, [&](auto base_text) {
    const auto base = parse(base_text);
    return base && parse_copy(input, &*base).has_value();
  });
  if (!parses_against_list_path) {
    problem += "  does not parse against a base with a list path (relativeTo)\n";
  }
  if (relative_to == "any-base") {
    const auto base = parse(opaque_path_base);
    if (!base || !parse_copy(input, &*base)) {
      problem += "  does not parse against an opaque-path base (relativeTo any-base)\n";
    }
  }
  return problem;
}

TEST(UrlTestData, EveryCaseParsesAsExpected) {
  const json cases = test::load_wpt_json("urltestdata.json");
  Tally tally("urltestdata.json");
  for (const json& entry : cases) {
    if (entry.is_string()) continue;  // comment
    const auto input = entry.at("input").get<std::string>();
    const json& base_json = entry.at("base");
    const std::string label = "<" + printable(input) + "> against <" +
                              (base_json.is_null() ? "no base" : printable(base_json.get<std::string>())) +
                              ">";

    std::optional<Url> base;
    if (!base_json.is_null()) {
      auto parsed_base = parse_copy(base_json.get<std::string>(), nullptr);
      if (!parsed_base) {
        tally.record(input, label,
                     "  base fails to parse: " + std::string(error_name(parsed_base.error())) + "\n");
        continue;
      }
      base = std::move(*parsed_base);
    }

    const auto url = parse_copy(input, base ? &*base : nullptr);
    std::string problem;
    if (entry.value("failure", false)) {
      if (url) problem = "  parses to <" + printable(url->href()) + ">, want failure\n";
      if (entry.contains("relativeTo")) {
        problem += check_relative_to(input, entry.at("relativeTo").get<std::string>());
      }
    } else if (!url) {
      problem = "  fails with " + std::string(error_name(url.error())) + ", want <" +
                printable(entry.at("href").get<std::string>()) + ">\n";
    } else {
      problem = compare_fields(*url, entry);
    }
    tally.record(input, label, problem);
  }
}

// The IDNA files are run as the WPT harness runs them: "https://" + input + "/x" through the URL
// parser, so the host parser's percent-decoding and checks around domain to ASCII take part.
std::string check_host_case(std::string_view url_input, const json& output) {
  const auto url = parse_copy(url_input, nullptr);
  if (output.is_null()) {
    return url ? "  parses to <" + printable(url->href()) + ">, want failure\n" : "";
  }
  const auto want = output.get<std::string>();
  if (!url) return "  fails with " + std::string(error_name(url.error())) + ", want <" + want + ">\n";
  std::string problem;
  compare(problem, "host", url->host_and_port(), want);
  compare(problem, "hostname", url->hostname(), want);
  compare(problem, "pathname", url->pathname(), "/x");
  compare(problem, "href", url->href(), "https://" + want + "/x");
  return problem;
}

TEST(ToAsciiData, EveryCaseConvertsAsExpected) {
  const json cases = test::load_wpt_json("toascii.json");
  Tally tally("toascii.json");
  for (const json& entry : cases) {
    if (entry.is_string()) continue;
    const auto input = entry.at("input").get<std::string>();
    // An absent output means the input comes out unchanged.
    const json output = entry.contains("output") ? entry.at("output") : json(input);
    tally.record(input, "<" + printable(input) + ">", check_host_case("https://" + input + "/x", output));
  }
}

// Percent-encodes the code points that would end the host, so that they reach the host parser.
std::string encode_host_ending_code_points(std::string_view input) {
  std::string output;
  for (const char ch : input) {
    switch (ch) {
      case ':': output += "%3A"; break;
      case '/': output += "%2F"; break;
      case '?': output += "%3F"; break;
      case '#': output += "%23"; break;
      case '\\': output += "%5C"; break;
      default: output.push_back(ch); break;
    }
  }
  return output;
}

TEST(IdnaTestV2Data, EveryCaseConvertsAsExpected) {
  const json cases = test::load_wpt_json("IdnaTestV2.json");
  Tally tally("IdnaTestV2.json");
  for (const json& entry : cases) {
    if (entry.is_string()) continue;
    const auto input = entry.at("input").get<std::string>();
    if (input.empty()) {
      tally.skip("the empty input, as in WPT: \"https:///x\" has host \"x\", so it cannot reach "
                 "domain to ASCII through a URL");
      continue;
    }
    const std::string url_input = "https://" + encode_host_ending_code_points(input) + "/x";
    tally.record(input, "<" + printable(input) + ">", check_host_case(url_input, entry.at("output")));
  }
}

}  // namespace
}  // namespace tessaly::url
