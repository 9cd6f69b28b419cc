// NDX files we write, read by another program: Debian's xbase64 3.1.2
// walks them in the order we do (tests/peers/xbase64_ndx_reader.cpp; the
// test is skipped where that library is not installed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbf/new_table.h"
#include "tests/index/index_test_support.h"

namespace {

using index_test::CreateTable;
using index_test::OpenIndex;

#ifdef TESSIVO_XBASE64_NDX_READER
// The reader's output: record numbers, or an empty list and the error.
std::vector<int32_t> PeerWalk(const std::string& table, const std::string& index,
                              std::string* error) {
  const std::string command = std::string(TESSIVO_XBASE64_NDX_READER) + " '" + table + "' '" +
                              index + "' 2>&1";
  std::vector<int32_t> order;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run the reader";
    return order;
  }
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char* end = nullptr;
    const long n = std::strtol(line, &end, 10);
    if (end == line) {
      *error += line;
    } else {
      order.push_back(static_cast<int32_t>(n));
    }
  }
  if (pclose(pipe) != 0 && error->empty()) *error = "the reader failed";
  return order;
}
#endif

class IndexPeerTest : public TempDirTest {};

TEST_F(IndexPeerTest, XbaseReadsOurNdxInOurOrder) {
#ifndef TESSIVO_XBASE64_NDX_READER
  GTEST_SKIP() << "xbase64 is not installed";
#else
  auto table = CreateTable(PathOf("t.dbf"), tfDBase3,
                           {{"NAME", 'C', 20, 0}, {"QTY", 'N', 8, 0}, {"LONG", 'C', 100, 0}});
  std::mt19937 random(3);
  for (int i = 0; i < 1500; ++i) {
    auto record = index_test::TextRecord(
        *table, 0, "Name " + std::to_string(random() % 400) + (i % 3 == 0 ? "a" : "B"));
    const double qty = static_cast<double>(static_cast<int>(random() % 5000) - 2500);
    table->SetFieldData(1, ftFloat, &qty, record.data());
    table->SetFieldData(2, ftString, ("L" + std::to_string(random() % 900)).c_str(),
                        record.data());
    table->AppendRecord(record.data());
  }
  struct Case {
    const char* file;
    const char* expression;
    bool bulk;
  };
  const Case cases[] = {
      {"name.ndx", "NAME", true},
      {"name_one_by_one.ndx", "NAME", false},
      {"qty.ndx", "QTY", true},
      {"qty_one_by_one.ndx", "QTY", false},
      {"long.ndx", "LONG", true},  // 4 keys a page: a tree of six levels
      {"long_one_by_one.ndx", "LONG", false},
  };
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  std::vector<std::vector<int32_t>> ours;
  for (const Case& c : cases) {
    auto index = OpenIndex(*table, PathOf(c.file), amExclusiveCreate);
    index->CreateTag(c.expression, "", {});
    if (c.bulk) {
      index_test::FillFromTable(*index, *table);
    } else {
      for (int32_t r = 1; r <= table->GetRecordCount(); ++r) {
        table->ReadRecord(r, record.data());
        index->InsertKeys(r, record.data());
      }
    }
    ours.push_back(index_test::Walk(*index));
    index->CloseIndexFile();
  }
  // The table as another program sees it: every record written out.
  table->Close();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    ASSERT_EQ(ours[i].size(), 1500u);
    std::string error;
    const std::vector<int32_t> theirs =
        PeerWalk(PathOf("t.dbf"), PathOf(cases[i].file), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(theirs, ours[i]);
  }
#endif
}

// The order of records 1..keys.size() by key (then record number), as a
// tag of those keys must walk them.
template <typename Key>
std::vector<int32_t> SortedOrder(const std::vector<Key>& keys) {
  std::vector<int32_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i + 1);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return keys[static_cast<size_t>(a - 1)] < keys[static_cast<size_t>(b - 1)];
  });
  return order;
}

// An NDX kept up to date by the table through 10,000 appends (half of them
// with the table held alone, half shared), read by xbase64 3.1.2 in key
// order.
TEST_F(IndexPeerTest, XbaseReadsAnNdxWeKeptThroughTenThousandAppends) {
#ifndef TESSIVO_XBASE64_NDX_READER
  GTEST_SKIP() << "xbase64 is not installed";
#else
  constexpr FieldRow kFields[] = {{"NAME", 'C', 20}, {"QTY", 'N', 8}};
  CreateTableFile(PathOf("t.dbf"), tfDBase3, kFields);
  std::mt19937 random(5);
  std::vector<std::string> names;
  std::vector<double> quantities;
  for (TFileAccessMode mode : {amExclusiveOpen, amSharedOpen}) {
    TDbfFile table;
    table.SetIndexFactory(MakeIndexFile);
    table.SetFileName(PathOf("t.dbf"));
    table.SetMode(mode);
    table.Open();
    table.OpenIndex("name.ndx", mode == amExclusiveOpen ? "NAME" : "", {}, mode == amExclusiveOpen);
    table.OpenIndex("qty.ndx", mode == amExclusiveOpen ? "QTY" : "", {}, mode == amExclusiveOpen);
    ASSERT_EQ(table.IndexFiles().size(), 2u);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int i = 0; i < 5000; ++i) {
      std::string name = "Name " + std::to_string(random() % 3000);
      const double qty = static_cast<double>(static_cast<int>(random() % 20000) - 10000);
      table.InitRecord(record.data());
      table.SetFieldData(0, ftString, name.c_str(), record.data());
      table.SetFieldData(1, ftFloat, &qty, record.data());
      table.AppendRecord(record.data());
      name.resize(20, ' ');
      names.push_back(name);
      quantities.push_back(qty);
    }
    table.Close();
  }
  const std::vector<int32_t> by_name = SortedOrder(names);
  const std::vector<int32_t> by_qty = SortedOrder(quantities);
  for (const auto& [file, expected] : {std::pair{"name.ndx", by_name}, std::pair{"qty.ndx", by_qty}}) {
    SCOPED_TRACE(file);
    std::string error;
    const std::vector<int32_t> theirs = PeerWalk(PathOf("t.dbf"), PathOf(file), &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(theirs.size(), 10000u);
    EXPECT_TRUE(theirs == expected);
  }
#endif
}

// xbase64's own table and NDX files, appended to by us: xbase64 reads them
// in key order again, old and new records together.
TEST_F(IndexPeerTest, XbaseReadsItsNdxAfterOurAppends) {
#ifndef TESSIVO_XBASE64_NDX_READER
  GTEST_SKIP() << "xbase64 is not installed";
#else
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(TESSIVO_FIXTURES) / "xbase64";
  for (const char* name : {"xb3_types.dbf", "xb3_types.dbt", "xb3_types_name.ndx",
                           "xb3_types_qty.ndx"}) {
    fs::copy_file(folder / name, PathOf(name));
  }
  TDbfFile table;
  table.SetIndexFactory(MakeIndexFile);
  table.SetFileName(PathOf("xb3_types.dbf"));
  table.SetMode(amExclusiveOpen);
  table.Open();
  table.OpenIndex("xb3_types_name.ndx", "", {}, false);
  table.OpenIndex("xb3_types_qty.ndx", "", {}, false);
  ASSERT_EQ(table.IndexFiles().size(), 2u);
  std::mt19937 random(9);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Peer " + std::to_string(random() % 100);
    const double qty = static_cast<double>(static_cast<int>(random() % 2000) - 1000);
    table.InitRecord(record.data());
    table.SetFieldData(0, ftString, name.c_str(), record.data());
    table.SetFieldData(1, ftFloat, &qty, record.data());
    table.AppendRecord(record.data());
  }
  // The keys of every record, old and new, as the tags hold them.
  std::vector<std::string> names;
  std::vector<double> quantities;
  const int32_t count = table.GetRecordCount();
  for (int32_t r = 1; r <= count; ++r) {
    table.ReadRecord(r, record.data());
    names.emplace_back(reinterpret_cast<const char*>(record.data()) + 1, 20);
    double qty = 0;
    if (!table.GetFieldData(1, ftFloat, &qty, record.data())) qty = 0;  // blank: 0
    quantities.push_back(qty);
  }
  table.Close();
  // In key order, every record once. Among equal keys the writer's own
  // records keep the order it gave them (xbase64 puts a new one first).
  auto check = [&](const char* file, const auto& keys) {
    SCOPED_TRACE(file);
    std::string error;
    const std::vector<int32_t> theirs = PeerWalk(PathOf("xb3_types.dbf"), PathOf(file), &error);
    EXPECT_EQ(error, "");
    std::vector<int32_t> sorted = theirs;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> all(static_cast<size_t>(count));
    for (int32_t r = 1; r <= count; ++r) all[static_cast<size_t>(r - 1)] = r;
    EXPECT_EQ(sorted, all);
    EXPECT_TRUE(std::is_sorted(theirs.begin(), theirs.end(), [&](int32_t a, int32_t b) {
      return keys[static_cast<size_t>(a - 1)] < keys[static_cast<size_t>(b - 1)];
    }));
    // Our own records among equal keys: in record-number order, after the
    // writer's.
    for (size_t i = 1; i < theirs.size(); ++i) {
      const size_t a = static_cast<size_t>(theirs[i - 1] - 1);
      const size_t b = static_cast<size_t>(theirs[i] - 1);
      if (keys[a] == keys[b] && theirs[i] > 7) {
        EXPECT_LT(theirs[i - 1], theirs[i]);
      }
    }
  };
  check("xb3_types_name.ndx", names);
  check("xb3_types_qty.ndx", quantities);
#endif
}

}  // namespace
