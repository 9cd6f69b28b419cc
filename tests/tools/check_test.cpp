// dbftool check and check --repair on damaged images of tables the engine
// wrote: one thing damaged per case, the finding it must give, and what the
// repair makes of it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/globals.h"
#include "dbf/memo_format.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"
#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tests/support/raises.h"
#include "tests/support/temp_dir.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;
namespace mf = memo_format;
using namespace table_format;

// The table every case starts from: TITLE C(20), LYRICS M, three records
// with memos of 2, 1 and 3 blocks of 512 bytes (blocks 1-2, 3, 4-6; the memo
// file holds 7 blocks and its next free block is 7).
constexpr int kHeaderSize = kFixedPart + 2 * kDescriptorSize + 1;  // + the terminator
constexpr int kRecordSize = kStatusSize + 20 + 10;
constexpr int kMemoFieldOffset = kStatusSize + 20;
constexpr int kBlock = mf::kDefaultBlockSize;
// Where block `n` of the memo file begins, and the length in its memo header.
constexpr int64_t Block(int n) { return int64_t{n} * kBlock; }
constexpr int64_t MemoLength(int n) { return Block(n) + mf::kMemoLengthOffset; }

int RecordAt(int n) { return kHeaderSize + (n - 1) * kRecordSize; }

// The table and memo file a case damages.
struct Files {
  std::string dbf;
  std::string memo;
};

class CheckTest : public EngineTest {
 protected:

  // A table of `level` made and filled by the engine; its path.
  std::string MakeTable(int level, const std::string& memo_field = "LYRICS:M") {
    std::string path = PathOf("t.dbf");
    std::ostringstream out;
    RunCreate(path, level, {"TITLE:C:20", memo_field}, 0, false, out);
    std::istringstream in("{\"TITLE\":\"one\",\"LYRICS\":\"" + std::string(700, 'a') + "\"}\n" +
                          "{\"TITLE\":\"two\",\"LYRICS\":\"" + std::string(100, 'b') + "\"}\n" +
                          "{\"TITLE\":\"three\",\"LYRICS\":\"" + std::string(1200, 'c') +
                          "\"}\n");
    RunAppend(path, in, out);
    return path;
  }

  static void Patch(const std::string& path, int64_t at, const std::string& bytes) {
    PatchFile(path, static_cast<size_t>(at), bytes);
  }

  // The exit status and the report of `dbftool check [--repair]`.
  static int Check(const std::string& path, std::string* report, bool repair = false) {
    std::ostringstream out;
    int status = RunCheck(path, repair, out);
    *report = out.str();
    return status;
  }

  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.find(".bak-") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

TEST_F(CheckTest, TablesTheEngineWroteAreClean) {
  for (int level : {3, 4, 7, 25}) {
    SCOPED_TRACE(level);
    std::string path = MakeTable(level);
    std::string report;
    EXPECT_EQ(Check(path, &report), 0) << report;
    EXPECT_NE(report.find("the header counts 3 records"), std::string::npos) << report;
    EXPECT_NE(report.find("t.dbf: no problems"), std::string::npos) << report;
    fs::remove(path);
    fs::remove(PathOf(level == 25 ? "t.fpt" : "t.dbt"));
  }
}

// One damage of a dBase IV table per case: the finding, then what the
// repair fixes or leaves.
TEST_F(CheckTest, EachDamageGivesItsFindingAndTheRepairFixesWhatNeedsNoGuess) {
  const std::string dbt = "t.dbt";
  struct Case {
    const char* name;
    std::function<void(const Files&)> damage;
    const char* finding;  // a line of the report
    const char* left;     // what the repair leaves; nullptr: all fixed
  } cases[] = {
      {"count behind the file",
       [](const Files& f) { Patch(f.dbf, kRecordCountOffset, LE32(1)); },
       "  records 2-3 are whole but beyond the header's count of 1 [uncounted]", nullptr},
      {"next free block behind the uncounted records' memos only",
       [](const Files& f) {
         Patch(f.dbf, kRecordCountOffset, LE32(1));
         Patch(f.memo, mf::kNextFreeOffset, LE32(3));
       },
       "  t.dbt: next free block 3 lies behind block 3, in use by uncounted record 2 (LYRICS) "
       "[uncounted]",
       nullptr},
      {"count ahead of the file",
       [](const Files& f) { Patch(f.dbf, kRecordCountOffset, LE32(4)); },
       "  the header counts 4 records, the file holds 3: record 4 is missing [missing]",
       nullptr},
      {"partial record",
       [](const Files& f) { Patch(f.dbf, RecordAt(4), " half a record"); },
       "  record 4: 14 bytes after the last whole record, a record cut short (records are 31 "
       "bytes) [partial-record]",
       nullptr},
      {"next free block behind a memo",
       [](const Files& f) { Patch(f.memo, mf::kNextFreeOffset, LE32(3)); },
       "  t.dbt: next free block 3 lies behind block 3, in use by record 2 (LYRICS): the next "
       "memo would overwrite it [next-free]",
       nullptr},
      {"next free block in the memo file header",
       [](const Files& f) { Patch(f.memo, mf::kNextFreeOffset, LE32(0)); },
       "  t.dbt: next free block 0 lies in the file header (blocks 0-0): the next memo would "
       "overwrite it [next-free]",
       nullptr},
      {"memo pointer past the end",
       [](const Files& f) { Patch(f.dbf, RecordAt(2) + kMemoFieldOffset, "0000000009"); },
       "  record 2: memo LYRICS at block 9 lies past the end of t.dbt (7 blocks) [memo-past-end]",
       "  left: record 2: memo LYRICS at block 9 lies past the end of t.dbt (7 blocks) "
       "[memo-past-end]"},
      {"two records share a memo",
       [](const Files& f) { Patch(f.dbf, RecordAt(3) + kMemoFieldOffset, "0000000001"); },
       "  record 3: memo LYRICS at block 1 is also the memo of record 1 (LYRICS) [memo-overlap]",
       "  left: record 3: memo LYRICS at block 1 is also the memo of record 1 (LYRICS) "
       "[memo-overlap]"},
      {"a memo runs into the next",
       [](const Files& f) { Patch(f.memo, MemoLength(1), LE32(1100)); },
       "  record 2: memo LYRICS at block 3 overlaps the memo of record 1 (LYRICS) at blocks 1-3 "
       "[memo-overlap]",
       "[memo-overlap]"},
      {"pointer into the middle of a memo",
       [](const Files& f) { Patch(f.dbf, RecordAt(2) + kMemoFieldOffset, "0000000002"); },
       "  record 2: memo LYRICS at block 2: the block does not start with the memo mark FF FF "
       "08 00 [memo-damaged]",
       "[memo-damaged]"},
      {"memo longer than the file",
       [](const Files& f) { Patch(f.memo, MemoLength(4), LE32(100000)); },
       "  record 3: memo LYRICS at block 4: 100000 bytes long, but t.dbt ends 1536 bytes after "
       "its start [memo-damaged]",
       "[memo-damaged]"},
      {"memo pointer that is no number",
       [](const Files& f) { Patch(f.dbf, RecordAt(1) + kMemoFieldOffset, "00000x0001"); },
       "  record 1: memo LYRICS holds '00000x0001', no block number [memo-pointer]",
       "[memo-pointer]"},
      {"smaller blocks put memos in the header",
       [](const Files& f) { Patch(f.memo, mf::kDbaseBlockSizeOffset, std::string("\x80\x00", 2)); },
       "  record 1: memo LYRICS at block 1 lies in the header of t.dbt (blocks 0-3) "
       "[memo-in-header]",
       "[memo-in-header]"},
      {"status byte never written",
       [](const Files& f) { Patch(f.dbf, RecordAt(2), std::string(1, '\0')); },
       "  record 2: first byte 0x00 is neither ' ' nor '*': the record was never written "
       "[status-byte]",
       "[status-byte]"},
      {"memo file missing",
       [](const Files& f) { fs::remove(f.memo); },
       "  t.dbt is missing, and 3 memos refer to it (the first in record 1) [memo-file]",
       "[memo-file]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    std::string path = MakeTable(4);
    c.damage({path, PathOf(dbt)});
    std::string report;
    EXPECT_EQ(Check(path, &report), 1) << report;
    EXPECT_NE(report.find(std::string(c.finding) + "\n"), std::string::npos) << report;

    std::string repaired;
    EXPECT_EQ(Check(path, &repaired, /*repair=*/true), c.left == nullptr ? 0 : 1) << repaired;
    if (c.left != nullptr) {
      EXPECT_NE(repaired.find(c.left), std::string::npos) << repaired;
    } else {
      EXPECT_NE(repaired.find("t.dbf: no problems"), std::string::npos) << repaired;
      std::string after;
      EXPECT_EQ(Check(path, &after), 0) << after;
    }
    // The files as they were before the repair lie beside them, when it
    // changed anything (the table ends with its end-of-file byte as made).
    std::vector<std::string> backups = Backups();
    const bool memo_present = fs::exists(PathOf(dbt));
    const bool changed = repaired.find("nothing to repair") == std::string::npos;
    EXPECT_EQ(backups.size(), !changed ? 0u : memo_present ? 2u : 1u) << repaired;
    for (const std::string& backup : backups) {
      EXPECT_NE(repaired.find("copied aside: " + PathOf(backup)), std::string::npos) << repaired;
    }
  }
}

TEST_F(CheckTest, RepairSetsTheCountCutsThePartialRecordAndMovesTheNextFreeBlock) {
  // What a killed run leaves: the header counts 1 of 3 records, half a
  // fourth record follows, and the memo's next free block is still 1.
  std::string path = MakeTable(4);
  const std::string original_dbf = ReadFile(path);
  Patch(path, kRecordCountOffset, LE32(1));
  Patch(path, RecordAt(4), std::string(12, 'x'));
  Patch(PathOf("t.dbt"), mf::kNextFreeOffset, LE32(1));
  const std::string damaged_dbf = ReadFile(path);
  const std::string damaged_dbt = ReadFile(PathOf("t.dbt"));

  std::string report;
  EXPECT_EQ(Check(path, &report, /*repair=*/true), 0) << report;
  for (const char* line : {
           "fixed: cut the 12 bytes of a partial record after record 3\n",
           "fixed: wrote the end-of-file byte after record 3\n",
           "fixed: header record count set from 1 to 3, the whole records in the file\n",
           "fixed: t.dbt: next free block set from 1 to 7, past every memo in use and the end "
           "of the file\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
  // The table as the engine left it, with its end-of-file byte.
  const std::string& expected = original_dbf;
  EXPECT_EQ(ReadFile(path).substr(kRecordCountOffset + kRecordCountSize),
            expected.substr(kRecordCountOffset + kRecordCountSize));
  EXPECT_EQ(ReadFile(path).substr(kRecordCountOffset, kRecordCountSize), LE32(3));

  // The backups hold the damaged files byte for byte; a second repair
  // within the same second gets names of its own.
  std::vector<std::string> first = Backups();
  ASSERT_EQ(first.size(), 2u);
  for (const std::string& name : first) {
    const bool memo = name.find(".dbt.") != std::string::npos;
    EXPECT_EQ(ReadFile(PathOf(name)), memo ? damaged_dbt : damaged_dbf) << name;
  }
  Patch(path, kRecordCountOffset, LE32(2));
  EXPECT_EQ(Check(path, &report, /*repair=*/true), 0) << report;
  std::vector<std::string> second = Backups();
  EXPECT_EQ(second.size(), 4u);
  for (const std::string& name : first) {
    const bool memo = name.find(".dbt.") != std::string::npos;
    EXPECT_EQ(ReadFile(PathOf(name)), memo ? damaged_dbt : damaged_dbf) << name;
  }

  // Nothing to repair: no copies, exit 0.
  EXPECT_EQ(Check(path, &report, /*repair=*/true), 0) << report;
  EXPECT_NE(report.find("nothing to repair\n"), std::string::npos) << report;
  EXPECT_EQ(Backups().size(), 4u);
}

// The memo layouts of the other levels: the end mark of dBase III, the
// big-endian lengths of FoxPro, the binary pointers of Visual FoxPro.
TEST_F(CheckTest, MemoLayoutsOfEveryLevel) {
  struct Case {
    const char* name;
    int level;
    const char* memo_field;
    std::function<void(const Files&)> damage;
    const char* finding;
  } cases[] = {
      {"dBase III memo without its end mark", 3, "LYRICS:M",
       [](const Files& f) {
         // The last memo (blocks 4-6) loses 1A 1A: it runs to the end of the file.
         Patch(f.memo, Block(4) + 1200, "  ");
       },
       "  record 3: memo LYRICS at block 4: no end mark 1A 1A before the end of t.dbt "
       "[memo-damaged]"},
      {"dBase III memos overlap", 3, "LYRICS:M",
       [](const Files& f) {
         // Record 1's memo loses its end mark: it now runs into record 2's.
         Patch(f.memo, Block(1) + 700, "  ");
       },
       "  record 2: memo LYRICS at block 3 overlaps the memo of record 1 (LYRICS) at blocks 1-3 "
       "[memo-overlap]"},
      {"dBase 7 memo without its mark", 7, "LYRICS:M",
       [](const Files& f) { Patch(f.memo, Block(3), "xxxx"); },
       "  record 2: memo LYRICS at block 3: the block does not start with the memo mark FF FF "
       "08 00 [memo-damaged]"},
      {"FoxPro memo longer than the file", 25, "LYRICS:M",
       [](const Files& f) { Patch(f.memo, MemoLength(3), std::string("\0\1\0\0", 4)); },
       "  record 2: memo LYRICS at block 3: 65544 bytes long, but t.fpt ends 2048 bytes after "
       "its start [memo-damaged]"},
      {"FoxPro next free block behind a memo", 25, "LYRICS:M",
       [](const Files& f) { Patch(f.memo, mf::kNextFreeOffset, std::string("\0\0\0\5", 4)); },
       "  t.fpt: next free block 5 lies behind block 5, in use by record 3 (LYRICS): the next "
       "memo would overwrite it [next-free]"},
      {"Visual FoxPro binary pointer past the end", 25, "LYRICS:M:4",
       [](const Files& f) {
         // Header: 2 descriptors, 0x0D and the backlink area; records of
         // 1 + 20 + 4 bytes.
         const int64_t header = kHeaderSize + kFoxProBacklinkSize;
         Patch(f.dbf, header + (kStatusSize + 20 + 4) + kMemoFieldOffset, LE32(99));
       },
       "  record 2: memo LYRICS at block 99 lies past the end of t.fpt (7 blocks) "
       "[memo-past-end]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    std::string path = MakeTable(c.level, c.memo_field);
    std::string report;
    ASSERT_EQ(Check(path, &report), 0) << report;
    c.damage({path, PathOf(c.level == 25 ? "t.fpt" : "t.dbt")});
    EXPECT_EQ(Check(path, &report), 1) << report;
    EXPECT_NE(report.find(std::string(c.finding) + "\n"), std::string::npos) << report;
  }
}

TEST_F(CheckTest, AHeaderThatCannotBeReadIsReportedAndLeftAlone) {
  struct Case {
    const char* name;
    int64_t at;
    std::string bytes;
    const char* finding;
    bool readable = false;  // the rest of the files is checked
  } cases[] = {
      {"unknown version", kVersionOffset, std::string(1, '\x07'),
       "  version byte 0x07 names no table level this engine reads [table-header]"},
      {"header past the end", kHeaderSizeOffset, std::string("\xff\x7f", 2),
       "  header size 32767 does not fit a file of 191 bytes [table-header]"},
      {"record size 0", kRecordSizeOffset, std::string(2, '\0'), "  record size 0 is too small [table-header]"},
      {"field past the record", kFixedPart + kSizeOffset, std::string(1, '\x40'),
       "  field TITLE (64 bytes at 1) lies past the end of the 31-byte record [table-header]"},
      // The records can still be looked at.
      {"unknown type", kFixedPart + kTypeOffset, "Q",
       "  field 1 (TITLE) has the unknown type letter 0x51 [table-header]", true},
      {"empty name", kFixedPart + kDescriptorSize + kNameOffset, std::string(1, '\0'), "  field 2 has no name [table-header]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    std::string path = MakeTable(4);
    Patch(path, c.at, c.bytes);
    if (c.readable) {
      std::string report;
      EXPECT_EQ(Check(path, &report), 1) << report;
      EXPECT_NE(report.find(std::string(c.finding) + "\n"), std::string::npos) << report;
      EXPECT_NE(report.find("the header counts 3 records"), std::string::npos) << report;
      continue;
    }
    const std::string damaged = ReadFile(path);
    std::string report;
    EXPECT_EQ(Check(path, &report), 1) << report;
    EXPECT_NE(report.find(std::string(c.finding) + "\n"), std::string::npos) << report;
    EXPECT_EQ(Check(path, &report, /*repair=*/true), 1) << report;
    EXPECT_NE(report.find("nothing to repair"), std::string::npos) << report;
    EXPECT_EQ(ReadFile(path), damaged);
    EXPECT_TRUE(Backups().empty());
  }
}

TEST_F(CheckTest, WhatIsNoTableIsRefused) {
  std::string report;
  EXPECT_THAT([&] { Check(PathOf("none.dbf"), &report); },
              Raises<std::exception>("Open: file not found: \"" + PathOf("none.dbf") + "\"."));
  EXPECT_THAT([&] { Check(dir_.string(), &report); },
              Raises<std::exception>(dir_.string() + " is not a regular file"));
}

}  // namespace
