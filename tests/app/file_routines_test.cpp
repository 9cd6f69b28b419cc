/*
 * Tests three app routines. MatchesMask compares a name against a mask with '*' and '?' wildcards,
 * ignoring case. ListMatchingFiles replaces a list with the full paths of the folder's direct
 * entries whose names fit a mask. CopyFileContents overwrites a target with a source's bytes. Each
 * test builds its files in a TempWorkspace, and most loop over a table of cases under SCOPED_TRACE
 * so that a failure names its case. The copy tests also use a sole-use open to check that no
 * handle is left behind, and that a failure names the file and leaves the target untouched.
 */
#include "app/file_routines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "platform/file.h"
#include "tests/app/temp_workspace.h"

namespace {

using platform::File;
using platform::FileAccess;
using platform::FileShare;

// The cases fix the rules: case is ignored, '*' may match nothing, '?' needs exactly one
// character, and the mask must cover the whole name, so "a.txt.bak" fails "*.txt".
TEST(MatchesMaskTest, Wildcards) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  // The "abcabd" case needs backtracking: trying "abd" at position 0 fails at 'c', so the star
  // must grow to cover "abc" before "abd" matches the rest.
  const Case kCases[] = {
      {"a.txt", "*.txt", true},
      {"SONG.TXT", "*.txt", true},
      {"Song.Txt", "*.TXT", true},
      {".txt", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"a.tx", "*.txt", false},
      {"txt", "*.txt", false},
      {"atxt", "*.txt", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"\xC3\xA4" "c", "?c", true},  // '?' takes a whole UTF-8 character
      {"\xC3\xA4" "c", "??c", false},
      {"", "*", true},
      {"", "?", false},
      {"anything", "*", true},
      {"ab", "a**b", true},
      {"abcabd", "*abd", true},  // the first "ab" is a false start
      {"abcabc", "*abd", false},
      {"a.b.txt", "*.*.txt", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(app::MatchesMask(c.name, c.mask), c.matches);
  }
}

// The fixture gives each test its own workspace. Names strips the folder prefix so that cases
// compare bare entry names.
class ListMatchingFilesTest : public ::testing::Test {
 protected:
  // The names of `list`'s entries below `folder`, sorted: the lister
  // keeps the file system's order, which tests cannot predict.
  static std::vector<std::string> Names(const std::vector<std::string>& list,
                                        const std::string& folder) {
    std::vector<std::string> names;
    for (const std::string& entry : list) {
      // Each entry must start with the folder exactly as passed. For example, ".../capitals/B.TXT"
      // under folder ".../capitals/" yields "B.TXT".
      EXPECT_EQ(entry.compare(0, folder.size(), folder), 0) << entry;
      names.push_back(entry.substr(folder.size()));
    }
    // std::sort orders by byte value, so "B.TXT" comes before "a.txt", as the "capitals" case
    // expects.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempWorkspace ws_;
};

TEST_F(ListMatchingFilesTest, ListsEveryKindOfMatchingEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  };
  // Folders whose names fit the mask are listed like files, hidden names are kept, and nothing
  // inside a sub-folder appears.
  const Case kCases[] = {
      {"empty folder", {}, {}, {}},
      {"only other names", {"notes.doc", "a.txt.bak", "txt"}, {}, {}},
      {"capitals", {"a.txt", "B.TXT", "c.Txt"}, {}, {"B.TXT", "a.txt", "c.Txt"}},
      {"sub-folder named like a text file",
       {"a.txt"},
       {"old.txt", "plain"},
       {"a.txt", "old.txt"}},
      {"hidden file", {".hidden.txt", "shown.txt"}, {}, {".hidden.txt", "shown.txt"}},
      {"files inside sub-folders are not entries", {"sub/inner.txt"}, {"sub"}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The folder is passed with its trailing slash, and Names strips exactly this prefix.
    std::string folder = ws_.Path(std::string(c.name) + "/");
    ws_.MakeFolder(c.name);
    for (const std::string& f : c.files) ws_.WriteFile(std::string(c.name) + "/" + f, "text");
    for (const std::string& d : c.folders) ws_.MakeFolder(std::string(c.name) + "/" + d);

    // The list is pre-filled with a stale entry, so each case also proves the call clears the list
    // rather than appending to it.
    std::vector<std::string> list = {"left over from before"};
    ListMatchingFiles(list, folder, "*.txt");
    EXPECT_EQ(Names(list, folder), c.expected);
  }
}

TEST_F(ListMatchingFilesTest, ReadOnlyFileIsListed) {
  std::string path = ws_.WriteFile("in/locked.txt", "text");
  // Mode 0444 makes the file read-only, so listing must not need write access. The ASSERT stops
  // the test if chmod fails, since the check would then prove nothing.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  std::vector<std::string> list;
  ListMatchingFiles(list, ws_.Path("in/"), "*.txt");
  EXPECT_EQ(list, std::vector<std::string>{path});
}

// A missing folder is not an error: the list is emptied and no exception escapes.
TEST_F(ListMatchingFilesTest, MissingFolderGivesEmptyList) {
  std::vector<std::string> list = {"left over from before"};
  ListMatchingFiles(list, ws_.Path("no such folder/"), "*.txt");
  EXPECT_TRUE(list.empty());
}

TEST_F(ListMatchingFilesTest, SameListTwiceInARow) {
  ws_.WriteFile("in/a.txt");
  ws_.WriteFile("in/b.txt");
  std::vector<std::string> first, second;
  ListMatchingFiles(first, ws_.Path("in/"), "*.txt");
  // second starts as a copy of first, so the call runs on a list already holding the same paths.
  // Equal results show that entries are not doubled.
  second = first;
  ListMatchingFiles(second, ws_.Path("in/"), "*.txt");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second, first);
}

class CopyFileContentsTest : public ::testing::Test {
 protected:
  // True when nobody holds the file any more: a sole-use open succeeds.
  static bool Closed(const std::string& path) {
    try {
      // A kDenyAll open throws FileOpenError while any other handle holds the file. The returned
      // handle is a temporary destroyed at the end of this statement.
      File::Open(path, FileAccess::kRead, FileShare::kDenyAll);
      return true;
    } catch (const platform::FileOpenError&) {
      return false;
    }
  }

  TempWorkspace ws_;
};

TEST_F(CopyFileContentsTest, TargetGetsExactlyTheSourceBytes) {
  std::string pattern;
  // Builds 200 KiB plus 7 bytes whose values vary with position, starting with a zero byte. The
  // copy therefore spans several chunks and ends on a short one.
  for (int i = 0; i < 200 * 1024 + 7; ++i) pattern += static_cast<char>((i * 7 + i / 251) & 0xFF);
  struct Case {
    const char* name;
    std::string source;
    const char* old_target;  // null: no target yet
  };
  const Case kCases[] = {
      {"new target", "lyrics", nullptr},
      {"shorter source leaves no tail", "abc", "0123456789"},
      {"longer source", "0123456789", "abc"},
      {"empty source", "", "old content"},
      {"several chunks, binary", pattern, "old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string source = ws_.WriteFile(std::string(c.name) + ".src", c.source);
    std::string target = ws_.Path(std::string(c.name) + ".dst");
    // When old_target is set, a longer file already exists. In the "shorter source" case, a copy
    // that skipped truncation would leave "abc3456789".
    if (c.old_target != nullptr) ws_.WriteFile(std::string(c.name) + ".dst", c.old_target);

    CopyFileContents(source, target);
    // Using EXPECT_TRUE with == reports only the expression on failure, not the two large strings.
    EXPECT_TRUE(TempWorkspace::ReadPath(target) == c.source);
    EXPECT_TRUE(TempWorkspace::ReadPath(source) == c.source);
    // Both files must be free again after the copy, whether the copy succeeds or fails.
    EXPECT_TRUE(Closed(source));
    EXPECT_TRUE(Closed(target));
  }
}

TEST_F(CopyFileContentsTest, FailuresNameTheFileAndLeaveTheTargetAlone) {
  // Holder says which file, if any, a second handle keeps open during the copy.
  enum Holder { kNobody, kSourceHeld, kTargetHeld };
  struct Case {
    const char* name;
    bool source_exists;
    bool target_folder_exists;
    Holder holder;  // another handle, opened as the table opens its file
    bool blames_source;
    bool sharing;
    const char* reason;  // after the file name
  };
  // A missing source or missing target folder gives FileOpenError, and a held file gives
  // FileSharingError. The message starts "Cannot open file" for the source and "Cannot create
  // file" for the target.
  const Case kCases[] = {
      {"missing source", false, true, kNobody, true, false, "the file does not exist"},
      {"source open elsewhere", true, true, kSourceHeld, true, true,
       "the file is in use by another process"},
      {"target folder missing", true, false, kNobody, false, false, "the folder does not exist"},
      {"target open elsewhere", true, true, kTargetHeld, false, true,
       "the file is in use by another process"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string dir = std::string(c.name) + "/";
    std::string source = ws_.Path(dir + "songs.dbf");
    if (c.source_exists) ws_.WriteFile(dir + "songs.dbf", "new content");
    std::string target_dir = dir + (c.target_folder_exists ? "out/" : "missing/");
    std::string target = ws_.Path(target_dir + "songs.dbf");
    if (c.target_folder_exists) ws_.WriteFile(target_dir + "songs.dbf", "old content, longer");

    std::unique_ptr<File> held;
    if (c.holder != kNobody) {
      // The holder opens read-write with kDenyNone, and the copy's own open is expected to fail
      // with a sharing error.
      held = File::Open(c.holder == kSourceHeld ? source : target, FileAccess::kReadWrite,
                        FileShare::kDenyNone);
    }
    // For "missing source" this is "Cannot open file <workspace>/missing source/songs.dbf: the
    // file does not exist".
    std::string expected =
        (c.blames_source ? "Cannot open file " + source : "Cannot create file " + target) + ": " +
        c.reason;
    try {
      CopyFileContents(source, target);
      // This runs only if no exception was thrown. An exception of any other type escapes and
      // fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const platform::FileSharingError& e) {
      EXPECT_TRUE(c.sharing) << e.what();
      EXPECT_EQ(e.Message(), expected);
    } catch (const platform::FileOpenError& e) {
      EXPECT_FALSE(c.sharing) << e.what();
      EXPECT_EQ(e.Message(), expected);
    }
    // The held handle is released first, or Closed would see this test's own handle.
    held.reset();

    // After a failure, the old target keeps its content and length, so it was not truncated. With
    // no target folder, none is created.
    if (c.target_folder_exists) {
      EXPECT_EQ(TempWorkspace::ReadPath(target), "old content, longer");
      EXPECT_TRUE(Closed(target));
    } else {
      EXPECT_FALSE(std::filesystem::exists(ws_.Path(target_dir)));
    }
    if (c.source_exists) {
      EXPECT_TRUE(Closed(source));
    }
  }
}

// A link at the target is replaced by the copy: the file it points at (in
// or outside the workspace, or nowhere) is never written. A link at the
// source is read through.
TEST_F(CopyFileContentsTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* link_to;  // relative to the case's folder
  };
  // The link points to an ordinary file, a path that does not exist, the source itself, or a
  // folder.
  const Case kCases[] = {
      {"link to another file", "outside.dbf"},
      {"dangling link", "nowhere.dbf"},
      {"link to the source", "songs.dbf"},
      {"link to a folder", "folder"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = std::string(c.name) + "/";
    const std::string source = ws_.WriteFile(dir + "songs.dbf", "new content");
    ws_.WriteFile(dir + "outside.dbf", "keep");
    ws_.MakeFolder(dir + "folder");
    const std::string target = ws_.Path(dir + "copy.dbf");
    fs::create_symlink(ws_.Path(dir + c.link_to), target);

    CopyFileContents(source, target);
    // The target must now be a plain file holding the source bytes, and each of the link's
    // possible destinations below stays as it was.
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(TempWorkspace::ReadPath(target), "new content");
    EXPECT_EQ(TempWorkspace::ReadPath(source), "new content");
    EXPECT_EQ(ws_.ReadFile(dir + "outside.dbf"), "keep");
    // Following the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(ws_.Path(dir + "nowhere.dbf")));
    // A write through a link to the folder would have added an entry inside it.
    EXPECT_TRUE(fs::is_empty(ws_.Path(dir + "folder")));
  }

  // Here the source is a link: the copy reads the linked file's bytes and leaves the link itself
  // in place.
  const std::string real = ws_.WriteFile("linked source/real.dbf", "through the link");
  const std::string link = ws_.Path("linked source/songs.dbf");
  fs::create_symlink(real, link);
  CopyFileContents(link, ws_.Path("linked source/copy.dbf"));
  EXPECT_EQ(ws_.ReadFile("linked source/copy.dbf"), "through the link");
  EXPECT_TRUE(fs::is_symlink(link));
}

// Source and target are the same path. The test expects a FileSharingError, and "records" must
// survive, so nothing may be truncated before the failure.
TEST_F(CopyFileContentsTest, CopyOntoItselfFailsWithoutEmptyingTheFile) {
  std::string path = ws_.WriteFile("songs.dbf", "records");
  EXPECT_THROW(CopyFileContents(path, path), platform::FileSharingError);
  EXPECT_EQ(TempWorkspace::ReadPath(path), "records");
}

}  // namespace
