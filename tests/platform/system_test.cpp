/*
 * Tests the system helpers: ComputerName, Now against the C clock, ExecutableFolder, and
 * ExpandFileName. ExpandFileName makes a path absolute against the current folder by text alone.
 * Its fixture works inside a fresh temporary folder and restores the previous working folder
 * afterwards.
 */
#include "platform/system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace platform {
namespace {

TEST(SystemTest, ComputerNameLooksLikeTheDesktopOnes) {
  std::string name = ComputerName();
  EXPECT_LE(name.size(), 15u);
  for (char c : name) {
    EXPECT_NE(c, '.');
    EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
  }
}

TEST(SystemTest, NowIsTheLocalClock) {
  time_t before = time(nullptr);
  LocalDateTime now = Now();
  time_t after = time(nullptr);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
  // Now is turned back into a time_t with mktime, and tm_isdst = -1 lets mktime decide whether
  // daylight saving applies. Milliseconds are dropped, so the result must land between the two
  // whole-second readings.
  struct tm tm = {};
  tm.tm_year = now.year - 1900;
  tm.tm_mon = now.month - 1;
  tm.tm_mday = now.day;
  tm.tm_hour = now.hour;
  tm.tm_min = now.minute;
  tm.tm_sec = now.second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
}

TEST(SystemTest, ExecutableFolderHoldsThisProgram) {
  std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  // The trailing slash lets the program's name be appended directly. program_invocation_short_name
  // is the GNU C library's name of the running program, without its folder.
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(FileExists(folder + program_invocation_short_name));
}

class ExpandFileNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivo-cwd-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    created_ = pattern;
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(created_);
    cwd_ = std::filesystem::current_path().string();  // with links resolved
    parent_ = std::filesystem::path(cwd_).parent_path().string();
  }
  void TearDown() override {
    // The old working folder is restored first, so the folder being removed is no longer the
    // current one.
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(created_);
  }
  std::filesystem::path saved_;
  std::string created_;
  std::string cwd_;
  std::string parent_;
};

TEST_F(ExpandFileNameTest, ResolvesByText) {
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  } cases[] = {
      {"absolute", "/a/b.dbf", "/a/b.dbf"},
      {"relative", "a/b.dbf", cwd_ + "/a/b.dbf"},
      {"need not exist", "no/such/file.dbf", cwd_ + "/no/such/file.dbf"},
      {"dot", "/a/./b", "/a/b"},
      {"dot-dot", "/a/b/../c", "/a/c"},
      {"dot-dot at the root stays there", "/../../a", "/a"},
      {"relative dot-dot", "../x", parent_ + "/x"},
      {"backslashes", "a\\b\\..\\c.dbf", cwd_ + "/a/c.dbf"},
      {"repeated separators", "/a//b///c", "/a/b/c"},
      {"names with dots kept", "/a/..b/.c/d.", "/a/..b/.c/d."},
      {"trailing separator kept", "a/b/", cwd_ + "/a/b/"},
      {"trailing backslash kept", "a\\", cwd_ + "/a/"},
      {"trailing dot-dot", "a/b/..", cwd_ + "/a"},
      {"current folder", ".", cwd_},
      {"current folder with separator", "./", cwd_ + "/"},
      {"root", "/", "/"},
      {"empty", "", ""},
  };
  // None of these paths need exist. ".." removes the name before it and is dropped at the root.
  // Backslashes count as separators, runs of separators collapse, a trailing separator is kept,
  // and an empty path stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandFileName(c.path), c.want);
  }
}

}  // namespace
}  // namespace platform
