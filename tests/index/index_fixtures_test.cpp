// Index files written by other programs: every tag walks in the order its
// writer put the records in, forwards and backwards, and the file's bytes
// read the same way by an independent reader. Two files their writer
// damaged give the engine's error naming the file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/errors.h"
#include "tests/index/index_test_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Joins the folder name to the fixtures root given by the TESSIVO_FIXTURES macro at build time.
fs::path Fixtures(const char* folder) { return fs::path(TESSIVO_FIXTURES) / folder; }

// Json::parse throws on a missing or malformed file, so a bad expected file stops the test instead
// of giving an empty document.
Json ReadJson(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

// Name and mode are set before Open, which opens the file under them; read-only because the
// fixtures are only read.
std::unique_ptr<TDbfFile> OpenTable(const fs::path& path) {
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(path.string());
  table->SetMode(amReadOnly);
  table->Open();
  return table;
}

// One tag of one index file, with the record numbers that its writer's expected file lists in walk
// order.
struct TagCase {
  std::string fixture;  // NAME of NAME.expected.json
  // The index file's name inside the fixture folder.
  std::string file;
  std::string tag;
  std::vector<int32_t> order;
};

// Builds one case for each entry of the "indexes" array in every *.expected.json of the folder; a
// missing folder gives a single marker case rather than none.
std::vector<TagCase> WrittenByXbase64Four() {
  std::vector<TagCase> cases;
  const fs::path folder = Fixtures("xbase64-4");
  if (!fs::is_directory(folder)) {
    cases.push_back({"missing-folder", "", "", {}});
    return cases;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".expected.json";
    if (!name.ends_with(suffix)) continue;
    const Json expected = ReadJson(entry.path());
    for (const Json& index : expected["indexes"]) {
      // The fixture is the JSON file's name without the suffix, so "songs.expected.json" gives
      // "songs", whose table is songs.dbf.
      cases.push_back({name.substr(0, name.size() - suffix.size()), index["file"],
                       index["tag"], index["recnos"].get<std::vector<int32_t>>()});
    }
  }
  // Sorting by file and tag makes the order of cases, and of any failures, independent of
  // directory iteration, whose order the filesystem leaves unspecified.
  std::sort(cases.begin(), cases.end(), [](const TagCase& a, const TagCase& b) {
    return a.file + a.tag < b.file + b.tag;
  });
  return cases;
}

TEST(IndexFixturesTest, XbaseFourTagsWalkInTheirWritersOrder) {
  const std::vector<TagCase> cases = WrittenByXbase64Four();
  // Needs at least 30 tags, so a folder holding only a few fixtures fails.
  ASSERT_GE(cases.size(), 30u);
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.file + " " + c.tag);
    ASSERT_NE(c.fixture, "missing-folder") << Fixtures("xbase64-4");
    const fs::path folder = Fixtures("xbase64-4");
    auto table = OpenTable(folder / (c.fixture + ".dbf"));
    auto index = index_test::OpenIndex(*table, (folder / c.file).string(), amReadOnly);
    ASSERT_FALSE(index->IgnoreIndex());
    // An MDX holds several tags, so the wanted one must be found (a negative result means absent)
    // and selected before walking; an NDX is walked as opened.
    if (index->IsMdx()) {
      ASSERT_GE(index->FindTag(c.tag), 0);
      index->SelectTagByName(c.tag);
    }
    EXPECT_EQ(index_test::Walk(*index), c.order);
    // The backward walk must be the exact reverse of the expected forward order.
    std::vector<int32_t> reversed(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(index_test::WalkBackward(*index), reversed);

    const std::string bytes = index_test::ReadBytes((folder / c.file).string());
    int32_t header = 0;
    // For an NDX every entry's offset is taken and the last one wins; for an MDX only the entry
    // named like the tag counts, and header stays 0 if none matches.
    for (const index_test::TagBytes& t : index_test::TagsOf(bytes, index->IsMdx())) {
      if (!index->IsMdx() || t.name == c.tag) header = t.header_offset;
    }
    const index_test::Tree tree = index_test::ReadTree(bytes, index->IsMdx(), header);
    // gtest evaluates the streamed message only when the expectation fails, so front() is reached
    // only when there is at least one problem.
    EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
    EXPECT_EQ(index_test::RecNos(tree), c.order);
  }
}

// xbase64 3.1.2's NDX files: the order that sorting the records by the key
// gives (blank numbers as 0, equal keys by record number).
TEST(IndexFixturesTest, XbaseThreeNdxWalksInKeyOrder) {
  // The fixture table, the NDX file, and the field its key is built from.
  struct Case {
    const char* fixture;
    const char* file;
    const char* field;
  };
  const Case cases[] = {
      {"xb3_types", "xb3_types_name.ndx", "NAME"},
      {"xb3_types", "xb3_types_qty.ndx", "QTY"},
      {"xb4_types", "xb4_types_name.ndx", "NAME"},
      {"xb4_types", "xb4_types_qty.ndx", "QTY"},
  };
  const fs::path folder = Fixtures("xbase64");
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Json expected = ReadJson(folder / (std::string(c.fixture) + ".expected.json"));
    // Each "fields" entry holds the name at index 0 and the width at index 2; an unmatched field
    // leaves the width 0.
    int size = 0;
    for (const Json& field : expected["fields"]) {
      if (field[0] == c.field) size = field[2];
    }
    struct Row {
      std::string text;
      double number;
      int32_t rec_no;
    };
    std::vector<Row> rows;
    int32_t rec_no = 0;
    // Record numbers start at 1 and follow the order of the "records" array.
    for (const Json& record : expected["records"]) {
      const Json& value = record[c.field];
      Row row{"", 0, ++rec_no};
      // A value that is not a string leaves text empty and number 0, which is how blank numbers
      // sort as 0.
      if (value.is_string()) {
        row.text = value.get<std::string>();
        row.number = std::atof(row.text.c_str());
      }
      // Pads or cuts the text to the field's width as the key holds it: "AB" in a width of 5
      // becomes "AB   ".
      row.text.resize(static_cast<size_t>(size), ' ');
      rows.push_back(row);
    }
    const bool numeric = std::string(c.field) == "QTY";
    // Rows go in by record number and the sort is stable, so equal keys stay in record-number
    // order.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      return numeric ? a.number < b.number : a.text < b.text;
    });
    auto table = OpenTable(folder / (std::string(c.fixture) + ".dbf"));
    auto index = index_test::OpenIndex(*table, (folder / c.file).string(), amReadOnly);
    EXPECT_EQ(index->GetKeyType(), '\0');  // the older header: no letter in byte 9
    // That writer puts a new key before the equal ones it has: compare keys
    // position by position, and the records as a set.
    const std::vector<int32_t> walked = index_test::Walk(*index);
    ASSERT_EQ(walked.size(), rows.size());
    // A copy indexed by record number minus one, so that each walked record finds its own row.
    std::vector<Row> by_rec_no = rows;
    std::sort(by_rec_no.begin(), by_rec_no.end(),
              [](const Row& a, const Row& b) { return a.rec_no < b.rec_no; });
    // If records 3 and 7 share a key, the walk may list 7 before 3; both rows carry the same text
    // and number, so either order passes.
    for (size_t i = 0; i < walked.size(); ++i) {
      const Row& row = by_rec_no[static_cast<size_t>(walked[i] - 1)];
      EXPECT_EQ(row.text, rows[i].text) << "position " << i;
      EXPECT_EQ(row.number, rows[i].number) << "position " << i;
    }
    // The order searches rely on: the key type comes from offset 16, and the
    // counter in bytes 8..11 is no flag.
    EXPECT_FALSE(index->Descending());
    std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
    for (int32_t r : {1, 2, 5}) {
      table->ReadRecord(r, record.data());
      // Starting from before the first entry means a position left by the previous record cannot
      // satisfy the check.
      index->GoBeforeFirst();
      index->GotoRecord(r);
      EXPECT_EQ(index->GetPhysicalRecNo(), r);
    }
  }
}

TEST(IndexFixturesTest, FilesTheirWriterDamagedGiveTheEngineError) {
  const fs::path folder = Fixtures("xbase64");
  for (const char* file : {"xb3_ndx_1000_key.ndx", "xb3_ndx_1000_num.ndx"}) {
    SCOPED_TRACE(file);
    const std::string path = (folder / file).string();
    // Both damaged NDX files belong to this table.
    auto table = OpenTable(folder / "xb3_ndx_1000.dbf");
    try {
      // The error may come from opening or from walking, so both are inside the try; any other
      // exception type escapes and gtest reports it.
      auto index = index_test::OpenIndex(*table, path, amReadOnly);
      index_test::Walk(*index);
      ADD_FAILURE() << "walked without complaint";
    } catch (const EDbfError& e) {
      // rfind with position 0 can match only at the start, so a result of 0 means the message
      // begins with this prefix.
      EXPECT_EQ(std::string(e.what()).rfind("Index file \"" + path + "\" is damaged: ", 0), 0u)
          << e.what();
    }
  }
}

}  // namespace
