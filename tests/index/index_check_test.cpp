// Checking tags against the records: the tags we build hold nothing wrong;
// the keys another program wrote wrong, and damage made on purpose, are
// found and named.
#include "index/index_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbf/errors.h"
#include "tests/index/index_test_support.h"
#include "tests/support/file_image.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Joins every finding that is not a note into one line each, for failure messages; an empty result
// means nothing wrong was found.
std::string Findings(const TagCheck& check) {
  std::string text;
  for (const IndexFinding& f : check.findings) {
    if (f.note) continue;
    text += "  " + check.info.name + " record " + std::to_string(f.record) + ": " + f.text +
            " [" + f.code + "]\n";
  }
  return text;
}

class IndexCheckTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A dBase IV table with a 12-character name, an 8.2 numeric quantity and a 6-character code.
    table_ = index_test::CreateTable(PathOf("t.dbf"), tfDBase4,
                                     {{"NAME", 'C', 12, 0}, {"QTY", 'N', 8, 2}, {"CODE", 'C', 6, 0}},
                                     0x37);
    // A fixed seed makes the 700 records, and so every tag built from them, the same on each run.
    std::mt19937 random(7);
    std::vector<uint8_t> record(static_cast<size_t>(table_->RecordSize()));
    for (int r = 1; r <= 700; ++r) {
      table_->InitRecord(record.data());
      // A mixed-case letter followed by 0 to 89, so names repeat and case matters to the order.
      const std::string name = std::string(1, static_cast<char>("aBcD"[random() % 4])) +
                               std::to_string(random() % 90);
      // random() % 20001 is 0 to 20000; minus 10000 and divided by 100 gives -100.00 to 100.00 in
      // steps of 0.01.
      const double qty = static_cast<double>(static_cast<int>(random() % 20001) - 10000) / 100;
      // Codes C1 to C700 are all distinct, as the primary tag on CODE requires.
      const std::string code = "C" + std::to_string(r);
      table_->SetFieldData(0, ftString, name.c_str(), record.data());
      table_->SetFieldData(1, ftFloat, &qty, record.data());
      table_->SetFieldData(2, ftString, code.c_str(), record.data());
      // A '*' in the first byte marks every ninth record deleted, so the check meets deleted
      // records too.
      if (r % 9 == 0) record[0] = '*';
      table_->AppendRecord(record.data());
    }
  }

  std::unique_ptr<TDbfFile> table_;
};

TEST_F(IndexCheckTest, TagsWeBuildHoldNothingWrong) {
  struct Tag {
    const char* name;
    const char* expression;
    TIndexOptions options;
  };
  const Tag tags[] = {{"NAME", "NAME", {}},
                      {"UNAME", "UPPER(NAME)", {ixDescending}},
                      {"QTY", "QTY", {}},
                      {"QTYD", "QTY", {ixDescending}},
                      {"ONCE", "NAME", {ixUnique}},
                      {"CODE", "CODE", {ixPrimary}},
                      {"MIXED", "NAME+STR(QTY,8,2)", {}}};
  // Each MDX tag is filled right after it is created, under the update mode for the selected tag
  // only.
  auto mdx = index_test::OpenIndex(*table_, PathOf("t.mdx"), amExclusiveCreate);
  for (const Tag& t : tags) {
    mdx->CreateTag(t.expression, t.name, t.options);
    mdx->SetUpdateMode(IndexUpdateMode::kSelectedTag);
    index_test::FillFromTable(*mdx, *table_);
  }
  auto ndx = index_test::OpenIndex(*table_, PathOf("t.ndx"), amExclusiveCreate);
  ndx->CreateTag("QTY", "", {});
  index_test::FillFromTable(*ndx, *table_);

  // Then edits through the keys' maintenance: rewrites, deletions, appends.
  std::mt19937 random(11);
  std::vector<uint8_t> old_record(static_cast<size_t>(table_->RecordSize()));
  std::vector<uint8_t> record(old_record.size());
  // With no tag selected and every tag maintained, each UpdateKeys below reaches all seven MDX
  // tags.
  mdx->SelectTag(-1);
  mdx->SetUpdateMode(IndexUpdateMode::kAllTags);
  for (int i = 0; i < 300; ++i) {
    // Record numbers run from 1 to 700.
    const int32_t r = static_cast<int32_t>(random() % 700) + 1;
    table_->ReadRecord(r, old_record.data());
    record = old_record;
    const std::string name = "x" + std::to_string(random() % 50);
    table_->SetFieldData(0, ftString, name.c_str(), record.data());
    // Keys are updated from the old and new images before the record is written, as a normal edit
    // would do.
    for (TIndexFile* index : {mdx.get(), ndx.get()}) index->UpdateKeys(r, old_record.data(), record.data());
    table_->WriteRecord(r, record.data());
  }

  std::vector<TagCheck> checks = CheckTags(*mdx, *table_);
  std::vector<TagCheck> ndx_checks = CheckTags(*ndx, *table_);
  checks.insert(checks.end(), ndx_checks.begin(), ndx_checks.end());
  // Seven MDX tags plus the single NDX tag; checks follow the order of tags, which the indices
  // below rely on.
  ASSERT_EQ(checks.size(), std::size(tags) + 1);
  for (const TagCheck& c : checks) {
    SCOPED_TRACE(c.info.name);
    EXPECT_EQ(Findings(c), "");
    EXPECT_GE(c.info.depth, 2);
    EXPECT_GT(c.entries, 0);
  }
  EXPECT_EQ(checks[1].info.expression, "UPPER(NAME)");
  EXPECT_TRUE(checks[1].info.descending);
  EXPECT_TRUE(checks[4].info.unique);
  EXPECT_TRUE(checks[5].info.distinct);
  EXPECT_EQ(checks[2].info.key_type, 'N');
  EXPECT_EQ(checks[2].info.key_length, 12);
  EXPECT_EQ(checks[2].info.keys_per_page, 63);
  EXPECT_EQ(checks.back().info.key_length, 8);
}

// Damage made on purpose to one page of a tag, and what the check calls it.
TEST_F(IndexCheckTest, DamageIsFoundAndNamed) {
  {
    auto index = index_test::OpenIndex(*table_, PathOf("t.ndx"), amExclusiveCreate);
    index->CreateTag("NAME", "", {});
    index_test::FillFromTable(*index, *table_);
  }
  // Opening the index inside the block above ends its lifetime before the file's bytes are read.
  const std::string bytes = index_test::ReadBytes(PathOf("t.ndx"));
  // The header's first four bytes give the root page number; pages are 512 bytes.
  const uint32_t root = ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()));
  const int64_t root_at = static_cast<int64_t>(root) * 512;
  auto le32 = [&](int64_t at) {
    return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  };
  // Pages off the leftmost path, which opening the file reads: the root's
  // second child, and the first leaf below it.
  const int64_t entry = 20;  // NDX entry of a 12-byte key: 8 + 12
  // Each entry follows the page's 4-byte count and is a 4-byte child page, a 4-byte record number
  // and the key. So root_at + 4 + entry is the second entry's child.
  const uint32_t second = le32(root_at + 4 + entry);
  const int64_t second_at = static_cast<int64_t>(second) * 512;
  uint32_t leaf = second;
  while (le32(static_cast<int64_t>(leaf) * 512 + 4) != 0) leaf = le32(static_cast<int64_t>(leaf) * 512 + 4);
  const int64_t leaf_at = static_cast<int64_t>(leaf) * 512;
  // Offsets become size_t positions in the file image.
  auto at = [](int64_t offset) { return static_cast<size_t>(offset); };
  struct Case {
    const char* name;
    std::function<void(FileImage&)> damage;
    const char* code;
  };
  const Case cases[] = {
      {"child outside the file", [&](FileImage& f) { f.SetLE32(at(root_at + 4 + entry), 100000); },
       "index-page"},
      {"child reached twice",
       [&](FileImage& f) { f.SetLE32(at(root_at + 4 + entry), le32(root_at + 4)); }, "index-page"},
      {"count past the page", [&](FileImage& f) { f.SetLE32(at(second_at), 500); },
       "index-count"},
      {"key changed", [&](FileImage& f) { f.SetByte(at(leaf_at + 4 + 8 + entry), '~'); },
       "index-key"},
      {"record number changed", [&](FileImage& f) { f.SetLE32(at(leaf_at + 4 + 4), 9999); },
       "index-extra"},
      {"inner key changed", [&](FileImage& f) { f.SetByte(at(root_at + 4 + 8), '!'); },
       "index-inner-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an undamaged image and writes to a separate file, so one case's damage
    // never carries into the next.
    FileImage image = FileImage::Read(PathOf("t.ndx"));
    c.damage(image);
    image.Write(PathOf("d.ndx"));
    auto index = index_test::OpenIndex(*table_, PathOf("d.ndx"), amReadOnly);
    const std::vector<TagCheck> checks = CheckTags(*index, *table_);
    ASSERT_EQ(checks.size(), 1u);
    std::set<std::string> codes;
    for (const IndexFinding& f : checks[0].findings) codes.insert(f.code);
    // Other codes may appear as well; only the expected one is required.
    EXPECT_TRUE(codes.count(c.code)) << Findings(checks[0]);
  }
}

// xbase64 4.1 wrote some keys wrong (its fixtures list them as
// writer_defects): the check names those records and nothing else, except
// the order those keys break.
TEST(IndexCheckFixturesTest, WritersDefectsAreWhatIsFound) {
  const fs::path folder = fs::path(TESSIVO_FIXTURES) / "xbase64-4";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int tags = 0;
  int collation_findings = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".expected.json";
    // Only expectation files drive the test; the fixture name is what precedes the suffix.
    if (!name.ends_with(suffix)) continue;
    std::ifstream in(entry.path());
    const Json expected = Json::parse(in);
    const std::string fixture = name.substr(0, name.size() - suffix.size());
    TDbfFile table;
    table.SetFileName((folder / (fixture + ".dbf")).string());
    table.SetMode(amReadOnly);
    table.Open();
    for (const Json& tag : expected["indexes"]) {
      const std::string file = tag["file"];
      SCOPED_TRACE(file + " " + tag["tag"].get<std::string>());
      auto index = index_test::OpenIndex(table, (folder / file).string(), amReadOnly);
      std::set<int32_t> defects;
      if (tag.contains("writer_defects")) {
        for (const Json& d : tag["writer_defects"]) {
          // Each defect string is turned into a record number from its characters after the
          // seventh.
          defects.insert(std::stoi(d.get<std::string>().substr(7)));
        }
      }
      for (const TagCheck& c : CheckTags(*index, table)) {
        // An MDX check returns every tag in the file; only the tag this expectation names is
        // compared.
        if (index->IsMdx() && c.info.name != tag["tag"]) continue;
        ++tags;
        std::set<int32_t> wrong_keys;
        for (const IndexFinding& f : c.findings) {
          if (f.note) continue;
          if (f.code == "index-key") {
            wrong_keys.insert(f.record);
          } else if (f.code == "index-collation") {
            // The writer sorts by byte under a language driver (0x1B) that
            // names a locale.
            EXPECT_TRUE(index->IsMdx() && c.info.key_type == 'C') << Findings(c);
            ++collation_findings;
          } else {
            // Any other finding must be an order finding, and only in a tag that has known
            // defects.
            EXPECT_TRUE(f.code == "index-order" && !defects.empty()) << Findings(c);
          }
        }
        // The key findings must name exactly the listed defect records, no more and no fewer.
        EXPECT_EQ(wrong_keys, defects) << Findings(c);
      }
    }
  }
  // Guards against a fixture folder that yields few tags, or no collation findings, passing
  // vacuously.
  EXPECT_GE(tags, 30);
  EXPECT_GT(collation_findings, 0);
}

// The two NDX files xbase64 3.1.2 damaged: the check reads what it can and
// says what is wrong, or the file does not open, with the engine's error.
TEST(IndexCheckFixturesTest, FilesTheirWriterDamagedAreReported) {
  const fs::path folder = fs::path(TESSIVO_FIXTURES) / "xbase64";
  for (const char* file : {"xb3_ndx_1000_key.ndx", "xb3_ndx_1000_num.ndx"}) {
    SCOPED_TRACE(file);
    TDbfFile table;
    table.SetFileName((folder / "xb3_ndx_1000.dbf").string());
    table.SetMode(amReadOnly);
    table.Open();
    // Either the file opens and its single tag has findings, or opening or checking throws an
    // error that says the file is damaged.
    try {
      auto index = index_test::OpenIndex(table, (folder / file).string(), amReadOnly);
      const std::vector<TagCheck> checks = CheckTags(*index, table);
      ASSERT_EQ(checks.size(), 1u);
      EXPECT_FALSE(checks[0].findings.empty());
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
