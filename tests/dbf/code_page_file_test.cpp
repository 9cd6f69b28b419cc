/*
 * Tests how the text of a code page file maps to a code page number, and how a table takes its
 * code page from that file when its language-driver byte is 0. A nonzero driver byte wins over any
 * file. The table test writes a fresh table and code page file for each case and opens it
 * exclusively. It then checks the chosen code page, its source and the file name, and for
 * file-sourced cases round-trips a Cyrillic word through a record.
 */
#include "dbf/code_page_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/new_table.h"
#include "platform/codepage.h"
#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tests/support/table_image.h"

namespace {

// Case, surrounding whitespace, line ends, a three-byte prefix as in the CP866 case, and prefixes
// such as ANSI, OEM, IBM or Windows- are all accepted. ISO 8859 parts map to 28590 plus the part
// number, so 8859-15 gives 28605. Unknown or incomplete names give 0.
TEST(CodePageFileTest, NamesAsShapefileProgramsWriteThem) {
  struct Case {
    const char* text;
    int code_page;  // 0: names none known here
  } cases[] = {
      {"CP1251", 1251},
      {"cp1251\r\n", 1251},
      {"1251", 1251},
      {" 1252 \n", 1252},
      {"ANSI 1251", 1251},
      {"Windows-1250", 1250},
      {"IBM866", 866},
      {"OEM 437", 437},
      {"\xEF\xBB\xBF" "CP866\n", 866},
      {"UTF-8", 65001},
      {"utf8", 65001},
      {"ISO-8859-1", 28591},
      {"ISO 8859-5", 28595},
      {"ISO8859-15", 28605},
      {"88591", 28591},
      {"8859-2", 28592},
      {"LATIN1", 28591},
      // Good names, and then the ones that name nothing convertible here.
      {"KOI8-R", 0},
      {"UTF-16", 0},
      {"CP9999", 0},
      {"ISO-8859-", 0},
      {"", 0},
      {"12.5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CodePageOfCodePageText(c.text), c.code_page);
  }
}

class CodePageFileTableTest : public EngineTest {};

// A table with language-driver byte 0 reads and writes its texts in the code
// page its code page file names; a language driver has the say over one.
TEST_F(CodePageFileTableTest, ATableWithoutDriverTakesTheCodePageFile) {
  using Source = TDbfFile::CodePageSource;
  struct Case {
    const char* label;
    uint8_t version, lang;
    const char* cpg_name;  // null: no code page file
    const char* cpg_text;
    int code_page;
    Source source;
  } cases[] = {
      {"no driver, CP1251", 0x03, 0x00, "t.cpg", "CP1251", 1251, Source::kCodePageFile},
      {"no driver, upper-case file name", 0x03, 0x00, "t.CPG", "UTF-8", 65001,
       Source::kCodePageFile},
      {"no driver, a name not known here", 0x03, 0x00, "t.cpg", "KOI8-R", 1252,
       Source::kSystemDefault},
      {"no driver, no file", 0x03, 0x00, nullptr, "", 1252, Source::kSystemDefault},
      {"a driver", 0x03, 0x65, "t.cpg", "CP1251", 866, Source::kLanguageDriver},
      {"a driver of no code page", 0x03, 0x57, "t.cpg", "CP1251", 1252, Source::kLanguageDriver},
  };
  const FieldRow fields[] = {{"NAME", 'C', 12}};  // "Тверь" is 10 bytes in UTF-8
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = TableFile(c.version, c.lang, fields, 0, 0).Write(PathOf("t.dbf"));
    // Both spellings are removed so that each case sees only the file it writes itself.
    std::filesystem::remove(PathOf("t.cpg"));
    std::filesystem::remove(PathOf("t.CPG"));
    if (c.cpg_name != nullptr) FileImage(std::string(c.cpg_text)).Write(PathOf(c.cpg_name));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amExclusiveOpen);
    table.Open();
    // Without a usable file the table falls back to 1252 as the system default. In the driver
    // cases the file is present but the driver byte decides.
    EXPECT_EQ(table.UseCodePage(), c.code_page);
    EXPECT_EQ(table.CodePageOrigin(), c.source);
    EXPECT_EQ(table.CodePageFileName(),
              c.source == Source::kCodePageFile ? PathOf(c.cpg_name) : std::string());
    // Only cases whose code page came from the file go on to store text.
    if (c.source != Source::kCodePageFile) continue;
    // Texts go in and come out in that code page.
    bool exact = true;
    // The conversion must be exact, so every letter exists in that code page; the field then holds
    // bytes in that code page.
    const std::string stored = platform::Utf8ToCodePage(c.code_page, "Тверь", &exact);
    ASSERT_TRUE(exact);
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    table.SetFieldData(0, ftString, stored.c_str(), rec.data());
    table.AppendRecord(rec.data());
    // The 12-byte field plus a terminator.
    std::vector<char> text(13);
    table.ReadRecord(1, rec.data());
    ASSERT_TRUE(table.GetFieldData(0, ftString, text.data(), rec.data()));
    EXPECT_EQ(platform::CodePageToUtf8(table.UseCodePage(), text.data()), "Тверь");
  }
}

}  // namespace
