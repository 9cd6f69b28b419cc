// `dbftool append` with the disk filling up at every point of an append
// with memos (a file-size limit stands in for the full disk): the records it
// reports appended read back whole, from the table and the memo file, and
// nothing else is there: no partial record, no count past the records, no
// memo past the next-free pointer. Once there is room again the rest goes
// in, and the table reads as if the limit had never been.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/globals.h"
#include "platform/codepage.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/stored_table.h"
#include "tests/support/temp_dir.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;

// Memo lengths around the 512-byte blocks (a dBase IV memo takes 8 bytes
// more), and none at all; song k has the k-th, taken round.
constexpr size_t kLyricsLengths[] = {0, 1, 300, 504, 505, 1500, 2000, 10, 800, 0, 3000, 5};
constexpr int kSongs = static_cast<int>(std::size(kLyricsLengths));
// Record layout: status, TITLE C(200), WRITER C(200), NOTE C(200), LYRICS
// M(10), QTY N(5). Records are long, so that the table's and the memo
// file's sizes take turns being the one the limit stops.
constexpr size_t kTitleAt = 1, kTitleSize = 200, kLyricsAt = 601, kLyricsSize = 10;

std::string Title(int song) { return "Song " + std::to_string(song); }

std::string Lyrics(int song) {
  std::string text;
  for (size_t k = 0; k < kLyricsLengths[song % kSongs]; ++k) {
    text += k % 40 == 39 ? '\n' : static_cast<char>('a' + (k + static_cast<size_t>(song)) % 26);
  }
  return text;
}

std::string Line(int song) {
  std::string lyrics;
  for (char c : Lyrics(song)) lyrics += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "{\"TITLE\":\"" + Title(song) + "\",\"WRITER\":\"" + std::string(150, 'w') +
         "\",\"NOTE\":\"" + std::string(150, 'n') + "\",\"LYRICS\":\"" + lyrics +
         "\",\"QTY\":" + std::to_string(song) + "}\n";
}

std::string Lines(int from, int to) {
  std::string text;
  for (int song = from; song < to; ++song) text += Line(song);
  return text;
}

class AppendDiskFullTest : public EngineTest {
 protected:

  void CreateEmpty(const std::string& name) {
    std::ostringstream out;
    RunCreate(PathOf(name + ".dbf"), 4,
              {"TITLE:C:200", "WRITER:C:200", "NOTE:C:200", "LYRICS:M", "QTY:N:5"}, 0, false, out);
  }

  // `dbftool append` of songs [0, songs) to table `name` in a child process
  // whose files may not grow past `limit` bytes; the error it raised, or "".
  std::string AppendWithin(int64_t limit, const std::string& name, int songs) {
    ChildProcess child([&](ChildProcess::Channel& ch) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
      std::string message;
      try {
        std::istringstream in(Lines(0, songs));
        std::ostringstream out;
        RunAppend(PathOf(name + ".dbf"), in, out);
      } catch (const std::exception& e) {
        message = e.what();
      }
      for (char c : message) ch.Send(c);
      ch.Send('\0');
      return 0;
    });
    std::string message;
    for (char c = child.Receive(); c != '\0'; c = child.Receive()) message += c;
    EXPECT_EQ(child.Wait(), 0);
    return message;
  }

  StoredTable Stored(const std::string& name) {
    return ReadStoredTable(PathOf(name + ".dbf"), PathOf(name + ".dbt"));
  }

  // Checks that the table holds songs [0, count) and nothing else: the
  // header counts them, the file ends after them (and perhaps an
  // end-of-file byte), each reads whole with its memo, and the memo file
  // ends at its next-free pointer, past every memo.
  void ExpectSongs(const StoredTable& t, int count) {
    EXPECT_EQ(t.header_count, static_cast<uint32_t>(count));
    EXPECT_EQ(t.whole_records, count);
    EXPECT_TRUE(t.trailing_bytes == 0 || (t.trailing_bytes == 1 && t.dbf.back() == table_format::kEndOfFile))
        << t.trailing_bytes << " bytes after the last record";
    EXPECT_EQ(static_cast<int64_t>(t.dbt.size()), t.memo_next_free * t.memo_block_size);
    for (int song = 0; song < std::min(count, t.whole_records); ++song) {
      const std::string record = t.Record(song + 1);
      std::string title = record.substr(kTitleAt, kTitleSize);
      title.erase(title.find_last_not_of(' ') + 1);
      EXPECT_EQ(title, Title(song));
      const std::string pointer = record.substr(kLyricsAt, kLyricsSize);
      const size_t digit = pointer.find_first_not_of(' ');
      const int64_t block = digit == std::string::npos ? 0 : std::stoll(pointer.substr(digit));
      if (Lyrics(song).empty()) {
        EXPECT_EQ(block, 0) << "song " << song;
        continue;
      }
      EXPECT_LE(t.MemoEnd(block), t.memo_next_free * t.memo_block_size) << "song " << song;
      EXPECT_EQ(t.Memo(block), Lyrics(song)) << "song " << song;
    }
  }
};

TEST_F(AppendDiskFullTest, EveryRecordReportedAppendedIsWholeAndTheRestFollowsOnceThereIsRoom) {
  // The sizes both files pass through, appending one song at a time.
  CreateEmpty("sizes");
  std::vector<int64_t> table_after{SizeOf(PathOf("sizes.dbf"))};
  std::vector<int64_t> memo_after{SizeOf(PathOf("sizes.dbt"))};
  for (int song = 0; song < kSongs; ++song) {
    std::istringstream in(Line(song));
    std::ostringstream out;
    RunAppend(PathOf("sizes.dbf"), in, out);
    table_after.push_back(SizeOf(PathOf("sizes.dbf")));
    memo_after.push_back(SizeOf(PathOf("sizes.dbt")));
  }
  // Every limit that stops some write at its first byte, its last, in its
  // middle, or lets it just fit.
  std::set<int64_t> limits;
  for (const std::vector<int64_t>* sizes : {&table_after, &memo_after}) {
    for (size_t k = 1; k < sizes->size(); ++k) {
      const int64_t before = (*sizes)[k - 1], after = (*sizes)[k];
      for (int64_t limit : {before, before + 1, (before + after) / 2, after - 1, after}) {
        if (limit >= table_after[0]) limits.insert(limit);
      }
    }
  }
  ASSERT_GT(limits.size(), 80u);
  const StoredTable layout = Stored("sizes");

  CreateEmpty("empty");
  for (int64_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    // Song k fits when its memo does and its record does (an end-of-file
    // byte after it may be left out).
    int fit = 0;
    while (fit < kSongs && memo_after[fit + 1] <= limit &&
           layout.header_size + int64_t{fit + 1} * layout.record_size <= limit) {
      ++fit;
    }
    for (const char* ext : {".dbf", ".dbt"}) {
      fs::copy_file(PathOf(std::string("empty") + ext), PathOf(std::string("full") + ext),
                    fs::copy_options::overwrite_existing);
    }
    const std::string message = AppendWithin(limit, "full", kSongs);

    if (fit == kSongs) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message, "Error while writing occurred. (Disk full?) " + std::to_string(fit) +
                             " records were stored; line " + std::to_string(fit + 1) +
                             " and the lines after it were not");
    }
    ExpectSongs(Stored("full"), fit);

    // Room again: the rest goes in after them.
    std::istringstream in(Lines(fit, kSongs));
    std::ostringstream out;
    RunAppend(PathOf("full.dbf"), in, out);
    ExpectSongs(Stored("full"), kSongs);
    if (HasFailure()) break;
  }
}

// The same with a production index of two tags, one with 100-byte keys so
// that pages split and the index file grows too: the records reported
// appended have their keys, no key names a record that is not there, and
// the tree is whole, wherever the limit stops the run.
TEST_F(AppendDiskFullTest, AnIndexKeepsToTheRecordsStored) {
  // Enough songs for the table to outgrow the index file, whose size when
  // empty is the least limit.
  constexpr int kIndexed = 3 * kSongs;
  auto make = [&](const std::string& name) {
    CreateEmpty(name);
    std::ostringstream out;
    IndexRequest title, qty;
    title.tag = "TITLE";
    title.expression = "UPPER(SUBSTR(TITLE, 1, 100))";
    qty.tag = "QTY";
    qty.expression = "QTY";
    ASSERT_EQ(RunIndex(PathOf(name + ".dbf"), title, out), 0) << out.str();
    ASSERT_EQ(RunIndex(PathOf(name + ".dbf"), qty, out), 0) << out.str();
  };
  auto index_problems = [&](const std::string& name) {
    std::ostringstream out;
    return RunCheck(PathOf(name + ".dbf"), false, out) == 0 ? std::string() : out.str();
  };
  make("sizes");
  std::set<int64_t> sizes;
  for (int song = 0; song < kIndexed; ++song) {
    for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
      sizes.insert(SizeOf(PathOf(std::string("sizes") + ext)));
    }
    std::istringstream in(Line(song));
    std::ostringstream out;
    RunAppend(PathOf("sizes.dbf"), in, out);
  }
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) sizes.insert(SizeOf(PathOf(std::string("sizes") + ext)));
  ASSERT_EQ(index_problems("sizes"), "");
  // Every size a file passes through, a byte short of it, and one past; the
  // limit stands in for a full disk, so it leaves room for the files as
  // they are before the run (a full disk still lets them be rewritten).
  make("empty");
  std::set<int64_t> limits;
  int64_t smallest = 0;
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
    smallest = std::max(smallest, SizeOf(PathOf(std::string("empty") + ext)));
  }
  for (int64_t size : sizes) {
    for (int64_t limit : {size - 1, size, size + 1}) {
      if (limit >= smallest) limits.insert(limit);
    }
  }

  ASSERT_GT(limits.size(), 30u);
  for (int64_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
      fs::copy_file(PathOf(std::string("empty") + ext), PathOf(std::string("full") + ext),
                    fs::copy_options::overwrite_existing);
    }
    const std::string message = AppendWithin(limit, "full", kIndexed);
    int stored = kIndexed;
    const size_t at = message.find(" records were stored");
    if (!message.empty()) {
      ASSERT_NE(at, std::string::npos) << message;
      stored = std::stoi(message.substr(message.rfind(' ', at - 1) + 1));
    }
    ExpectSongs(Stored("full"), stored);
    EXPECT_EQ(index_problems("full"), "");

    std::istringstream in(Lines(stored, kIndexed));
    std::ostringstream out;
    RunAppend(PathOf("full.dbf"), in, out);
    ExpectSongs(Stored("full"), kIndexed);
    EXPECT_EQ(index_problems("full"), "");
    if (HasFailure()) break;
  }
}

}  // namespace
