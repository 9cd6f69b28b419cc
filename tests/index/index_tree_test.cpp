// The trees: splits, insertion order among equal keys, unique and distinct
// tags, deletion, walks in both directions, and the bottom-up fill against
// insertions one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbf/errors.h"
#include "index/index_key.h"
#include "tests/index/index_test_support.h"

namespace {

using index_test::CreateTable;
using index_test::OpenIndex;
using index_test::ReadTree;
using index_test::Tree;

// Column positions in the table SetUp creates, in field order. A tag on NAME has 10-byte keys and
// a tag on LONG has 100-byte keys.
constexpr int kName = 0;  // NAME C 10
constexpr int kLong = 1;  // LONG C 100
constexpr int kQty = 2;   // QTY N 10.2

// Reads the little-endian 32-bit value at byte `at` of a whole file image. The tests use it to
// read entry counts, child block numbers and the header's root block.
uint32_t Le32At(const std::string& bytes, int64_t at) {
  return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Builds a 10-byte key that fills NAME exactly: Key10(7) is "K0007" plus five spaces. The numbers
// are zero-padded, so up to 9999 byte order matches numeric order.
std::string Key10(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "K%04d", i);
  return std::string(text) + std::string(5, ' ');
}

// Each test gets a fresh dBase IV table t.dbf. Most tests pass records straight to the index with
// chosen record numbers and never append them to the table.
class IndexTreeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    table_ = CreateTable(PathOf("t.dbf"), tfDBase4,
                         {{"NAME", 'C', 10, 0}, {"LONG", 'C', 100, 0}, {"QTY", 'N', 10, 2}});
  }

  // Opens a new index file with one tag, always named T, which is why the key-violation messages
  // below say Index: T.
  std::unique_ptr<TIndexFile> NewIndex(const std::string& file, const std::string& expression,
                                       TIndexOptions options = {}) {
    auto index = OpenIndex(*table_, PathOf(file), amExclusiveCreate);
    index->CreateTag(expression, "T", options);
    return index;
  }

  // Builds a record holding only `text` in `column` and inserts its keys under `rec_no`. The table
  // itself is not written.
  void InsertText(TIndexFile& index, int32_t rec_no, int column, const std::string& text) {
    auto record = index_test::TextRecord(*table_, column, text);
    index.InsertKeys(rec_no, record.data());
  }

  // Deleting an entry needs both the key built from `text` and `rec_no` to match it.
  void DeleteText(TIndexFile& index, int32_t rec_no, int column, const std::string& text) {
    auto record = index_test::TextRecord(*table_, column, text);
    index.DeleteKeys(rec_no, record.data());
  }

  // The tag's tree as the file holds it, after writing what is pending.
  Tree FileTree(TIndexFile& index, const std::string& file) {
    // Flush first, or pages still held in memory would be missing from the bytes read back.
    index.Flush();
    const std::string bytes = index_test::ReadBytes(PathOf(file));
    const bool mdx = index_test::IsMdxName(file);
    // An NDX header sits at byte 0. For an MDX, the tag header's block number is read at byte 544
    // and multiplied by the 512-byte block size.
    const int32_t header = mdx ? static_cast<int32_t>(Le32At(bytes, 544) * 512) : 0;
    // CompareBytes makes the reader report any pair out of byte order, so callers check problems
    // only where keys sort by byte.
    return ReadTree(bytes, mdx, header, index_test::CompareBytes);
  }

  std::unique_ptr<TDbfFile> table_;
};

TEST_F(IndexTreeTest, SixtyFourthAscendingKeySplitsTheRootLeaf) {
  auto index = NewIndex("t.mdx", "NAME");
  // Entries here lie 16 bytes apart after an 8-byte page header: 8 + 63 × 16 = 1016 bytes fit in a
  // 1024-byte page, and one more entry would not.
  for (int i = 1; i <= 63; ++i) InsertText(*index, i, kName, Key10(i));
  Tree tree = FileTree(*index, "t.mdx");
  EXPECT_EQ(tree.depth, 1);
  EXPECT_EQ(tree.pages, 1);

  // The 64th key forces the first split: the root becomes an inner page over two leaves, and the
  // depth goes from 1 to 2.
  InsertText(*index, 64, kName, Key10(64));
  tree = FileTree(*index, "t.mdx");
  EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
  EXPECT_EQ(tree.depth, 2);
  ASSERT_EQ(tree.entries.size(), 64u);
  const std::string bytes = index_test::ReadBytes(PathOf("t.mdx"));
  // Tag header at block 4; the first root was block 6; the new root block 8,
  // the new right leaf block 10. The old root, now the left leaf, went to
  // block 12: the file held it as the root, and overwritten with the left
  // half it would have lost the right half's keys until the header named
  // the new root.
  EXPECT_EQ(Le32At(bytes, 2048), 8u);
  const int64_t root = 8 * 512;
  EXPECT_EQ(Le32At(bytes, root), 1u);            // one key
  EXPECT_EQ(Le32At(bytes, root + 8), 12u);       // entry 0: the left leaf
  // Entry 0's key is the largest key of the left leaf, Key10(32), one of the 32 keys it kept.
  EXPECT_EQ(bytes.substr(root + 12, 10), Key10(32));
  EXPECT_EQ(Le32At(bytes, root + 8 + 16), 10u);  // the last child pointer
  // The slot after the last child pointer holds the right leaf's largest key. ReadTree tells an
  // inner MDX page by a nonzero pointer in that slot.
  EXPECT_EQ(bytes.substr(root + 8 + 16 + 4, 10), Key10(64));
  // The insertion point lay right of the middle: the left leaf kept the
  // larger share of the 63 keys (32), the right one took 31 and the new key.
  EXPECT_EQ(Le32At(bytes, 12 * 512), 32u);
  EXPECT_EQ(Le32At(bytes, 10 * 512), 32u);
  // Keys ascend with record numbers, so a walk across both leaves gives 1 to 64.
  std::vector<int32_t> expected(64);
  for (int i = 0; i < 64; ++i) expected[i] = i + 1;
  EXPECT_EQ(index_test::Walk(*index), expected);
}

TEST_F(IndexTreeTest, InnerPageIsFullAtSixtyTwoKeysAndSplitsOnTheWayDown) {
  auto index = NewIndex("t.mdx", "NAME");
  // The first split comes with key 64, each later one 32 keys on; after
  // 2016 keys the root holds 62 keys, all it may (one entry stays the last
  // child pointer).
  for (int i = 1; i <= 2016; ++i) InsertText(*index, i, kName, Key10(i));
  // Worked count: key 64 makes two leaves, and each further 32 keys adds one, so 2016 = 64 + 61 ×
  // 32 gives 63 leaves. The root addresses those with 62 keys and the trailing pointer.
  index->Flush();
  // Offset 0 of a page is its entry count, the field the reader checks against keys_per_page.
  EXPECT_EQ(ReadLE32(index->CurrentRoot()->PageBuffer()), 62u);
  EXPECT_EQ(FileTree(*index, "t.mdx").depth, 2);

  // Key 2017 fits in the last leaf, which held 32 after the split at key 2016. Yet the full root
  // is split as the descent passes it, so the depth reaches 3.
  InsertText(*index, 2017, kName, Key10(2017));
  Tree tree = FileTree(*index, "t.mdx");
  EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
  EXPECT_EQ(tree.depth, 3);
  TIndexPage* root = index->CurrentRoot();
  EXPECT_EQ(root->GetNumEntries(), 1);
  const std::string bytes = index_test::ReadBytes(PathOf("t.mdx"));
  // Page numbers count 512-byte blocks, so a page's byte offset is its number times 512.
  const int64_t root_at = static_cast<int64_t>(root->PageNo()) * 512;
  const uint32_t left = Le32At(bytes, root_at + 8);
  const uint32_t right = Le32At(bytes, root_at + 8 + 16);
  // The root's 63 children divide into 31 on the left and 32 on the right, under a new root with
  // one key.
  EXPECT_EQ(Le32At(bytes, left * 512), 30u);   // 31 children
  EXPECT_EQ(Le32At(bytes, right * 512), 31u);  // 32 children
  EXPECT_EQ(tree.entries.size(), 2017u);
}

// Each case inserts record 1 A, record 2 B, then record 3 A again. A unique tag drops the repeat
// without error, while a distinct (ixPrimary) tag throws, naming record 1, which holds the key.
TEST_F(IndexTreeTest, UniqueKeepsTheFirstRecordDistinctRefusesTheSecond) {
  struct Case {
    const char* name;
    TIndexOptions options;
    std::vector<int32_t> order;
    bool raises;
  };
  const Case cases[] = {
      {"normal", {}, {1, 3, 2}, false},
      {"unique", {ixUnique}, {1, 2}, false},
      {"distinct", {ixPrimary}, {1, 2}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = NewIndex("u" + std::to_string(n++) + ".mdx", "NAME", c.options);
    InsertText(*index, 1, kName, "A");
    InsertText(*index, 2, kName, "B");
    auto again = index_test::TextRecord(*table_, kName, "A");
    EXPECT_EQ(index->CheckKeyViolation(again.data()), c.raises);
    try {
      index->InsertKeys(3, again.data());
      // This line is reached only when InsertKeys returned, which must be a case that raises
      // nothing.
      EXPECT_FALSE(c.raises);
    } catch (const EDbfError& e) {
      EXPECT_TRUE(c.raises);
      EXPECT_STREQ(e.what(),
                   "Key violation. (Key already present in file).\r\nIndex: T\r\nRecord=1 "
                   "Key='A'.");
    }
    EXPECT_EQ(index_test::Walk(*index), c.order);
  }
}

TEST_F(IndexTreeTest, EqualKeysStayInRecordOrderAndEachDeletesAlone) {
  // 100-byte keys: 9 to a page, so ten equal keys take two leaves.
  struct Case {
    const char* name;
    std::vector<int32_t> deleted;
    std::vector<int32_t> left;
  };
  const Case cases[] = {
      {"record 7, in the second leaf", {7}, {1, 2, 3, 4, 5, 6, 8, 9, 10}},
      {"record 3, in the first leaf", {3}, {1, 2, 4, 5, 6, 7, 8, 9, 10}},
      {"the last of the first leaf, then the first of the second", {5, 6},
       {1, 2, 3, 4, 7, 8, 9, 10}},
      {"a record the tag does not hold", {11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "e" + std::to_string(n++) + ".mdx";
    auto index = NewIndex(file, "LONG");
    for (int32_t r = 1; r <= 10; ++r) InsertText(*index, r, kLong, "same");
    // Depth 2 confirms that the ten equal entries span two leaves, so the deletions below act
    // across a leaf boundary.
    ASSERT_EQ(FileTree(*index, file).depth, 2);
    EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Every key is the same, so only the record number picks the entry. Record 11 matches nothing,
    // and the tag keeps all ten.
    for (int32_t r : c.deleted) DeleteText(*index, r, kLong, "same");
    EXPECT_EQ(index_test::Walk(*index), c.left);
    Tree tree = FileTree(*index, file);
    EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
    // The file's leaves, read in page order, must list the same survivors as the walk.
    EXPECT_EQ(index_test::RecNos(tree), c.left);
  }
}

// An entry is found only by its key and record number together, so both deletions below miss and
// the tag keeps both entries.
TEST_F(IndexTreeTest, KeyOfAnotherRecordOrValueDeletesNothing) {
  auto index = NewIndex("t.mdx", "NAME");
  InsertText(*index, 1, kName, "A");
  InsertText(*index, 2, kName, "B");
  DeleteText(*index, 2, kName, "A");  // record 2 does not hold A
  DeleteText(*index, 3, kName, "B");  // nor does record 3 hold B
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{1, 2}));
}

// The tree never shrinks: with every key gone, the file keeps a root with zero keys over one empty
// leaf, two pages at depth 2.
TEST_F(IndexTreeTest, DeletingEveryKeyLeavesAnEmptyLeafUnderAnEmptyRoot) {
  auto index = NewIndex("t.mdx", "NAME");
  std::vector<int> numbers(200);
  for (int i = 0; i < 200; ++i) numbers[i] = i + 1;
  for (int i : numbers) InsertText(*index, i, kName, Key10(i));
  ASSERT_EQ(FileTree(*index, "t.mdx").depth, 2);
  std::mt19937 random(7);
  std::shuffle(numbers.begin(), numbers.end(), random);
  for (int i : numbers) DeleteText(*index, i, kName, Key10(i));
  EXPECT_TRUE(index_test::Walk(*index).empty());
  Tree tree = FileTree(*index, "t.mdx");
  EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
  EXPECT_EQ(tree.depth, 2);
  EXPECT_EQ(tree.pages, 2);
  EXPECT_EQ(index->CurrentRoot()->GetNumEntries(), 0);

  // Keys go into the emptied tree out of order, yet both walks must give key order.
  for (int i : {5, 3, 9}) InsertText(*index, i, kName, Key10(i));
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{3, 5, 9}));
  EXPECT_EQ(index_test::WalkBackward(*index), (std::vector<int32_t>{9, 5, 3}));
}

// In byte order, capitals come before '_' (0x5F), which comes before lower case: A(4), B(2),
// _x(6), a(3), b(1), b(5). Equal keys keep record order even in a descending tag, with 1 before 5.
TEST_F(IndexTreeTest, OrdersByKindAndDirection) {
  struct Case {
    const char* name;
    const char* file;
    const char* expression;
    TIndexOptions options;
    std::vector<int32_t> order;
  };
  // Records: 1 "b" 5, 2 "B" -3, 3 "a" 0.05, 4 "A" -2, 5 "b" 0, 6 "_x" -0.05.
  const Case cases[] = {
      {"MDX character, byte order", "c.mdx", "NAME", {}, {4, 2, 6, 3, 1, 5}},
      {"MDX character descending", "cd.mdx", "NAME", {ixDescending}, {1, 5, 3, 6, 2, 4}},
      {"MDX numbers", "n.mdx", "QTY", {}, {2, 4, 6, 5, 3, 1}},
      {"MDX numbers descending", "nd.mdx", "QTY", {ixDescending}, {1, 3, 5, 6, 4, 2}},
      {"NDX character", "c.ndx", "NAME", {}, {4, 2, 6, 3, 1, 5}},
      {"NDX numbers", "n.ndx", "QTY", {}, {2, 4, 6, 5, 3, 1}},
  };
  // Row i becomes record i + 1. Ordered by value, the numbers -3, -2, -0.05, 0, 0.05, 5 give
  // records 2, 4, 6, 5, 3, 1.
  const std::pair<const char*, double> rows[] = {{"b", 5},    {"B", -3}, {"a", 0.05},
                                                 {"A", -2},   {"b", 0},  {"_x", -0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = NewIndex(c.file, c.expression, c.options);
    int32_t r = 0;
    for (const auto& row : rows) {
      auto record = index_test::TextRecord(*table_, kName, row.first);
      const double qty = row.second;
      table_->SetFieldData(kQty, ftFloat, &qty, record.data());
      // These records go to the index only, numbered 1 to 6 in row order.
      index->InsertKeys(++r, record.data());
    }
    EXPECT_EQ(index_test::Walk(*index), c.order);
    // The backward walk must be the exact reverse, ties included.
    std::vector<int32_t> reversed(c.order.rbegin(), c.order.rend());
    EXPECT_EQ(index_test::WalkBackward(*index), reversed);
  }
}

// Random keys with many repeats, through both ways of filling a tag: the
// same entries in the same order, and trees the reader finds sound.
TEST_F(IndexTreeTest, BottomUpFillHoldsWhatInsertionsHold) {
  struct Case {
    const char* name;
    const char* file;
    const char* expression;
    TIndexOptions options;
  };
  const Case cases[] = {
      {"MDX character", "c.mdx", "NAME", {}},
      {"MDX character descending", "cd.mdx", "NAME", {ixDescending}},
      {"MDX long keys", "l.mdx", "LONG", {}},
      {"MDX numbers", "n.mdx", "QTY", {}},
      {"MDX numbers descending and unique", "nu.mdx", "QTY", {ixDescending, ixUnique}},
      {"MDX unique", "u.mdx", "NAME", {ixUnique}},
      {"NDX character", "c.ndx", "NAME", {}},
      {"NDX long keys", "l.ndx", "LONG", {}},
      {"NDX numbers", "n.ndx", "QTY", {}},
      {"NDX numbers unique", "nu.ndx", "QTY", {ixUnique}},
  };
  // Seed 42 spreads 3000 records over 700 names, 300 long values and 2000 quantities, so every tag
  // meets many repeated keys.
  std::mt19937 random(42);
  for (int i = 0; i < 3000; ++i) {
    auto record = index_test::TextRecord(*table_, kName, Key10(static_cast<int>(random() % 700)));
    table_->SetFieldData(kLong, ftString, Key10(static_cast<int>(random() % 300)).c_str(),
                         record.data());
    const double qty = static_cast<double>(static_cast<int>(random() % 2000) - 1000) / 8;
    table_->SetFieldData(kQty, ftFloat, &qty, record.data());
    table_->AppendRecord(record.data());
  }
  std::vector<uint8_t> record(static_cast<size_t>(table_->RecordSize()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string one_by_one = std::string("i_") + c.file;
    auto inserted = NewIndex(one_by_one, c.expression, c.options);
    for (int32_t r = 1; r <= table_->GetRecordCount(); ++r) {
      table_->ReadRecord(r, record.data());
      inserted->InsertKeys(r, record.data());
    }
    auto built = NewIndex(c.file, c.expression, c.options);
    index_test::FillFromTable(*built, *table_);

    // The one-by-one order serves as the reference, and the fill must match it, ties included.
    const std::vector<int32_t> order = index_test::Walk(*inserted);
    EXPECT_EQ(index_test::Walk(*built), order);
    std::vector<int32_t> reversed(order.rbegin(), order.rend());
    EXPECT_EQ(index_test::WalkBackward(*built), reversed);
    // The reader checks byte order: ascending character keys only.
    const bool byte_order =
        std::string(c.expression) != "QTY" && !c.options.Contains(ixDescending);
    const Tree tree = FileTree(*built, c.file);
    if (byte_order) {
      EXPECT_TRUE(tree.problems.empty()) << tree.problems.front();
    }
    // Record numbers in leaf order must match the walk in every case, including tags whose key
    // bytes do not sort.
    EXPECT_EQ(index_test::RecNos(tree), order);
    // The fill must use no more pages than inserting keys one at a time.
    EXPECT_LE(tree.pages, FileTree(*inserted, one_by_one).pages);

    // Full pages of the fill split as any others when keys come later.
    for (int32_t r = 1; r <= 300; ++r) {
      // These 300 entries copy the keys of existing records, so the keys repeat. Their record
      // numbers, 10001 to 10300, lie beyond the table; for example, r = 1 reads record 8.
      table_->ReadRecord(1 + (r * 7) % table_->GetRecordCount(), record.data());
      inserted->InsertKeys(10'000 + r, record.data());
      built->InsertKeys(10'000 + r, record.data());
    }
    EXPECT_EQ(index_test::Walk(*built), index_test::Walk(*inserted));
    if (byte_order) {
      const Tree grown = FileTree(*built, c.file);
      EXPECT_TRUE(grown.problems.empty()) << grown.problems.front();
    }
  }
}

// The records are b, a, c, a, b, so record 4 repeats record 2's key.
TEST_F(IndexTreeTest, DistinctFillRefusesTheFirstRepeatedKey) {
  for (const char* name : {"b", "a", "c", "a", "b"}) {
    auto record = index_test::TextRecord(*table_, kName, name);
    table_->AppendRecord(record.data());
  }
  auto index = NewIndex("t.mdx", "NAME", {ixPrimary});
  try {
    index_test::FillFromTable(*index, *table_);
    ADD_FAILURE() << "no error";
  } catch (const EDbfError& e) {
    // Inserting in record order, record 4 meets record 2's key first.
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: T\r\nRecord=2 Key='a'.");
  }
  // The failed fill leaves the tag empty, without even records 1 to 3, which were read before the
  // repeat.
  EXPECT_TRUE(index_test::Walk(*index).empty());
}

// Two tags on NAME, one plain and one distinct. With kAllTags and SelectTag(-1), each insert and
// update below reaches both tags, as the walks of each show.
TEST_F(IndexTreeTest, RewritesMoveEntriesAndDeletionsLeaveOnlyDistinctTags) {
  auto index = OpenIndex(*table_, PathOf("t.mdx"), amExclusiveCreate);
  index->CreateTag("NAME", "PLAIN", {});
  index->CreateTag("NAME", "ONCE", {ixPrimary});
  index->SetUpdateMode(IndexUpdateMode::kAllTags);
  index->SelectTag(-1);
  auto a = index_test::TextRecord(*table_, kName, "A");
  auto b = index_test::TextRecord(*table_, kName, "B");
  auto c = index_test::TextRecord(*table_, kName, "C");
  index->InsertKeys(1, a.data());
  index->InsertKeys(2, b.data());

  // An unchanged key touches no page.
  index->Flush();
  // The file bytes stay identical when an update's old and new keys are equal, so no page is
  // written.
  const std::string before = index_test::ReadBytes(PathOf("t.mdx"));
  index->UpdateKeys(1, a.data(), a.data());
  index->Flush();
  EXPECT_EQ(index_test::ReadBytes(PathOf("t.mdx")), before);

  // A new key that a distinct tag holds already changes no tag.
  try {
    // Changing record 1 from A to B fails because ONCE already holds B for record 2.
    index->UpdateKeys(1, a.data(), b.data());
    ADD_FAILURE() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Key violation. (Key already present in file).\r\nIndex: ONCE\r\n"
                           "Record=2 Key='B'.");
  }
  index->SelectTagByName("PLAIN");
  // PLAIN is unchanged as well: the violation stops the update before any tag moves.
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{1, 2}));

  index->SelectTag(-1);
  // Changing record 1 from A to C moves it after record 2 in both tags.
  index->UpdateKeys(1, a.data(), c.data());
  for (const char* tag : {"PLAIN", "ONCE"}) {
    SCOPED_TRACE(tag);
    index->SelectTagByName(tag);
    EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{2, 1}));
  }

  index->SelectTag(-1);
  // RecordDeleted drops record 2 from ONCE only, while PLAIN keeps it.
  index->RecordDeleted(2, b.data());
  index->SelectTagByName("PLAIN");
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{2, 1}));
  index->SelectTagByName("ONCE");
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{1}));
  index->SelectTag(-1);
  // With B gone from ONCE, a record holding B no longer violates that tag.
  EXPECT_FALSE(index->CheckKeyViolation(b.data()));
}

// Record r holds Key10((r - 1) % 100), so key 40 belongs to records 41, 141 and 241, and record 41
// comes first.
TEST_F(IndexTreeTest, SearchesAndSequentialNumbers) {
  auto index = NewIndex("t.mdx", "NAME");
  // 300 records over 100 keys: three each.
  for (int32_t r = 1; r <= 300; ++r) {
    auto record = index_test::TextRecord(*table_, kName, Key10((r - 1) % 100));
    table_->AppendRecord(record.data());
    index->InsertKeys(r, record.data());
  }
  const std::string key = Key10(40);
  auto k = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  ASSERT_TRUE(index->SearchKey(k(key), smExact));
  EXPECT_EQ(index->GetPhysicalRecNo(), 41);
  ASSERT_TRUE(index->SearchKey(k(key), smAfter));
  EXPECT_EQ(index->GetPhysicalRecNo(), 42);  // Key10(41)'s first record
  // The built key is "K0045" plus spaces, which is Key10(45) itself, and record 46 holds it first.
  ASSERT_TRUE(index->SearchKey(k(Key10(40).substr(0, 4) + "5     "), smNearest));
  EXPECT_EQ(index->GetPhysicalRecNo(), 46);
  // "K0099x" lies above every key, and Key10(99) is the last key, so neither search finds an
  // entry.
  EXPECT_FALSE(index->SearchKey(k(Key10(99).substr(0, 4) + "9x    "), smNearest));
  EXPECT_FALSE(index->SearchKey(k(Key10(99)), smAfter));

  // Record 250 holds Key10(49). The sequential number read there must lead back to that record
  // from before the first entry.
  index->GotoRecord(250);
  EXPECT_EQ(index->GetPhysicalRecNo(), 250);
  const int32_t position = index->GetSequentialRecNo();
  index->GoBeforeFirst();
  index->SetSequentialRecNo(position);
  EXPECT_EQ(index->GetPhysicalRecNo(), 250);
  EXPECT_GE(index->GetSequentialRecordCount(), 300);
}

// Both bounds of a range are inclusive, so K0020 to K0029 gives records 20 to 29.
TEST_F(IndexTreeTest, RangeAboveEveryKeyLeavesNothing) {
  auto index = NewIndex("t.mdx", "NAME");
  for (int32_t r = 1; r <= 100; ++r) InsertText(*index, r, kName, Key10(r));
  const std::string low = Key10(20), high = Key10(29), beyond = "Z         ";
  auto k = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  index->SetRange(k(low), k(high));
  std::vector<int32_t> expected;
  for (int32_t r = 20; r <= 29; ++r) expected.push_back(r);
  EXPECT_EQ(index_test::Walk(*index), expected);
  index->SetRange(k(beyond), k(beyond));
  EXPECT_TRUE(index_test::Walk(*index).empty());
  index->CancelRange();
  EXPECT_EQ(index_test::Walk(*index).size(), 100u);
}

// Another handle on the same file, both shared: each search re-reads the
// tag header and the pages on its way.
TEST_F(IndexTreeTest, SharedHandlesSeeEachOthersKeys) {
  { auto index = NewIndex("t.ndx", "NAME"); }
  // The scope above created t.ndx and closed it. The table reopens shared so that two handles can
  // open the same index shared.
  table_->Close();
  table_->SetMode(amSharedOpen);
  table_->Open();
  auto writer = OpenIndex(*table_, PathOf("t.ndx"), amSharedOpen);
  auto reader = OpenIndex(*table_, PathOf("t.ndx"), amSharedOpen);
  // Keys fall as record numbers rise: record 100 holds Key10(1), so key order walks records 100
  // down to 1.
  for (int i = 1; i <= 100; ++i) InsertText(*writer, i, kName, Key10(101 - i));
  std::vector<int32_t> expected;
  for (int i = 100; i >= 1; --i) expected.push_back(i);
  // Resync before the walk lets the reader see the writer's keys.
  reader->Resync(false);
  EXPECT_EQ(index_test::Walk(*reader), expected);
  // Record 50 holds Key10(101 - 50). The writer must see the reader's deletion after its own
  // Resync.
  DeleteText(*reader, 50, kName, Key10(51));
  writer->Resync(false);
  expected.erase(std::find(expected.begin(), expected.end(), 50));
  EXPECT_EQ(index_test::Walk(*writer), expected);
}

}  // namespace
