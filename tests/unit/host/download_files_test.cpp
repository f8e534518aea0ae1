#include "host/download_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFileName, KeepsOnlyASafeVisibleName) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report.pdf"},
      {"Quarterly report (final).xlsx", "Quarterly report (final).xlsx"},
      {"Ünïcødé ✉.txt", "Ünïcødé ✉.txt"},
      // Paths and traversal: only the last component.
      {"../../.bashrc", "_bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "download"},
      {"", "download"},
      {"   ", "download"},
      // Control characters go, trailing dots and spaces too.
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"notes.txt. . ", "notes.txt"},
  };
  for (const auto& [suggested, expected] : cases) {
    SCOPED_TRACE(suggested);
    EXPECT_EQ(download_file_name(suggested), expected);
  }
}

TEST(DownloadFileName, ShortensLongNamesKeepingTheExtensionAndWholeCharacters) {
  std::string long_stem;
  for (int i = 0; i < 100; ++i) long_stem += "é";  // two bytes each
  const std::string name = download_file_name(long_stem + ".pdf", 51);
  EXPECT_EQ(name, long_stem.substr(0, 46) + ".pdf");
  EXPECT_LE(name.size(), 51U);
}

TEST(NumberedFileName, NumbersBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_file_name("backup.tar.gz", 2), "backup (2).tar.gz");
  EXPECT_EQ(numbered_file_name("my.notes.txt", 3), "my.notes (3).txt");
  EXPECT_EQ(numbered_file_name("README", 12), "README (12)");
  EXPECT_EQ(numbered_file_name("_bashrc", 1), "_bashrc (1)");
}

class ReserveDownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("download-files-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name) << content;
  }
  std::string read(const std::string& name) {
    std::ostringstream text;
    text << std::ifstream(folder_ / name).rdbuf();
    return text.str();
  }
  fs::path folder_;
};

TEST_F(ReserveDownloadFile, TakesTheNameWhenFreeAndClaimsIt) {
  auto reserved = reserve_download_file(folder_, "report.pdf", ".part");
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  EXPECT_EQ(*reserved, folder_ / "report.pdf");
  EXPECT_TRUE(fs::is_regular_file(*reserved));
  EXPECT_EQ(fs::file_size(*reserved), 0U);
  // A second download of the same name, before the first has written anything.
  EXPECT_EQ(reserve_download_file(folder_, "report.pdf", ".part"), folder_ / "report (1).pdf");
}

TEST_F(ReserveDownloadFile, NeverTouchesWhatTheUserAlreadyHas) {
  write("report.pdf", "mine");
  write("report (1).pdf.part", "someone's partial file");
  fs::create_symlink(folder_ / "nowhere", folder_ / "report (2).pdf");  // dangling
  fs::create_directory(folder_ / "report (3).pdf");

  auto reserved = reserve_download_file(folder_, "report.pdf", ".part");
  ASSERT_TRUE(reserved.has_value()) << reserved.error();
  EXPECT_EQ(*reserved, folder_ / "report (4).pdf");
  EXPECT_EQ(read("report.pdf"), "mine");
  EXPECT_EQ(read("report (1).pdf.part"), "someone's partial file");
  EXPECT_FALSE(fs::exists(folder_ / "report (1).pdf"));
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
}

TEST_F(ReserveDownloadFile, ReportsAFolderItCannotWriteTo) {
  auto reserved = reserve_download_file(folder_ / "missing", "report.pdf", ".part");
  ASSERT_FALSE(reserved.has_value());
  EXPECT_NE(reserved.error().find("No such file or directory"), std::string::npos)
      << reserved.error();
}

// A download that ends unfinished (cancelled, failed, its window closed) clears its partial
// file and its own empty reservation, but never a finished file: the engine moves the data
// into place before it reports the end, so a close in between must not delete it.
TEST_F(ReserveDownloadFile, DiscardingAnUnfinishedDownloadKeepsFinishedData) {
  struct Case {
    const char* name;
    std::string destination;  // what is at the destination when the download is discarded
    bool reserved;
    bool destination_stays;
  };
  const Case cases[] = {
      {"reservation untouched", "", true, false},
      {"data moved into place", "all of it", true, true},
      {"the user's file it was to replace", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("report.pdf", c.destination);
    write("report.pdf.part", "partial");
    discard_unfinished_download(folder_ / "report.pdf", ".part", c.reserved);
    EXPECT_FALSE(fs::exists(folder_ / "report.pdf.part"));
    EXPECT_EQ(fs::exists(folder_ / "report.pdf"), c.destination_stays);
    if (c.destination_stays) {
      EXPECT_EQ(read("report.pdf"), c.destination);
    }
  }
}

TEST(RunnableFileType, NamesWhatOpeningWouldRun) {
  struct Case {
    const char* name;
    const char* content_type;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"setup.exe", "", "a Windows program"},
      {"SETUP.EXE", "", "a Windows program"},
      {"tool.msi", "", "a Windows installer"},
      {"Start Mail.desktop", "", "a desktop launcher"},
      {"install.sh", "", "a shell script"},
      {"Editor-1.2-x86_64.AppImage", "", "an AppImage program"},
      {"installer.run", "", "an installer program"},
      // Without a telling name, the type read from the data decides.
      {"update", "application/x-executable", "a program"},
      {"update", "application/x-shellscript", "a shell script"},
      {"report.pdf", "application/x-desktop", "a desktop launcher"},
      // What opens in an application stays a thing to open.
      {"report.pdf", "application/pdf", std::nullopt},
      {"photo.jpg", "image/jpeg", std::nullopt},
      {"notes.txt", "text/plain", std::nullopt},
      {"archive.tar.gz", "application/gzip", std::nullopt},
      {"sh", "", std::nullopt},  // a name that only is an extension's letters
      {".exe", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runnable_file_type(c.name, c.content_type), c.type);
  }
}

}  // namespace
}  // namespace tessaly::host
