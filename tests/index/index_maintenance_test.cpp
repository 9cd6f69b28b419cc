// Key maintenance through the table file with real index files: what an
// append, a rewrite and a deletion do to every tag; the key violation
// raised before anything is written; an index file that cannot grow (a full
// disk under it) undoing the append; two handles sharing a table and its
// production index.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/errors.h"
#include "dbf/messages.h"
#include "dbf/new_table.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "tests/index/index_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/raises.h"

namespace {

constexpr FieldRow kFields[] = {{"NAME", 'C', 10}, {"CODE", 'C', 4}, {"LONG", 'C', 100},
                                {"LYRICS", 'M'}};
constexpr int kName = 0;
constexpr int kCode = 1;
constexpr int kLong = 2;

class IndexMaintenanceTest : public EngineTest {
 protected:
  std::string Path() const { return PathOf("songs.dbf"); }

  // The table with its indexes, as a program that keeps them opens it.
  std::unique_ptr<TDbfFile> Open(TFileAccessMode mode) {
    auto table = std::make_unique<TDbfFile>();
    table->SetIndexFactory(MakeIndexFile);
    table->SetFileName(Path());
    table->SetMode(mode);
    table->Open();
    return table;
  }

  // A new table with tags PLAIN (NAME) and ONCE (CODE, distinct) in its
  // production index.
  std::unique_ptr<TDbfFile> Create(TFileAccessMode mode = amExclusiveOpen) {
    CreateTableFile(Path(), tfDBase4, kFields);
    auto table = Open(amExclusiveOpen);
    table->OpenIndex("PLAIN", "NAME", {}, true);
    table->OpenIndex("ONCE", "CODE", {ixPrimary}, true);
    EXPECT_EQ(table->IndexError(), "");
    if (mode != amExclusiveOpen) {
      table->Close();
      table = Open(mode);
    }
    return table;
  }

  std::vector<uint8_t> Image(TDbfFile& table, const std::string& name, const std::string& code) {
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    table.SetFieldData(kName, ftString, name.c_str(), rec.data());
    table.SetFieldData(kCode, ftString, code.c_str(), rec.data());
    return rec;
  }
  int32_t Append(TDbfFile& table, const std::string& name, const std::string& code) {
    std::vector<uint8_t> rec = Image(table, name, code);
    return table.AppendRecord(rec.data());
  }

  static std::vector<int32_t> Walk(TDbfFile& table, const std::string& tag) {
    auto* index = static_cast<TIndexFile*>(table.ProductionIndex());
    index->SelectTagByName(tag);
    std::unique_ptr<TVirtualCursor> cursor = index->MakeCursor();
    std::vector<int32_t> order;
    cursor->First();
    while (cursor->Next()) order.push_back(cursor->GetPhysicalRecNo());
    return order;
  }

  static std::string Problems(TDbfFile& table) {
    std::string text;
    for (const auto& file : table.IndexFiles()) {
      for (const TagCheck& c : CheckTags(*static_cast<TIndexFile*>(file.get()), table)) {
        for (const IndexFinding& f : c.findings) text += c.info.name + ": " + f.text + "\n";
      }
    }
    return text;
  }
};

TEST_F(IndexMaintenanceTest, AppendsComeInKeyOrder) {
  auto table = Create();
  for (const char* name : {"B", "A", "C"}) Append(*table, name, name);
  auto* index = static_cast<TIndexFile*>(table->ProductionIndex());
  index->SelectTagByName("PLAIN");
  std::unique_ptr<TVirtualCursor> cursor = index->MakeCursor();
  cursor->First();
  std::vector<int32_t> order;
  while (cursor->Next()) order.push_back(cursor->GetPhysicalRecNo());
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 3}));
  EXPECT_FALSE(cursor->Next());
  table->Close();

  // The header names the production index: it opens with the table.
  auto again = Open(amReadOnly);
  ASSERT_NE(again->ProductionIndex(), nullptr);
  EXPECT_EQ(Walk(*again, "ONCE"), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(Problems(*again), "");
}

// A key held already by a distinct tag of a two-tag MDX: raised before
// anything is written, on append and on rewrite; the table, both tags and
// the record's lock are as before.
TEST_F(IndexMaintenanceTest, KeyViolationChangesNothing) {
  auto table = Create(amSharedOpen);
  Append(*table, "A", "X1");
  Append(*table, "B", "X2");
  const std::string dbf = index_test::ReadBytes(Path());
  const std::string mdx = index_test::ReadBytes(PathOf("songs.mdx"));
  const std::string violation =
      "Key violation. (Key already present in file).\r\nIndex: ONCE\r\nRecord=1 Key='X1'.";

  EXPECT_THAT([&] { Append(*table, "C", "X1"); }, Raises<EDbfError>(violation));
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
  table->LockRecord(2, rec.data());
  table->SetFieldData(kName, ftString, "Z", rec.data());
  table->SetFieldData(kCode, ftString, "X1", rec.data());
  EXPECT_THAT([&] { table->UpdateRecord(2, rec.data()); }, Raises<EDbfError>(violation));

  EXPECT_EQ(index_test::ReadBytes(Path()), dbf);
  EXPECT_EQ(index_test::ReadBytes(PathOf("songs.mdx")), mdx);
  EXPECT_EQ(Walk(*table, "PLAIN"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Walk(*table, "ONCE"), (std::vector<int32_t>{1, 2}));
  auto other = Open(amSharedOpen);
  EXPECT_TRUE(other->LockPage(2, false));
  other->UnlockPage(2);
}

// Rewrites move entries only where the key changed; a deletion leaves the
// distinct tag alone free for the key.
TEST_F(IndexMaintenanceTest, RewritesAndDeletions) {
  auto table = Create();
  Append(*table, "A", "X1");
  Append(*table, "B", "X2");
  std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));

  table->LockRecord(1, rec.data());
  table->SetFieldData(kName, ftString, "C", rec.data());
  table->UpdateRecord(1, rec.data());
  EXPECT_EQ(Walk(*table, "PLAIN"), (std::vector<int32_t>{2, 1}));

  table->LockRecord(2, rec.data());
  rec[0] = '*';
  table->NotifyRecordDeleted(2, rec.data());
  table->UpdateRecord(2, rec.data());
  EXPECT_EQ(Walk(*table, "PLAIN"), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Walk(*table, "ONCE"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Append(*table, "D", "X2"), 3);
  EXPECT_EQ(Walk(*table, "ONCE"), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Problems(*table), "");
}

// The index file may not grow (the process's file-size limit stands at its
// size, as a full disk would): the append whose keys need a new page fails
// with the index message and leaves the table and every tag as they were.
TEST_F(IndexMaintenanceTest, IndexThatCannotGrowUndoesTheAppend) {
  for (TFileAccessMode mode : {amExclusiveOpen, amSharedOpen}) {
    SCOPED_TRACE(mode == amExclusiveOpen ? "exclusive" : "shared");
    {
      std::filesystem::remove(PathOf("songs.mdx"));
      CreateTableFile(Path(), tfDBase4, kFields);
      auto table = Open(amExclusiveOpen);
      // 100-byte keys: 9 to a page, so the tenth append splits the root.
      table->OpenIndex("LONG", "LONG", {}, true);
      table->OpenIndex("PLAIN", "NAME", {}, true);
      ASSERT_EQ(table->IndexError(), "");
    }
    const int64_t mdx_size = static_cast<int64_t>(index_test::ReadBytes(PathOf("songs.mdx")).size());
    ChildProcess child([&](ChildProcess::Channel&) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(mdx_size), static_cast<rlim_t>(mdx_size)};
      setrlimit(RLIMIT_FSIZE, &limit);
      auto table = Open(mode);
      int32_t stored = 0;
      for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> rec = Image(*table, "N" + std::to_string(20 - i), "");
        const std::string text = "L" + std::to_string(100 + i);
        table->SetFieldData(kLong, ftString, text.c_str(), rec.data());
        try {
          table->AppendRecord(rec.data());
          ++stored;
        } catch (const EDbfWriteError& e) {
          if (std::string(e.what()) != MsgWriteIndexError) return 10;
          if (table->GetRecordCount() != stored) return 11;
          table->Close();
          return stored;
        }
      }
      return 12;
    });
    const int stored = child.Wait();
    ASSERT_EQ(stored, 9);
    auto table = Open(amReadOnly);
    EXPECT_EQ(table->GetRecordCount(), 9);
    EXPECT_EQ(Walk(*table, "LONG"), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Walk(*table, "PLAIN"), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Problems(*table), "");
    EXPECT_EQ(static_cast<int64_t>(index_test::ReadBytes(PathOf("songs.mdx")).size()), mdx_size);
  }
}

// Two handles on one table and its production index, both shared: each
// append reaches the other's walks (every step re-reads what changed), and
// a key one of them holds in the distinct tag is refused to the other.
TEST_F(IndexMaintenanceTest, SharedHandlesKeepOneIndex) {
  Create().reset();
  auto first = Open(amSharedOpen);
  auto second = Open(amSharedOpen);
  std::vector<int32_t> by_name;
  for (int i = 0; i < 300; ++i) {
    TDbfFile& table = i % 2 == 0 ? *first : *second;
    const std::string key = std::to_string(1000 + (i * 7919) % 300);
    Append(table, "N" + key, key);
  }
  const std::vector<int32_t> seen_first = Walk(*first, "ONCE");
  EXPECT_EQ(seen_first.size(), 300u);
  EXPECT_EQ(Walk(*second, "ONCE"), seen_first);
  EXPECT_EQ(Walk(*second, "PLAIN"), Walk(*first, "PLAIN"));
  EXPECT_THAT([&] { Append(*second, "again", "1000"); },
              Raises<EDbfError>("Key violation. (Key already present in file).\r\nIndex: ONCE\r\n"
                                "Record=1 Key='1000'."));
  EXPECT_EQ(Problems(*first), "");
  // Every lock went back: a third handle takes the index header's.
  auto third = Open(amSharedOpen);
  ASSERT_NE(third->ProductionIndex(), nullptr);
  EXPECT_TRUE(third->ProductionIndex()->LockPage(0, false));
  third->ProductionIndex()->UnlockPage(0);
}

}  // namespace

// While the table is held alone, the keys of a plain tag wait in memory and
// go into the tree in key order at the next write-out. Every read and change
// of a tag meets them as if they had gone in one by one.
TEST_F(IndexMaintenanceTest, HeldBackKeysReadAsInserted) {
  // Names in no order, enough for several leaves; equal names among them.
  auto name_of = [](int n) { return "N" + std::to_string(n * 7919 % 401); };
  struct Case {
    const char* name;
    // Does something after 600 appends; returns the records of PLAIN in
    // key order as they must be.
    std::function<std::vector<int32_t>(TDbfFile&, std::vector<std::pair<std::string, int32_t>>&)>
        act;
  };
  auto sorted = [](std::vector<std::pair<std::string, int32_t>> rows) {
    std::sort(rows.begin(), rows.end());
    std::vector<int32_t> order;
    for (const auto& row : rows) order.push_back(row.second);
    return order;
  };
  const Case cases[] = {
      {"walk", [&](TDbfFile&, auto& rows) { return sorted(rows); }},
      {"seek", [&](TDbfFile& table, auto& rows) {
         auto* index = static_cast<TIndexFile*>(table.ProductionIndex());
         index->SelectTagByName("PLAIN");
         std::string key = name_of(599);
         key.resize(10, ' ');
         EXPECT_TRUE(index->SearchKey(reinterpret_cast<const uint8_t*>(key.data()), smExact));
         EXPECT_EQ(name_of(index->GetPhysicalRecNo()), name_of(599));
         return sorted(rows);
       }},
      {"rewrite", [&](TDbfFile& table, auto& rows) {
         std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
         table.LockRecord(598, rec.data());
         table.SetFieldData(kName, ftString, "A0", rec.data());
         table.UpdateRecord(598, rec.data());
         rows[597].first = "A0";
         return sorted(rows);
       }},
      {"delete", [&](TDbfFile& table, auto& rows) {
         std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
         table.LockRecord(600, rec.data());
         rec[0] = '*';
         table.NotifyRecordDeleted(600, rec.data());
         table.UpdateRecord(600, rec.data());
         return sorted(rows);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("songs.mdx"));
    auto table = Create();
    std::vector<std::pair<std::string, int32_t>> rows;
    for (int n = 1; n <= 600; ++n) {
      rows.emplace_back(name_of(n), n);
      Append(*table, name_of(n), "C" + std::to_string(n));
    }
    const std::vector<int32_t> want = c.act(*table, rows);
    EXPECT_EQ(Walk(*table, "PLAIN"), want);
    std::vector<int32_t> backward;
    auto* index = static_cast<TIndexFile*>(table->ProductionIndex());
    index->SelectTagByName("PLAIN");
    for (index->GoAfterLast(); index->StepPrev();) backward.push_back(index->GetPhysicalRecNo());
    EXPECT_EQ(std::vector<int32_t>(backward.rbegin(), backward.rend()), want);
    table->Close();
    auto again = Open(amReadOnly);
    EXPECT_EQ(Walk(*again, "PLAIN"), want);
    EXPECT_EQ(Problems(*again), "");
  }
}

// A file held alone keeps its pages in a bounded cache: past the bound the
// older clean pages go, and pages changed since the last write-out stay.
// Keys in no order over far more pages than the bound, with rewrites among
// the appends, read back in order before and after closing.
TEST_F(IndexMaintenanceTest, PagesTheCacheLetsGoReadBackAsWritten) {
  auto table = Create();
  static_cast<TIndexFile*>(table->ProductionIndex())->SetCacheBound(8);
  auto name_of = [](int n) { return "N" + std::to_string(n * 7919 % 2003); };
  std::vector<std::pair<std::string, int32_t>> rows;
  for (int n = 1; n <= 3000; ++n) {
    rows.emplace_back(name_of(n), n);
    Append(*table, name_of(n), std::to_string(n));
    if (n % 250 == 0) {
      // A rewrite of a record far back, whose leaf the cache let go.
      const int32_t back = n - 200;
      std::vector<uint8_t> rec(static_cast<size_t>(table->RecordSize()));
      table->LockRecord(back, rec.data());
      const std::string name = "A" + std::to_string(n);
      table->SetFieldData(kName, ftString, name.c_str(), rec.data());
      table->UpdateRecord(back, rec.data());
      rows[static_cast<size_t>(back - 1)].first = name;
    }
  }
  std::sort(rows.begin(), rows.end());
  std::vector<int32_t> want;
  for (const auto& row : rows) want.push_back(row.second);
  EXPECT_EQ(Walk(*table, "PLAIN"), want);
  EXPECT_EQ(Walk(*table, "ONCE").size(), 3000u);
  table->Close();
  auto again = Open(amReadOnly);
  EXPECT_EQ(Walk(*again, "PLAIN"), want);
  EXPECT_EQ(Problems(*again), "");
}

// A run of appends held alone goes into the tags as one batch, sorted first
// by the bytes where its keys stop being alike: keys that share their
// first twenty bytes, short keys with many equal ones, a descending tag, a
// run already in order, in byte order and collated.
TEST_F(IndexMaintenanceTest, ABatchOfKeysGoesInInTheTagsOrder) {
  for (const uint8_t lang_id : {uint8_t{0x00}, uint8_t{0x37}}) {
    SCOPED_TRACE(static_cast<int>(lang_id));
    std::filesystem::remove(PathOf("songs.mdx"));
    CreateTableFile(Path(), tfDBase4, kFields, lang_id);
    auto table = Open(amExclusiveOpen);
    table->OpenIndex("PLAIN", "NAME", {}, true);
    table->OpenIndex("DOWN", "LONG", {ixDescending}, true);
    ASSERT_EQ(table->IndexError(), "");
    std::mt19937 random(5);
    constexpr int kRecords = 6000;
    for (int n = 1; n <= kRecords; ++n) {
      const int number = n <= 1000 ? 10000 + n : static_cast<int>(random() % 90000) + 10000;
      const std::string name = "K" + std::to_string(random() % 400);
      std::vector<uint8_t> rec = Image(*table, name, "");
      const std::string long_text = "SONG TITLE NUMBER " + std::to_string(number);
      table->SetFieldData(kLong, ftString, long_text.c_str(), rec.data());
      table->AppendRecord(rec.data());
    }
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "open" : "opened again");
      for (const char* tag : {"PLAIN", "DOWN"}) {
        std::vector<int32_t> walked = Walk(*table, tag);
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked.size(), static_cast<size_t>(kRecords)) << tag;
        EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end()) << tag;
      }
      EXPECT_EQ(Problems(*table), "");
      table->Close();
      table = Open(amReadOnly);
    }
  }
}

// A writer killed after records reached the file but before the header
// counted them leaves whole records past the count, with their keys or
// without. `dbftool check` notes them; opening the table for writing counts
// them in and gives every tag the keys it lacks.
TEST_F(IndexMaintenanceTest, UncountedRecordsGetTheirKeysOnOpening) {
  struct Case {
    const char* name;
    int keyed;  // of the five records, the first `keyed` have their keys
    TFileAccessMode mode;
  };
  const Case cases[] = {
      {"records 4 and 5 without keys, exclusive", 3, amExclusiveOpen},
      {"record 5 without keys, exclusive", 4, amExclusiveOpen},
      {"every record with its keys, shared", 5, amSharedOpen},
      {"records 4 and 5 without keys, shared", 3, amSharedOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(PathOf("songs.mdx"));
    {
      auto table = Create();
      const char* names[] = {"E", "C", "A", "D", "B"};
      for (int n = 0; n < c.keyed; ++n) Append(*table, names[n], names[n]);
      table->Close();
      // The rest without the index, as if their keys never came.
      TDbfFile plain;
      plain.SetFileName(Path());
      plain.SetMode(amExclusiveOpen);
      plain.Open();
      for (int n = c.keyed; n < 5; ++n) {
        std::vector<uint8_t> rec = Image(plain, names[n], names[n]);
        plain.AppendRecord(rec.data());
      }
      plain.Close();
    }
    {
      std::fstream file(Path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(4);
      const char three[4] = {3, 0, 0, 0};
      file.write(three, 4);
    }
    {
      auto reader = Open(amReadOnly);
      auto* index = static_cast<TIndexFile*>(reader->ProductionIndex());
      std::string codes;
      for (const TagCheck& check : CheckTags(*index, *reader)) {
        for (const IndexFinding& f : check.findings) codes += f.code + (f.note ? "(note) " : " ");
      }
      EXPECT_EQ(codes, "index-uncounted(note) index-uncounted(note) ");
    }
    auto table = Open(c.mode);
    EXPECT_EQ(table->GetRecordCount(), 5);
    EXPECT_EQ(Walk(*table, "PLAIN"), (std::vector<int32_t>{3, 5, 2, 4, 1}));
    EXPECT_EQ(Walk(*table, "ONCE"), (std::vector<int32_t>{3, 5, 2, 4, 1}));
    EXPECT_EQ(Problems(*table), "");
  }
}
