#include "app/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/app/temp_workspace.h"

namespace app {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LocalWorkspaceRootTest, HomeFolderUnlessLyrdexRootNamesAnother) {
  struct Case {
    const char* name;
    const char* home;
    const char* lyrdex_root;
    std::string expected;
  };
  // A relative root is a folder below the current one, and the root is
  // always absolute: the table component would resolve a relative folder
  // against the program's folder instead.
  const std::string current = std::filesystem::current_path().string() + "/";
  const Case kCases[] = {
      {"home", "/home/ann", nullptr, "/home/ann/lyrdex/"},
      {"home with slash", "/home/ann/", nullptr, "/home/ann/lyrdex/"},
      {"empty root is unset", "/home/ann", "", "/home/ann/lyrdex/"},
      {"root", "/home/ann", "/srv/songs", "/srv/songs/"},
      {"root with slash", "/home/ann", "/srv/songs/", "/srv/songs/"},
      {"relative root", "/home/ann", "songs", current + "songs/"},
      {"relative root below", "/home/ann", "data/songs/", current + "data/songs/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv home("HOME", c.home);
    ScopedEnv root("LYRDEX_ROOT", c.lyrdex_root);
    EXPECT_EQ(LocalWorkspaceRoot(), c.expected);
  }
}

TEST(LocalPathTest, MapsWorkspacePathsAndFindsNamesWithoutRegardToCase) {
  TempWorkspace ws;
  ws.MakeFolder("Database/sub");
  ws.WriteFile("Database/songs.dbf");
  ws.MakeFolder("data");
  ws.MakeFolder("DATA");
  const std::string& r = ws.root();
  struct Case {
    const char* path;
    std::string expected;
  };
  const Case kCases[] = {
      // The folder on disk is "Database", whichever way the path writes it.
      {"C:\\lyrdex\\Database\\", r + "Database/"},
      {"C:\\lyrdex\\database\\", r + "Database/"},
      {"c:\\LYRDEX\\DATABASE\\SONGS.DBF", r + "Database/songs.dbf"},
      {"C:\\lyrdex\\database\\SUB\\new.txt", r + "Database/sub/new.txt"},
      // Names that match nothing stay as written.
      {"C:\\lyrdex\\database\\songs.dbt", r + "Database/songs.dbt"},
      {"C:\\lyrdex\\notConverted\\", r + "notConverted/"},
      // The exact name wins; otherwise the first candidate in byte order.
      {"C:\\lyrdex\\data\\", r + "data/"},
      {"C:\\lyrdex\\DATA\\", r + "DATA/"},
      {"C:\\lyrdex\\Data\\", r + "DATA/"},
      // The root itself, forward slashes, doubled separators.
      {"C:\\lyrdex\\", r},
      {"C:\\lyrdex", r},
      {"C:/lyrdex/Database/songs.dbf", r + "Database/songs.dbf"},
      {"C:\\lyrdex\\\\database\\\\", r + "Database/"},
      // Not below the root: unchanged.
      {"C:\\lyrdexes\\database\\", "C:\\lyrdexes\\database\\"},
      {"D:\\lyrdex\\database\\", "D:\\lyrdex\\database\\"},
      {"/srv/songs/songs.dbf", "/srv/songs/songs.dbf"},
      {"songs.dbf", "songs.dbf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LocalPath(c.path), c.expected);
  }
}

}  // namespace
}  // namespace app
