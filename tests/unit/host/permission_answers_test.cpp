#include "host/permission_answers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* site = "https://app.example.com";

class PermissionAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("permission-answers-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  [[nodiscard]] fs::path file() const { return folder_ / "permissions.json"; }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  fs::path folder_;
};

TEST_F(PermissionAnswersTest, AnswersAreKeptPerSiteAcrossRunsAndCanBeTakenBack) {
  {
    auto answers = PermissionAnswers::open(file());
    EXPECT_EQ(answers.answer(site, Permission::notifications), std::nullopt);
    ASSERT_TRUE(answers.remember(site, Permission::notifications, true));
    ASSERT_TRUE(answers.remember(site, Permission::location, false));
    ASSERT_TRUE(answers.remember(site, Permission::location, true));  // the later answer
    ASSERT_TRUE(answers.remember("http://app.example.com", Permission::camera, true));
  }
  struct stat status{};
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  auto answers = PermissionAnswers::open(file());
  EXPECT_EQ(answers.answer(site, Permission::notifications), true);
  EXPECT_EQ(answers.answer(site, Permission::location), true);
  EXPECT_EQ(answers.answer("https://other.example.com", Permission::notifications), std::nullopt);
  EXPECT_EQ(answers.answers().size(), 2u);  // a plain http site is never kept
  ASSERT_TRUE(answers.forget(site, Permission::location));
  EXPECT_EQ(PermissionAnswers::open(file()).answer(site, Permission::location), std::nullopt);
}

TEST_F(PermissionAnswersTest, TwoProgramsOnOneProfileKeepEachOthersAnswers) {
  auto first = PermissionAnswers::open(file());
  auto second = PermissionAnswers::open(file());
  ASSERT_TRUE(first.remember(site, Permission::notifications, true));
  ASSERT_TRUE(second.remember(site, Permission::camera, false));
  auto reopened = PermissionAnswers::open(file());
  EXPECT_EQ(reopened.answer(site, Permission::notifications), true);
  EXPECT_EQ(reopened.answer(site, Permission::camera), false);
}

TEST_F(PermissionAnswersTest, ADamagedFileIsRefusedOnceAndReplaced) {
  const std::string cases[] = {
      "",
      "{\"version\":1,\"answers\":[",
      R"({"version":2,"answers":[]})",
      R"({"version":1,"answers":[{"site":"https://a.example","permission":"telepathy","allowed":true}]})",
      R"({"version":1,"answers":[{"site":"http://a.example","permission":"camera","allowed":true}]})",
      R"({"version":1,"answers":[{"site":"https://a.example","permission":"camera","allowed":1}]})",
  };
  for (const auto& text : cases) {
    write(text);
    std::string problem;
    auto answers = PermissionAnswers::open(file(), &problem);
    EXPECT_NE(problem, "") << text;
    EXPECT_TRUE(answers.answers().empty()) << text;
    std::string again;
    EXPECT_TRUE(PermissionAnswers::open(file(), &again).answers().empty());
    EXPECT_EQ(again, "") << text;  // replaced: the warning comes once
  }
}

}  // namespace
}  // namespace tessaly::host
