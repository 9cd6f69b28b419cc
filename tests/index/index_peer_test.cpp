// NDX files we write, read by another program: Debian's xbase64 3.1.2
// walks them in the order we do (tests/peers/xbase64_ndx_reader.cpp; the
// test is skipped where that library is not installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
