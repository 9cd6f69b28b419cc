// The bytes of new index files and tags, and how files are recognised.
#include <gtest/gtest.h>

#include <string>

#include "dbf/errors.h"
#include "index/index_format.h"
#include "tests/index/index_test_support.h"

namespace {

using index_test::CreateTable;
using index_test::OpenIndex;

// Little-endian readers at byte offsets of a whole file held in a string.
uint32_t Le32(const std::string& bytes, size_t at) {
  return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}
uint16_t Le16(const std::string& bytes, size_t at) {
  return ReadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}
uint8_t Byte(const std::string& bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// Each test gets the same songs.dbf: NAME character 10, QTY numeric 8, LONG character 100; lang_id
// goes to the table unchanged.
class IndexFileTest : public TempDirTest {
 protected:
  std::unique_ptr<TDbfFile> Table(TTableFormat format = tfDBase4, uint8_t lang_id = 0) {
    return CreateTable(PathOf("songs.dbf"), format,
                       {{"NAME", 'C', 10, 0}, {"QTY", 'N', 8, 0}, {"LONG", 'C', 100, 0}},
                       lang_id);
  }
};

TEST_F(IndexFileTest, NewMdxIsOneHeaderOf2048Bytes) {
  auto table = Table(tfDBase4, 0x37);
  {
    // auto_create makes the missing file, which Created() then reports.
    auto index = OpenIndex(*table, PathOf("songs.mdx"), amExclusiveOpen, /*auto_create=*/true);
    EXPECT_TRUE(index->Created());
    EXPECT_TRUE(index->IsMdx());
    EXPECT_EQ(index->IndexVersion(), index_format::kMdx4Version);
    index->CloseIndexFile();
  }
  const std::string bytes = index_test::ReadBytes(PathOf("songs.mdx"));
  // Only the 2048-byte header: no tag yet.
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(Byte(bytes, 0), 2);
  // Bytes 4 to 18 hold the table name without its extension, zero-filled.
  EXPECT_EQ(bytes.substr(4, 15), std::string("songs\0\0\0\0\0\0\0\0\0\0", 15));
  // Two 512-byte blocks make one 1024-byte page, so the 2048-byte header fills blocks 0 to 3 and
  // the next free block, at byte 32, is 4.
  EXPECT_EQ(Le16(bytes, 20), 2);
  EXPECT_EQ(Le16(bytes, 22), 1024);
  EXPECT_EQ(Byte(bytes, 24), 1);
  EXPECT_EQ(Byte(bytes, 25), 48);
  // The descriptor size: 32 bytes here, and descriptor 0 starts at 512 + 32 = 544.
  EXPECT_EQ(Byte(bytes, 26), 32);
  EXPECT_EQ(Le16(bytes, 28), 0);
  // The language id given to the table is copied into the index header.
  EXPECT_EQ(Byte(bytes, 31), 0x37);
  EXPECT_EQ(Le32(bytes, 32), 4u);
  EXPECT_EQ(Byte(bytes, 529), 1);
  EXPECT_NE(Byte(bytes, 1), 0);   // creation year - 1900
  EXPECT_NE(Byte(bytes, 44), 0);  // update year - 1900
}

TEST_F(IndexFileTest, FirstTagTakesBlocksFourAndSix) {
  auto table = Table();
  {
    auto index = OpenIndex(*table, PathOf("songs.mdx"), amExclusiveCreate);
    index->CreateTag("NAME", "name", {});
    EXPECT_EQ(index->TagNames(), std::vector<std::string>{"NAME"});
    index->CloseIndexFile();
  }
  const std::string bytes = index_test::ReadBytes(PathOf("songs.mdx"));
  // Two pages more: the tag header at blocks 4 and 5, the empty root at 6 and 7, so the next free
  // block becomes 8.
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(Le32(bytes, 32), 8u);  // next free block
  EXPECT_EQ(Le16(bytes, 28), 1);
  // Descriptor 0 at 544: header block, name, key format, 0 0 0 2, type.
  EXPECT_EQ(Le32(bytes, 544), 4u);
  EXPECT_EQ(bytes.substr(548, 5), std::string("NAME\0", 5));
  // Byte 15 of the descriptor holds the same key format byte as h + 8 of the tag header.
  EXPECT_EQ(Byte(bytes, 544 + 15), 0x10);
  EXPECT_EQ(Byte(bytes, 544 + 19), 2);
  EXPECT_EQ(Byte(bytes, 544 + 20), 'C');
  // Tag header at block 4 (byte 2048).
  const size_t h = 2048;
  EXPECT_EQ(Le32(bytes, h + 0), 6u);  // root at block 6
  EXPECT_EQ(Le32(bytes, h + 4), 6u);  // 4 after clearing, + 2 for the root
  EXPECT_EQ(Byte(bytes, h + 8), 0x10);
  EXPECT_EQ(Byte(bytes, h + 9), 'C');
  EXPECT_EQ(Le16(bytes, h + 10), 0);
  // Key length 10 from the NAME field; 16-byte entries after the page's first 8 bytes give (1024 −
  // 8) / 16 = 63.5, rounded down to 63 keys.
  EXPECT_EQ(Le16(bytes, h + 12), 10);
  EXPECT_EQ(Le16(bytes, h + 14), 63);
  EXPECT_EQ(Le16(bytes, h + 16), 0);
  EXPECT_EQ(Le16(bytes, h + 18), 16);
  EXPECT_EQ(Le16(bytes, h + 20), 2);
  EXPECT_EQ(Byte(bytes, h + 23), 0);
  EXPECT_EQ(bytes.substr(h + 24, 5), std::string("NAME\0", 5));
  EXPECT_EQ(Byte(bytes, h + 246), 1);
  // The root: an empty page.
  EXPECT_EQ(bytes.substr(3072, 1024), std::string(1024, '\0'));
}

TEST_F(IndexFileTest, NewNdxIsAHeaderAndOneEmptyRoot) {
  // A dBase III table, and a tag given an empty name.
  auto table = Table(tfDBase3);
  {
    auto index = OpenIndex(*table, PathOf("qty.ndx"), amExclusiveCreate);
    EXPECT_FALSE(index->IsMdx());
    index->CreateTag("QTY", "", {});
    index->CloseIndexFile();
  }
  const std::string bytes = index_test::ReadBytes(PathOf("qty.ndx"));
  // NDX pages are 512 bytes: one header page and one empty root page.
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(Le32(bytes, 0), 1u);  // root page
  EXPECT_EQ(Le32(bytes, 4), 2u);  // pages in the file
  EXPECT_EQ(Byte(bytes, 8), 0);
  // 'N' marks a numeric key; QTY keys are 8 bytes and entries 16, so (512 − 4) / 16 = 31.75 gives
  // 31 per page.
  EXPECT_EQ(Byte(bytes, 9), 'N');
  EXPECT_EQ(Le16(bytes, 10), 0x5800);
  EXPECT_EQ(Le16(bytes, 12), 8);
  EXPECT_EQ(Le16(bytes, 14), 31);
  EXPECT_EQ(Le16(bytes, 16), 1);
  EXPECT_EQ(Le16(bytes, 18), 16);
  EXPECT_EQ(bytes.substr(24, 4), std::string("QTY\0", 4));
  EXPECT_EQ(bytes.substr(512), std::string(512, '\0'));
}

// The character cases fit entry size = 4 bytes in MDX or 8 in NDX plus the key length rounded up
// to 4, and keys per page = (page − its count bytes) / entry, rounded down: NDX NAME is 8 + 12 =
// 20 and (512 − 4) / 20 = 25; MDX LONG is 4 + 100 = 104 and (1024 − 8) / 104 = 9.
TEST_F(IndexFileTest, KeyLayoutFollowsTheKeyLength) {
  struct Case {
    const char* name;
    const char* file;
    const char* expression;
    int entry_size;
    int keys_per_page;
  };
  const Case cases[] = {
      {"MDX character 10", "a.mdx", "NAME", 16, 63},
      {"MDX numeric", "b.mdx", "QTY", 16, 63},
      {"MDX character 100", "c.mdx", "LONG", 104, 9},
      {"NDX character 10", "d.ndx", "NAME", 20, 25},
      {"NDX numeric", "e.ndx", "QTY", 16, 31},
      {"NDX character 100", "f.ndx", "LONG", 108, 4},
  };
  auto table = Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = OpenIndex(*table, PathOf(c.file), amExclusiveCreate);
    index->CreateTag(c.expression, "T", {});
    // The header of the tag just created, which CreateTag leaves selected, read at the same
    // offsets as in the file.
    const uint8_t* h = index->CurrentTagHeader();
    EXPECT_EQ(ReadLE16(h + 18), c.entry_size);
    EXPECT_EQ(ReadLE16(h + 14), c.keys_per_page);
  }
}

TEST_F(IndexFileTest, KindFollowsTheExtension) {
  struct Case {
    const char* file;
    bool mdx;
  };
  // Only the last extension counts and its case is ignored; anything other than .mdx opens as NDX.
  const Case cases[] = {{"x.Mdx", true}, {"x.MDX", true}, {"x.ndx", false},
                        {"x.idx", false}, {"noext", false}, {"x.mdx.ndx", false}};
  auto table = Table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto index = OpenIndex(*table, PathOf(c.file), amExclusiveCreate);
    EXPECT_EQ(index->IsMdx(), c.mdx);
  }
}

TEST_F(IndexFileTest, TagNamesAndExpressionsAreCutToTheirFields) {
  auto table = Table();
  // An expression of 250 characters, longer than the tag header keeps.
  std::string expression = "NAME";
  while (expression.size() < 250) expression += "+''";
  expression.resize(250);  // ends inside "+''": cut back to a whole one
  while (expression.size() > 4 && expression.substr(expression.size() - 3) != "+''") {
    expression.pop_back();
  }
  {
    auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveCreate);
    // A 15-character tag name, longer than the descriptor's name field.
    index->CreateTag(expression, "abcdefghijklmno", {});
    EXPECT_EQ(index->SelectedTagName(), "abcdefghijklmno");
    index->CloseIndexFile();
  }
  const std::string bytes = index_test::ReadBytes(PathOf("t.mdx"));
  // The descriptor keeps 10 characters, upper-cased, then a zero.
  EXPECT_EQ(bytes.substr(548, 11), std::string("ABCDEFGHIJ\0", 11));
  // The tag header keeps the first 219 characters of the expression and a terminating zero.
  EXPECT_EQ(bytes.substr(2048 + 24, 220), expression.substr(0, 219) + std::string(1, '\0'));

  auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveOpen);
  // Lookup ignores case and matches the cut name; the full 15-character name is no longer found.
  EXPECT_EQ(index->FindTag("abcdefghij"), 0);
  EXPECT_EQ(index->FindTag("ABCDEFGHIJKLMNO"), -1);
}

TEST_F(IndexFileTest, DBase7MdxKeepsLongNamesAndTakesItsDescriptorSize) {
  auto table = Table(tfDBase7);
  {
    auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveCreate);
    EXPECT_EQ(index->IndexVersion(), index_format::kMdx7Version);
    index->CreateTag("NAME", "a_rather_long_tag_name", {});
    index->CreateTag("QTY", "quantity", {ixDescending});
    index->CloseIndexFile();
  }
  std::string bytes = index_test::ReadBytes(PathOf("t.mdx"));
  // A dBase 7 table gets the dBase 7 index version, written as 3 at byte 0.
  EXPECT_EQ(Byte(bytes, 0), 3);
  EXPECT_EQ(Byte(bytes, 26), 48);
  // With 48-byte descriptors, descriptor 0 is at 512 + 48 = 560, its name at +4 and key type at
  // +42, and descriptor 1 at 608; the 22-character name is kept whole, upper-cased.
  EXPECT_EQ(bytes.substr(512 + 48 + 4, 23), std::string("A_RATHER_LONG_TAG_NAME\0", 23));
  EXPECT_EQ(Byte(bytes, 512 + 48 + 42), 'C');
  EXPECT_EQ(Byte(bytes, 512 + 96 + 42), 'N');

  // Whatever the descriptor size byte says, a dBase 7 MDX is read with it.
  auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveOpen);
  EXPECT_EQ(index->TagNames(),
            (std::vector<std::string>{"A_RATHER_LONG_TAG_NAME", "QUANTITY"}));
}

TEST_F(IndexFileTest, TooManyTagsAndKeysOfOtherKindsAreRefused) {
  auto table = CreateTable(PathOf("d.dbf"), tfDBase4,
                           {{"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}});
  auto index = OpenIndex(*table, PathOf("d.mdx"), amExclusiveCreate);
  // A date field and a logical expression are both refused, and neither adds a tag.
  for (const char* expression : {"BORN", "NAME = 'x'"}) {
    SCOPED_TRACE(expression);
    try {
      index->CreateTag(expression, "BAD", {});
      ADD_FAILURE() << "no error";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Invalid index type: can only be string or float.");
    }
  }
  EXPECT_EQ(index->TagCount(), 0);
  // 47 tags fit; the 48th is refused and the tag count stays at 47.
  for (int i = 0; i < 47; ++i) index->CreateTag("NAME", "T" + std::to_string(i), {});
  try {
    index->CreateTag("NAME", "T47", {});
    ADD_FAILURE() << "a 48th tag";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Can not create index: too many indexes in file.");
  }
  EXPECT_EQ(index->TagCount(), 47);
}

TEST_F(IndexFileTest, TagsAreMadeOnlyOnATableHeldAlone) {
  auto table = Table();
  table->Close();
  table->SetMode(amSharedOpen);
  table->Open();
  // The table is held shared; the index file is still made, but adding a tag needs the table
  // alone.
  auto index = OpenIndex(*table, PathOf("t.mdx"), amSharedCreate);
  try {
    index->CreateTag("NAME", "NAME", {});
    ADD_FAILURE() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
}

TEST_F(IndexFileTest, MissingFileIsTheGeneralError) {
  auto table = Table();
  try {
    OpenIndex(*table, PathOf("none.mdx"), amExclusiveOpen);
    ADD_FAILURE() << "opened";
  } catch (const EDbfError&) {
    ADD_FAILURE() << "an engine error";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + PathOf("none.mdx") + "\".");
  }
}

TEST_F(IndexFileTest, DeletingATagKeepsTheOthersUnderTheirNames) {
  auto table = Table();
  // Records 1, 2 and 3 hold NAME Bob, Al and Cy.
  for (const char* name : {"Bob", "Al", "Cy"}) {
    auto record = index_test::TextRecord(*table, 0, name);
    table->AppendRecord(record.data());
  }
  {
    auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveCreate);
    index->CreateTag("NAME", "FIRST", {});
    index->CreateTag("NAME", "SECOND", {ixDescending});
    index->CreateTag("QTY", "THIRD", {});
    // kAllTags with SelectTag(-1) comes before each fill that must give keys to every tag.
    index->SetUpdateMode(IndexUpdateMode::kAllTags);
    index->SelectTag(-1);
    index_test::FillFromTable(*index, *table);
    index->DeleteTag("FIRST");
    index->CloseIndexFile();
  }
  auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveOpen);
  EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"SECOND", "THIRD"}));
  // A lower-case name finds SECOND; descending by NAME the order is Cy (3), Bob (1), Al (2).
  index->SelectTagByName("second");
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{3, 1, 2}));
  index->SelectTagByName("THIRD");
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{1, 2, 3}));
}

// Rebuilding every tag: the file shrinks to its header, the tag headers and
// empty roots, and the fill that follows gives each tag its keys again.
TEST_F(IndexFileTest, ClearingTheWholeIndexAndFillingItAgain) {
  auto table = Table();
  for (int i = 0; i < 500; ++i) {
    // 37 and 500 share no factor, so names N0 to N499 each appear once; QTY is 501 minus the
    // record number, the reverse of record order.
    auto record = index_test::TextRecord(*table, 0, "N" + std::to_string((i * 37) % 500));
    const double qty = 500 - i;
    table->SetFieldData(1, ftFloat, &qty, record.data());
    table->AppendRecord(record.data());
  }
  std::vector<int32_t> by_name, by_qty;
  {
    auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveCreate);
    index->CreateTag("NAME", "NAME", {});
    index->CreateTag("QTY", "QTY", {});
    index->SetUpdateMode(IndexUpdateMode::kAllTags);
    index->SelectTag(-1);
    index_test::FillFromTable(*index, *table);
    index->SelectTagByName("NAME");
    by_name = index_test::Walk(*index);
    index->SelectTagByName("QTY");
    by_qty = index_test::Walk(*index);
    ASSERT_EQ(by_name.size(), 500u);

    index->SelectTag(-1);
    index->ClearIndex();
    // After the flush the file is 2048 + 4 × 1024 = 6144 bytes.
    index->Flush();
    // Header, two tag headers, two empty roots.
    EXPECT_EQ(SizeOf(PathOf("t.mdx")), 2048 + 4 * 1024);
    index->SelectTagByName("NAME");
    EXPECT_TRUE(index_test::Walk(*index).empty());
    // Mode and selection are set again before the second fill, as before the first.
    index->SetUpdateMode(IndexUpdateMode::kAllTags);
    index->SelectTag(-1);
    index_test::FillFromTable(*index, *table);
    index->CloseIndexFile();
  }
  auto index = OpenIndex(*table, PathOf("t.mdx"), amExclusiveOpen);
  index->SelectTagByName("NAME");
  // The refilled file, reread, gives the same orders as before the clear.
  EXPECT_EQ(index_test::Walk(*index), by_name);
  index->SelectTagByName("QTY");
  EXPECT_EQ(index_test::Walk(*index), by_qty);
}

TEST_F(IndexFileTest, ACursorWalksTheSelectedTag) {
  auto table = Table();
  for (const char* name : {"B", "A", "C"}) {
    auto record = index_test::TextRecord(*table, 0, name);
    table->AppendRecord(record.data());
  }
  auto index = OpenIndex(*table, PathOf("t.ndx"), amExclusiveCreate);
  index->CreateTag("NAME", "", {});
  index_test::FillFromTable(*index, *table);
  std::unique_ptr<TVirtualCursor> cursor = index->MakeCursor();
  // After First, the first Next gives the first key's record: 2 (A), then 1 (B), then 3 (C).
  cursor->First();
  std::vector<int32_t> order;
  while (cursor->Next()) order.push_back(cursor->GetPhysicalRecNo());
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 3}));
  EXPECT_FALSE(cursor->Next());
  cursor->Last();
  // After Last, Prev lands on the last key's record, 3.
  ASSERT_TRUE(cursor->Prev());
  EXPECT_EQ(cursor->GetPhysicalRecNo(), 3);
  cursor->SetPhysicalRecNo(1);
  EXPECT_EQ(cursor->GetPhysicalRecNo(), 1);
  // Record 1 (B) is second in key order, so its sequential number is 2.
  EXPECT_EQ(cursor->GetSequentialRecNo(), 2);
  // The count is only checked to be at least the 3 records.
  EXPECT_GE(cursor->GetSequentialRecordCount(), 3);
}

}  // namespace
