// Collation of character keys: byte order without a locale, the locale's
// collation otherwise (the same one the expression engine compares texts
// with), and what an MDX does when its locale cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "platform/codepage.h"
#include "tests/index/index_test_support.h"

namespace {

using index_test::CreateTable;
using index_test::OpenIndex;

class IndexLocaleTest : public TempDirTest {
 protected:
  // A table whose language driver is `lang_id`, with one record per name
  // (given in UTF-8), and an MDX with one tag on NAME filled from it.
  void MakeTable(uint8_t lang_id, const std::vector<std::string>& names) {
    table_ = CreateTable(PathOf("t.dbf"), tfDBase4, {{"NAME", 'C', 10, 0}}, lang_id);
    for (const std::string& name : names) {
      const std::string text = platform::Utf8ToCodePage(table_->UseCodePage(), name);
      auto record = index_test::TextRecord(*table_, 0, text);
      table_->AppendRecord(record.data());
    }
    auto index = OpenIndex(*table_, PathOf("t.mdx"), amExclusiveCreate);
    index->CreateTag("NAME", "NAME", {});
    index_test::FillFromTable(*index, *table_);
    index->CloseIndexFile();
  }

  void SetMdxByte(int offset, uint8_t value) {
    std::fstream file(PathOf("t.mdx"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.put(static_cast<char>(value));
  }

  std::unique_ptr<TIndexFile> Reopen(TDbfLocaleErrorEvent handler = nullptr) {
    auto index = std::make_unique<TIndexFile>(table_.get());
    index->SetFileName(PathOf("t.mdx"));
    index->SetMode(amExclusiveOpen);
    index->SetTableCodePage(table_->UseCodePage());
    index->SetOnLocaleError(std::move(handler));
    index->OpenIndexFile();
    if (!index->IgnoreIndex()) index->SelectTagByName("NAME");
    return index;
  }

  std::unique_ptr<TDbfFile> table_;
};

TEST_F(IndexLocaleTest, WithoutALanguageDriverKeysAreInByteOrder) {
  MakeTable(0, {"b", "B", "a", "A", "_"});
  auto index = Reopen();
  EXPECT_EQ(index->Locale(), LocaleBinary);
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{4, 2, 5, 3, 1}));
}

// Under driver 0x37 (code page 850, English): the locale's order, which is
// the order in which the expression engine's "<=" puts the same texts.
TEST_F(IndexLocaleTest, LanguageDriverCollatesAsTheExpressionEngine) {
  const std::vector<std::string> names = {"apple", "Zebra", "\xC3\x84pfel", "zoo", "abc",
                                          "ABC",   "_x",    "\xC3\x81" "bc", "Apple", "b"};
  MakeTable(0x37, names);
  auto index = Reopen();
  EXPECT_EQ(index->Locale(), 0x0409u);
  const std::vector<int32_t> order = index_test::Walk(*index);
  ASSERT_EQ(order.size(), names.size());
  EXPECT_NE(order.front(), 2);  // not byte order, where "Zebra" would lead the capitals

  // Insertions one at a time agree with the sorted fill.
  auto again = OpenIndex(*table_, PathOf("again.mdx"), amExclusiveCreate);
  again->CreateTag("NAME", "NAME", {});
  std::vector<uint8_t> record(static_cast<size_t>(table_->RecordSize()));
  for (int32_t r = 1; r <= table_->GetRecordCount(); ++r) {
    table_->ReadRecord(r, record.data());
    again->InsertKeys(r, record.data());
  }
  EXPECT_EQ(index_test::Walk(*again), order);

  TDbfParser filter(table_.get());
  filter.SetIgnoreCase(false);
  std::vector<uint8_t> a(record.size()), b(record.size());
  for (size_t i = 1; i < order.size(); ++i) {
    table_->ReadRecord(order[i - 1], a.data());
    table_->ReadRecord(order[i], b.data());
    const std::string next(reinterpret_cast<const char*>(b.data()) + 1, 10);
    filter.Parse("NAME <= '" + next + "'");
    EXPECT_NE(filter.Evaluate(a.data())[0], 0) << "records " << order[i - 1] << ", " << order[i];
  }
}

// Keys of plain letters are compared without their trailing spaces; keys
// with a tab, a no-break space, a control character or "ß" by the whole
// key. Both kinds in one tag, put in one by one while held back, found by
// a search, and in the order the collation gives the whole keys.
TEST_F(IndexLocaleTest, KeysComparedWithAndWithoutTheirSpacesKeepTheCollationsOrder) {
  const std::vector<std::string> names = {
      "Strasse", "Stra\xC3\x9F" "e", "a\tb", "ab",    "a b",  "A",        "a\x01" "b",
      "aeble",   "\xC3\xA6" "ble", "Song 10", "Song 1", "song 2", "a\xC2\xA0" "b", "\xC3\x84pfel",
      "Apfel",   "ss",         "\xC3\x9F", "s",       "Stra",  "a",    "b"};
  MakeTable(0x37, {});
  auto index = OpenIndex(*table_, PathOf("mixed.mdx"), amExclusiveCreate);
  index->CreateTag("NAME", "NAME", {});
  const uint32_t lcid = index->Locale();
  std::vector<std::string> keys;     // the table's code page
  std::vector<std::string> locales;  // the locale's
  for (const std::string& name : names) {
    std::string text = platform::Utf8ToCodePage(table_->UseCodePage(), name);
    auto record = index_test::TextRecord(*table_, 0, text);
    table_->AppendRecord(record.data());
    index->InsertKeys(table_->GetRecordCount(), record.data());
    text.resize(10, ' ');
    keys.push_back(text);
    text = platform::Utf8ToCodePage(platform::LocaleAnsiCodePage(lcid), name);
    text.resize(10, ' ');
    locales.push_back(text);
  }
  std::vector<int32_t> expected(names.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int32_t>(i + 1);
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
    const std::string& ka = locales[static_cast<size_t>(a - 1)];
    const std::string& kb = locales[static_cast<size_t>(b - 1)];
    return platform::CompareLocaleText(lcid, 0, ka.data(), 10, kb.data(), 10) < 0;
  });
  EXPECT_EQ(index_test::Walk(*index), expected);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // A search key is in the collation's code page.
    ASSERT_TRUE(index->SearchKey(reinterpret_cast<const uint8_t*>(locales[i].data()), smExact));
    EXPECT_EQ(keys[static_cast<size_t>(index->GetPhysicalRecNo() - 1)], keys[i]);
  }
}

TEST_F(IndexLocaleTest, AnMdxOfAnotherLanguageDriverIsReportedToTheOwner) {
  MakeTable(0x37, {"b", "a", "c"});
  SetMdxByte(31, 0x58);
  struct Case {
    const char* name;
    bool has_handler;
    TLocaleSolution answer;
    bool ignored;
    bool maintained;
  };
  const Case cases[] = {
      {"no handler: not used", false, lsSkipIndex, true, false},
      {"skip", true, lsSkipIndex, true, false},
      {"read only", true, lsReadOnlyIndex, false, false},
      {"a locale to use", true, LocaleBinary, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TLocaleError> reported;
    TDbfLocaleErrorEvent handler;
    if (c.has_handler) {
      handler = [&](TLocaleError& error, TLocaleSolution& solution) {
        reported.push_back(error);
        EXPECT_EQ(solution, lsSkipIndex);
        solution = c.answer;
      };
    }
    auto index = Reopen(handler);
    EXPECT_EQ(index->IgnoreIndex(), c.ignored);
    if (c.has_handler) {
      EXPECT_EQ(reported, std::vector<TLocaleError>{leLanguageMismatch});
    }
    if (c.ignored) continue;
    EXPECT_EQ(index->Maintained(), c.maintained);
    EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{2, 1, 3}));
    auto record = index_test::TextRecord(*table_, 0, "0");
    index->InsertKeys(4, record.data());
    EXPECT_EQ(index_test::Walk(*index), c.maintained ? (std::vector<int32_t>{4, 2, 1, 3})
                                                     : (std::vector<int32_t>{2, 1, 3}));
    index->DeleteKeys(4, record.data());
  }
}

TEST_F(IndexLocaleTest, ALocaleNotSupportedHereIsReported) {
  // Driver 0x57 names no locale this system supports.
  MakeTable(0x57, {"b", "a"});
  std::vector<TLocaleError> reported;
  auto index = Reopen([&](TLocaleError& error, TLocaleSolution& solution) {
    reported.push_back(error);
    solution = LocaleBinary;
  });
  EXPECT_EQ(reported, std::vector<TLocaleError>{leLocaleUnsupported});
  EXPECT_FALSE(index->IgnoreIndex());
  EXPECT_EQ(index_test::Walk(*index), (std::vector<int32_t>{2, 1}));
}

TEST_F(IndexLocaleTest, ADriverOnlyInTheMdxGivesItsLocale) {
  MakeTable(0, {"b", "a"});
  SetMdxByte(31, 0x37);
  auto index = Reopen();
  EXPECT_FALSE(index->IgnoreIndex());
  EXPECT_EQ(index->Locale(), 0x0409u);
}

}  // namespace
