#include "host/form_memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr const char* site = "https://app.example.com";

struct FieldCase {
  const char* type;
  const char* autocomplete;
  const char* name;
  bool remembered;
};

TEST(FormFields, OnlyPlainTextFieldsWithANameAreRemembered) {
  const FieldCase cases[] = {
      {"", "", "q", true},
      {"text", "", "q", true},
      {"SEARCH", "", "q", true},
      {"email", "email", "to", true},
      {"tel", "section-a tel", "phone", true},
      {"url", "", "site", true},
      {"text", "", "", false},  // nothing to key it by
      {"password", "", "pin", false},
      {"hidden", "", "token", false},
      {"number", "", "n", false},
      {"checkbox", "", "c", false},
      {"text", "off", "q", false},
      {"text", " OFF ", "q", false},
      {"text", "cc-number", "card", false},
      {"text", "billing cc-exp", "expiry", false},
      {"text", "one-time-code", "code", false},
      {"text", "current-password", "secret", false},
      {"text", "username", "user", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_is_remembered({c.type, c.autocomplete, c.name}), c.remembered)
        << "type=" << c.type << " autocomplete=" << c.autocomplete << " name=" << c.name;
  }
}

TEST(FormValues, CardNumbersAndOneTimeCodesBesidePasswordsAreNotKept) {
  const struct {
    const char* value;
    bool beside_password;
    bool remembered;
  } cases[] = {
      {"4111111111111111", false, false},      // a card number passes Luhn
      {"4111 1111 1111 1111", false, false},   // grouped by spaces
      {"4111-1111-1111-1111", false, false},   // or dashes
      {" 378282246310005 ", false, false},     // 15 digits, spaces around
      {"4222222222222", false, false},         // 13 digits
      {"6011000990139424009", false, false},   // 19 digits
      {"4111111111111112", false, true},       // fails Luhn: a number of some other kind
      {"411111111111", false, true},           // 12 digits: too short for a card
      {"41111111111111111115", false, true},   // 20 digits passing Luhn: too long
      {"4111  1111 1111 1111", false, true},   // not a card's grouping
      {"4111111111111111 Lisbon", false, true},
      {"123456", false, true},                 // a number on its own is fine
      {"123456", true, false},                 // beside a password: a one-time code
      {"123 456", true, false},
      {"1234", true, false},
      {"12345678", true, false},
      {"123", true, true},
      {"123456789", true, true},
      {"alice", true, true},                   // the user name beside the password
      {"ab1234", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_is_remembered(c.value, c.beside_password), c.remembered)
        << c.value << (c.beside_password ? " beside a password" : "");
  }
}

TEST(FormFields, OnlyTheServicesHttpsOriginsHaveASite) {
  const struct {
    const char* origin;
    const char* site;
  } cases[] = {
      {"https://app.example.com", "https://app.example.com"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://app.example.com", ""},
      {"https://outside.test", ""},
      {"https://badexample.com", ""},
      {"null", ""},
      {"https://app.example.com/inbox", ""},  // an address, not an origin
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_site(c.origin, "example.com"), c.site) << c.origin;
  }
  EXPECT_EQ(form_site("https://app.example.com", ""), "");
}

class FormMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("form-memory-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] fs::path file() const { return folder_ / "form-memory.json"; }
  [[nodiscard]] std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  fs::path folder_;
};

TEST_F(FormMemoryTest, OffersTheMostUsedFirstFilteredByWhatWasTyped) {
  auto memory = FormMemory::open(file());
  ASSERT_TRUE(memory.remember(site, "q", "alpha"));
  ASSERT_TRUE(memory.remember(site, "q", "Alpine"));
  ASSERT_TRUE(memory.remember(site, "q", "beta"));
  ASSERT_TRUE(memory.remember(site, "q", "alpine"));
  ASSERT_TRUE(memory.remember(site, "q", "alpine"));
  ASSERT_TRUE(memory.remember(site, "other", "alpaca"));
  ASSERT_TRUE(memory.remember("https://else.example.com", "q", "alps"));

  EXPECT_EQ(memory.suggestions(site, "q", ""), (Strings{"alpine", "beta", "Alpine", "alpha"}));
  EXPECT_EQ(memory.suggestions(site, "q", "AL"), (Strings{"alpine", "Alpine", "alpha"}));
  // What is already in the field is not offered again.
  EXPECT_EQ(memory.suggestions(site, "q", "alpine"), (Strings{"Alpine"}));
  EXPECT_EQ(memory.suggestions(site, "q", "", 2), (Strings{"alpine", "beta"}));
  EXPECT_TRUE(memory.suggestions(site, "none", "").empty());
}

TEST_F(FormMemoryTest, EmptyAndOversizedValuesAreNotKept) {
  auto memory = FormMemory::open(file(), {.value_bytes = 8, .name_bytes = 4});
  ASSERT_TRUE(memory.remember(site, "q", ""));
  ASSERT_TRUE(memory.remember(site, "q", "   "));
  ASSERT_TRUE(memory.remember(site, "q", "123456789"));
  ASSERT_TRUE(memory.remember(site, "field", "x"));
  ASSERT_TRUE(memory.remember(site, "q", "\xff"));
  ASSERT_TRUE(memory.remember("", "q", "x"));
  EXPECT_TRUE(memory.entries().empty());
  ASSERT_TRUE(memory.remember(site, "q", "12345678"));
  EXPECT_EQ(memory.entries().size(), 1u);
}

TEST_F(FormMemoryTest, DropsTheLeastRecentlyUsedBeyondItsLimits) {
  auto memory = FormMemory::open(file(), {.entries = 4, .entries_per_field = 2});
  ASSERT_TRUE(memory.remember(site, "a", "1"));
  ASSERT_TRUE(memory.remember(site, "a", "2"));
  ASSERT_TRUE(memory.remember(site, "a", "1"));  // used again: now the newer one
  ASSERT_TRUE(memory.remember(site, "a", "3"));
  EXPECT_EQ(memory.suggestions(site, "a", ""), (Strings{"1", "3"}));

  ASSERT_TRUE(memory.remember(site, "b", "x"));
  ASSERT_TRUE(memory.remember(site, "c", "y"));
  ASSERT_TRUE(memory.remember(site, "d", "z"));  // the fifth: "1" in "a" is the oldest
  EXPECT_EQ(memory.entries().size(), 4u);
  EXPECT_EQ(memory.suggestions(site, "a", ""), (Strings{"3"}));
}

TEST_F(FormMemoryTest, KeepsEntriesAcrossRunsInAFileOnlyTheUserCanRead) {
  {
    auto memory = FormMemory::open(file());
    ASSERT_TRUE(memory.remember(site, "q", "first"));
    ASSERT_TRUE(memory.remember(site, "q", "second"));
    ASSERT_TRUE(memory.remember(site, "q", "second"));
  }
  struct stat status{};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file().string() + ".new"));

  std::string problem;
  auto memory = FormMemory::open(file(), {}, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(memory.suggestions(site, "q", ""), (Strings{"second", "first"}));
  // The counter goes on from where it was: a new use outranks an old one of equal count.
  ASSERT_TRUE(memory.remember(site, "q", "first"));
  ASSERT_TRUE(memory.remember(site, "q", "third"));
  EXPECT_EQ(memory.suggestions(site, "q", ""), (Strings{"first", "second", "third"}));
}

TEST_F(FormMemoryTest, ForgetsOneValueAndSavesIt) {
  {
    auto memory = FormMemory::open(file());
    ASSERT_TRUE(memory.remember(site, "q", "keep"));
    ASSERT_TRUE(memory.remember(site, "q", "drop"));
    ASSERT_TRUE(memory.remember(site, "other", "drop"));
    ASSERT_TRUE(memory.forget(site, "q", "drop"));
    ASSERT_TRUE(memory.forget(site, "q", "never there"));
  }
  auto memory = FormMemory::open(file());
  EXPECT_EQ(memory.suggestions(site, "q", ""), (Strings{"keep"}));
  EXPECT_EQ(memory.suggestions(site, "other", ""), (Strings{"drop"}));
  EXPECT_EQ(content().find("\"drop\"", 0), content().rfind("\"drop\""));  // once, in "other"
}

TEST_F(FormMemoryTest, ADamagedFileIsRefusedAndReplacedByAnEmptyStore) {
  const std::string good_entry =
      R"({"site":"https://app.example.com","field":"q","value":"v","uses":1,"last":1})";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"cut short", R"({"version":1,"entries":[)" + good_entry},
      {"not JSON", std::string("\0\0\x01garbage", 10)},
      {"empty", ""},
      {"another version", R"({"version":2,"entries":[]})"},
      {"entries not a list", R"({"version":1,"entries":{}})"},
      {"an entry of the wrong type", R"({"version":1,"entries":[{"site":1}]})"},
      {"a negative count",
       R"({"version":1,"entries":[{"site":"s","field":"q","value":"v","uses":-1,"last":1}]})"},
      {"an oversized value", R"({"version":1,"entries":[{"site":"s","field":"q","value":")" +
                                 std::string(300, 'x') + R"(","uses":1,"last":1}]})"},
  };
  for (const auto& c : cases) {
    write(c.text);
    std::string problem;
    auto memory = FormMemory::open(file(), {}, &problem);
    EXPECT_NE(problem, "") << c.what;
    EXPECT_TRUE(memory.entries().empty()) << c.what;
    // Replaced at once by a store that opens cleanly, and usable.
    std::string again;
    EXPECT_TRUE(FormMemory::open(file(), {}, &again).entries().empty());
    EXPECT_EQ(again, "") << c.what;
    ASSERT_TRUE(memory.remember(site, "q", "after")) << c.what;
    EXPECT_EQ(FormMemory::open(file()).suggestions(site, "q", ""), (Strings{"after"})) << c.what;
  }

  write(R"({"version":1,"entries":[)" + good_entry + "]}");
  std::string problem;
  EXPECT_EQ(FormMemory::open(file(), {}, &problem).suggestions(site, "q", ""), (Strings{"v"}));
  EXPECT_EQ(problem, "");
}

TEST_F(FormMemoryTest, AFolderInPlaceOfTheFileIsRefusedToo) {
  fs::create_directories(file() / "inside");
  std::string problem;
  auto memory = FormMemory::open(file(), {}, &problem);
  EXPECT_NE(problem, "");
  ASSERT_TRUE(memory.remember(site, "q", "x"));
  EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(FormMemoryTest, ASaveThatCannotBeWrittenIsReportedAndTheOldFileStays) {
  auto memory = FormMemory::open(file());
  ASSERT_TRUE(memory.remember(site, "q", "kept"));
  const std::string before = content();
  // Something the new copy cannot be made over, whoever runs the test.
  fs::create_directories(file().string() + ".new/inside");
  const auto saved = memory.remember(site, "q", "lost");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find(file().string()), std::string::npos);
  EXPECT_EQ(content(), before);
}

using Clock = std::chrono::steady_clock;

TEST_F(FormMemoryTest, ASendKeepsNothingOfPasswordFieldsNorWhatLooksLikeACode) {
  auto memory = FormMemory::open(file());
  const SentField login[] = {
      {{"text", "", "user"}, "alice", false},
      {{"text", "", "shown"}, "hunter2", true},  // a password the page showed as text
      {{"password", "", "pin"}, "", true},
      {{"text", "", "code"}, "493 817", false},
      {{"text", "", "card"}, "4111 1111 1111 1111", false},
  };
  ASSERT_EQ(memory.remember_send(site, login, Clock::now()), FormMemory::Send::remembered);
  EXPECT_EQ(memory.suggestions(site, "user", ""), (Strings{"alice"}));
  EXPECT_EQ(memory.entries().size(), 1u);
  EXPECT_EQ(content().find("hunter2"), std::string::npos);

  // Without a password in the form a short number is just a number.
  const SentField order[] = {{{"text", "", "code"}, "493817", false}};
  ASSERT_EQ(memory.remember_send(site, order, Clock::now()), FormMemory::Send::remembered);
  EXPECT_EQ(memory.suggestions(site, "code", ""), (Strings{"493817"}));
}

TEST_F(FormMemoryTest, ASiteSendingTooOftenIsNotRememberedAndOthersStillAre) {
  auto memory = FormMemory::open(file(), {.sends_per_minute = 3});
  const auto start = Clock::now();
  const auto send = [&](std::string_view on, std::string_view value, Clock::duration after) {
    const SentField fields[] = {{{"text", "", "q"}, value, false}};
    return memory.remember_send(on, fields, start + after);
  };
  using std::chrono::seconds;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(send(site, "v" + std::to_string(i), seconds(i)), FormMemory::Send::remembered);
  }
  EXPECT_EQ(send(site, "flood", seconds(10)), FormMemory::Send::too_often);
  EXPECT_EQ(send("https://else.example.com", "other", seconds(10)), FormMemory::Send::remembered);
  // A minute after the first send there is room for one more.
  EXPECT_EQ(send(site, "later", seconds(60)), FormMemory::Send::remembered);
  EXPECT_EQ(send(site, "flood", seconds(60)), FormMemory::Send::too_often);
  EXPECT_EQ(memory.suggestions(site, "q", "f"), Strings{});
  EXPECT_EQ(memory.suggestions(site, "q", "l"), (Strings{"later"}));
}

TEST_F(FormMemoryTest, ASiteNeverEvictsAnotherSitesEntries) {
  auto memory = FormMemory::open(file(), {.entries = 6, .entries_per_site = 4});
  const std::string other = "https://else.example.com";
  ASSERT_TRUE(memory.remember(other, "q", "kept-1"));
  ASSERT_TRUE(memory.remember(other, "q", "kept-2"));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(memory.remember(site, "f" + std::to_string(i), "junk"));
  }
  // The flooding site keeps its latest four; the other site lost nothing.
  EXPECT_EQ(memory.suggestions(other, "q", ""), (Strings{"kept-2", "kept-1"}));
  EXPECT_EQ(memory.entries().size(), 6u);
  EXPECT_EQ(memory.suggestions(site, "f19", ""), (Strings{"junk"}));
  EXPECT_TRUE(memory.suggestions(site, "f15", "").empty());

  // A full store refuses a third site's entry rather than take one of theirs.
  ASSERT_TRUE(memory.remember("https://third.example.com", "q", "new"));
  EXPECT_TRUE(memory.suggestions("https://third.example.com", "q", "").empty());
  EXPECT_EQ(memory.entries().size(), 6u);
}

TEST_F(FormMemoryTest, TwoStoresOnOneFileKeepEachOthersChanges) {
  auto first = FormMemory::open(file());
  auto second = FormMemory::open(file());
  ASSERT_TRUE(first.remember(site, "city", "Porto"));
  ASSERT_TRUE(second.remember(site, "city", "Quito"));
  ASSERT_TRUE(first.remember(site, "city", "Quito"));  // counts the other's use too
  EXPECT_EQ(FormMemory::open(file()).suggestions(site, "city", ""),
            (Strings{"Quito", "Porto"}));
  // A value one forgets stays forgotten when the other saves next.
  ASSERT_TRUE(second.forget(site, "city", "Porto"));
  ASSERT_TRUE(first.remember(site, "city", "Lima"));
  EXPECT_EQ(FormMemory::open(file()).suggestions(site, "city", ""), (Strings{"Quito", "Lima"}));
  EXPECT_EQ(first.suggestions(site, "city", ""), (Strings{"Quito", "Lima"}));
}

}  // namespace
}  // namespace tessaly::host
