/*
 * Tests TDbfFile end to end. They create tables at each format level and compare the exact header
 * bytes, and they check which format is recognised from the version byte, the language byte and
 * the descriptor layout. They also check that damaged headers are refused with the engine's
 * messages. Further tests append, lock and delete records through several handles and processes,
 * make writes fail through a full stream or a file-size limit, and read level 7 field properties.
 * The fixture helpers wrap the call order TDbfFile needs: SetFileName and SetMode before Open,
 * then a record buffer of RecordSize bytes made by InitRecord. Raw images from TableFile and
 * FileImage let a test plant one damaged byte and watch how Open reacts.
 */
#include "dbf/dbf_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_cursor.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/system.h"
#include "platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tests/support/raises.h"
#include "tests/support/system_locale.h"
#include "tests/support/table_image.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace table_format;

// Tables are made under an English (US) system so that the default language
// driver is known: 0x37, code page 850.
class DbfFileTest : public EngineTest {
 protected:
  // Creates `name` with the fields and closes it; returns its path.
  std::string Create(const std::string& name, TTableFormat format,
                     const std::vector<FieldRow>& fields) {
    // CreateTableFile writes the complete file before returning, so tests can read its raw bytes
    // at once through the returned path.
    std::string path = PathOf(name);
    CreateTableFile(path, format, fields);
    return path;
  }

  // File name and mode must both be set before Open, since Open acts on them. Exclusive is the
  // default unless a test asks for shared or read-only access.
  static void OpenTable(TDbfFile& table, const std::string& path,
                        TFileAccessMode mode = amExclusiveOpen) {
    table.SetFileName(path);
    table.SetMode(mode);
    table.Open();
  }

  // The number of fields of the table at `path`, as it opens.
  static int FieldCountOf(const std::string& path) {
    TDbfFile table;
    OpenTable(table, path, amReadOnly);
    return table.FieldDefs().Count();
  }

  // The buffer is exactly RecordSize bytes, status byte included. InitRecord fills it with the
  // table's empty values, and with a field's default where the level 7 properties give one (QTY
  // starts at 42 below).
  static std::vector<uint8_t> NewRecord(const TDbfFile& table) {
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    return rec;
  }

  // One byte more than the field size leaves room for the terminating null of the longest text. A
  // false return from GetFieldData, meaning an empty field, gives "".
  static std::string Text(const TDbfFile& table, int column, const uint8_t* rec) {
    std::vector<char> buf(static_cast<size_t>(table.FieldDefs()[column].Size()) + 1);
    if (!table.GetFieldData(column, ftString, buf.data(), rec)) return "";
    return buf.data();
  }
};

// The expected sizes are derived from the two fields: 30 for TITLE, 10 for the memo reference.
TEST_F(DbfFileTest, NewDBase4TableWithMemoHasTheExactLayout) {
  std::string path = Create("songs.dbf", tfDBase4, {{"TITLE", 'C', 30, 0}, {"LYRICS", 'M', 10, 0}});
  std::string bytes = ReadFile(path);
  // 32 fixed bytes, two 32-byte descriptors, the terminator and the end-of-file byte: 32 + 64 + 1
  // + 1 = 98, with no records.
  ASSERT_EQ(bytes.size(), 98u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[kVersionOffset], 0x8B);
  EXPECT_EQ(ReadLE32(b + kRecordCountOffset), 0u);
  // The header ends after the terminator: 32 + 64 + 1 = 97.
  EXPECT_EQ(ReadLE16(b + kHeaderSizeOffset), 97);
  // One status byte precedes the fields: 1 + 30 + 10 = 41.
  EXPECT_EQ(ReadLE16(b + kRecordSizeOffset), 41);
  EXPECT_EQ(b[kLangIdOffset], 0x37);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + Descriptor(0) + kNameOffset), 5), "TITLE");
  EXPECT_EQ(b[Descriptor(0) + kTypeOffset], 'C');
  EXPECT_EQ(b[Descriptor(0) + kSizeOffset], 30);
  EXPECT_EQ(b[Descriptor(1) + kTypeOffset], 'M');
  EXPECT_EQ(b[Descriptor(1) + kSizeOffset], 10);
  // With no records, the terminator is followed directly by the end-of-file byte.
  EXPECT_EQ(b[Descriptor(2)], kTerminator);
  EXPECT_EQ(b[Descriptor(2) + 1], kEndOfFile);
  // Today's date in the header.
  platform::LocalDateTime now = platform::Now();
  // The header keeps the year as years since 1900, so the date must be read after the table was
  // made on the same day.
  EXPECT_EQ(b[kDateYearOffset], now.year - 1900);
  EXPECT_EQ(b[kDateMonthOffset], now.month);
  EXPECT_EQ(b[kDateDayOffset], now.day);
  // Creating a table with a memo field also creates the memo file, here a single 512-byte block.
  EXPECT_EQ(SizeOf(PathOf("songs.dbt")), 512);

  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.TableFormat(), tfDBase4);
  EXPECT_EQ(table.UseCodePage(), 850);
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  // Field offsets count the status byte: TITLE at 1, LYRICS at 1 + 30 = 31.
  EXPECT_EQ(table.FieldDefs()[0].Offset(), 1);
  EXPECT_EQ(table.FieldDefs()[1].Offset(), 31);
  EXPECT_EQ(table.FieldDefs()[1].FieldType(), ftMemo);
  ASSERT_NE(table.MemoFile(), nullptr);
  EXPECT_EQ(table.GetRecordCount(), 0);
}

// The same format yields different version bytes depending on its fields, and every table must
// reopen as the format it was made with.
TEST_F(DbfFileTest, VersionBytesOfNewTables) {
  struct Case {
    const char* label;
    TTableFormat format;
    std::vector<FieldRow> fields;
    uint8_t version;
    TTableFormat reopened_as;
  } cases[] = {
      {"dBase IV without memo", tfDBase4, {{"A", 'C', 5, 0}}, 0x03, tfDBase4},
      {"dBase III", tfDBase3, {{"A", 'C', 5, 0}}, 0x03, tfDBase3},
      {"dBase III with memo", tfDBase3, {{"A", 'C', 5, 0}, {"M", 'M', 10, 0}}, 0x83, tfDBase3},
      {"dBase 7", tfDBase7, {{"A", 'C', 5, 0}}, 0x04, tfDBase7},
      {"dBase 7 with memo", tfDBase7, {{"A", 'C', 5, 0}, {"M", 'M', 10, 0}}, 0x8C, tfDBase7},
      {"FoxPro", tfFoxPro, {{"A", 'C', 5, 0}}, 0x02, tfFoxPro},
      {"FoxPro with memo", tfFoxPro, {{"A", 'C', 5, 0}, {"M", 'M', 10, 0}}, 0xF5, tfFoxPro},
      {"FoxPro with date-time", tfFoxPro, {{"A", 'C', 5, 0}, {"T", 'T', 8, 0}}, 0x30, tfFoxPro},
      {"FoxPro with autoincrement", tfFoxPro, {{"ID", '+', 4, 0}}, 0x31, tfFoxPro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = Create("t.dbf", c.format, c.fields);
    EXPECT_EQ(static_cast<uint8_t>(ReadFile(path)[kVersionOffset]), c.version);
    TDbfFile table;
    OpenTable(table, path);
    EXPECT_EQ(table.TableFormat(), c.reopened_as);
    EXPECT_EQ(table.FieldDefs().Count(), static_cast<int>(c.fields.size()));
    // Both memo extensions are removed because the format decides which one is made, and each case
    // must start from no files.
    table.Close();
    std::filesystem::remove(path);
    std::filesystem::remove(PathOf("t.dbt"));
    std::filesystem::remove(PathOf("t.fpt"));
  }
}

// A FoxPro table with a Visual FoxPro field is Visual FoxPro throughout:
// binary memo references, 'B' a double, the backlink area. One without is
// FoxPro 2: ten-digit memo references and no backlink area. General and
// picture fields are flagged binary in both.
TEST_F(DbfFileTest, FoxProTablesGetTheFieldsOfTheirVersion) {
  struct Case {
    const char* label;
    // The memo field sits at index 1, and the general field appended below at index 2.
    std::vector<FieldRow> fields;  // a memo field last
    uint8_t version;
    int32_t memo_size;
    int32_t backlink;
  } cases[] = {
      {"date-time", {{"T", 'T'}, {"M", 'M'}}, 0x30, 4, kFoxProBacklinkSize},
      {"currency", {{"Y", 'Y'}, {"M", 'M'}}, 0x30, 4, kFoxProBacklinkSize},
      {"integer", {{"I", 'I'}, {"M", 'M'}}, 0x30, 4, kFoxProBacklinkSize},
      {"double", {{"B", 'B'}, {"M", 'M'}}, 0x30, 4, kFoxProBacklinkSize},
      {"autoincrement", {{"ID", '+'}, {"M", 'M'}}, 0x31, 4, kFoxProBacklinkSize},
      {"no Visual FoxPro field", {{"C", 'C', 5}, {"M", 'M'}}, 0xF5, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<FieldRow> fields = c.fields;
    // A general field is added third to every case, so each header checks a binary-flagged field
    // alongside the plain memo.
    fields.push_back({"G", 'G'});
    std::string path = Create("fox.dbf", tfFoxPro, fields);
    const std::string bytes = ReadFile(path);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(b[kVersionOffset], c.version);
    // Three descriptors, the terminator and the backlink area; for FoxPro 2 the backlink term is
    // 0, so the header ends at the terminator.
    EXPECT_EQ(ReadLE16(b + kHeaderSizeOffset), kFixedPart + 3 * kDescriptorSize + 1 + c.backlink);
    EXPECT_EQ(b[Descriptor(1) + kSizeOffset], c.memo_size);
    EXPECT_EQ(b[Descriptor(2) + kSizeOffset], c.memo_size);
    // The plain memo carries no flags, while the general field gets kFlagBinary in both versions.
    EXPECT_EQ(b[Descriptor(1) + kFlagsOffset], 0);
    EXPECT_EQ(b[Descriptor(2) + kFlagsOffset], kFlagBinary);

    TDbfFile table;
    OpenTable(table, path);
    const TDbfFieldDef& memo = table.FieldDefs()[1];
    EXPECT_EQ(memo.Size(), c.memo_size);
    // Only the Visual FoxPro case with 'B' reads that field as an 8-byte float.
    if (c.fields[0].letter == 'B') {
      EXPECT_EQ(table.FieldDefs()[0].FieldType(), ftFloat);
      EXPECT_EQ(table.FieldDefs()[0].Size(), 8);
    }
    // A memo, and no memo, in the record.
    platform::MemoryStream text;
    text.Write("memo", 4);
    int32_t block = 0;
    // WriteMemo stores the text and leaves the number of the block used in `block`, which is then
    // put into the record.
    table.MemoFile()->WriteMemo(block, 0, text);
    std::vector<uint8_t> rec = NewRecord(table);
    const std::string none(reinterpret_cast<const char*>(rec.data()) + memo.Offset(),
                           static_cast<size_t>(c.memo_size));
    // An empty reference is four zero bytes in binary form and ten spaces in text form.
    EXPECT_EQ(none, c.memo_size == 4 ? std::string(4, '\0') : std::string(10, ' '));
    table.SetFieldData(1, ftInteger, &block, rec.data());
    const std::string stored(reinterpret_cast<const char*>(rec.data()) + memo.Offset(),
                             static_cast<size_t>(c.memo_size));
    // A binary reference is the block number as 4 little-endian bytes. A text reference is
    // right-aligned digits: for a one-digit block, nine zeros and the digit fill the ten bytes.
    EXPECT_EQ(stored, c.memo_size == 4 ? LE32(static_cast<uint32_t>(block))
                                       : "000000000" + std::to_string(block));
    table.Close();
    std::filesystem::remove(path);
    std::filesystem::remove(PathOf("fox.fpt"));
  }
}

// A type the level does not define is refused before the file is touched:
// a table of that name stays as it was.
TEST_F(DbfFileTest, TypesTheLevelLacksAreRefused) {
  struct Case {
    TTableFormat format;
    FieldRow field;
    const char* message;  // null: created
  } cases[] = {
      {tfDBase3, {"QTY", 'F', 10, 2}, "type 'F' is not defined at level 3 (dBase III)"},
      {tfDBase3, {"QTY", 'B'}, "type 'B' is not defined at level 3 (dBase III)"},
      {tfDBase4, {"QTY", 'I'}, "type 'I' is not defined at level 4 (dBase IV)"},
      {tfDBase4, {"WHEN", 'T'}, "type 'T' is not defined at level 4 (dBase IV)"},
      {tfDBase4, {"CASH", 'Y'}, "type 'Y' is not defined at level 4 (dBase IV)"},
      {tfDBase4, {"ID", '+'}, "type '+' is not defined at level 4 (dBase IV)"},
      {tfDBase7, {"WHEN", 'T'}, "type 'T' is not defined at level 7 (dBase 7)"},
      {tfDBase7, {"CASH", 'Y'}, "type 'Y' is not defined at level 7 (dBase 7)"},
      {tfFoxPro, {"WHEN", '@'}, "type '@' is not defined at level 25 (FoxPro)"},
      {tfDBase4, {"RATIO", 'F', 10, 2}, nullptr},
      {tfDBase4, {"BLOB", 'B'}, nullptr},
      {tfDBase7, {"WHEN", '@'}, nullptr},
      {tfFoxPro, {"CASH", 'Y'}, nullptr},
  };
  const std::string path = PathOf("kept.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.field.letter) + " at format " + std::to_string(c.format));
    // The marker content is rewritten before each case, so a refused case can prove the file was
    // never opened for writing.
    FileImage("not a table").Write(path);
    const FieldRow fields[] = {{"NAME", 'C', 5}, c.field};
    if (c.message == nullptr) {
      CreateTableFile(path, c.format, fields);
      // Accepted cases replace the marker with a real table holding both fields.
      EXPECT_EQ(FieldCountOf(path), 2);
      continue;
    }
    EXPECT_THAT([&] { CreateTableFile(path, c.format, fields); },
                Raises<EDbfError>("Cannot create field \"" + std::string(c.field.name) + "\": " +
                                  c.message + "."));
    // A refused type leaves the previous bytes intact, so the check happens before the file is
    // truncated.
    EXPECT_EQ(ReadFile(path), "not a table");
  }
}

// A character field wider than one byte allows stores its size split across two descriptor bytes.
TEST_F(DbfFileTest, FoxProWideCharacterFieldSplitsItsSize) {
  std::string path = Create("wide.dbf", tfFoxPro, {{"NOTE", 'C', 300, 0}, {"N", 'N', 5, 0}});
  std::string bytes = ReadFile(path);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // The size byte holds the low part and the decimals byte the high part: 1 * 256 + 44 = 300.
  EXPECT_EQ(b[Descriptor(0) + kSizeOffset], 44);
  EXPECT_EQ(b[Descriptor(0) + kDecimalsOffset], 1);
  // The descriptor records where the second field begins: 1 status byte + 300 = 301.
  EXPECT_EQ(ReadLE32(b + Descriptor(1) + kFieldOffsetOffset), 301u);
  // Header: 2 descriptors and the terminator (FoxPro 2: no backlink area).
  EXPECT_EQ(ReadLE16(b + kHeaderSizeOffset), 32 + 64 + 1);
  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.FieldDefs()[0].Size(), 300);
  EXPECT_EQ(table.FieldDefs()[1].Offset(), 301);
  // 1 + 300 + 5 = 306.
  EXPECT_EQ(table.RecordSize(), 306);
}

// The same width that FoxPro accepts is refused at dBase IV, and the message names the 255 limit.
TEST_F(DbfFileTest, CharacterFieldTooWideForTheLevelIsRefused) {
  const FieldRow note[] = {{"NOTE", 'C', 300}};
  EXPECT_THAT([&] { CreateTableFile(PathOf("w.dbf"), tfDBase4, note); },
              Raises<EDbfError>("Cannot create field \"NOTE\": size 300 does not fit this table "
                                "level (at most 255)."));
}

// Among shared version bytes the language byte picks the level: 0x03 is dBase III without a driver
// and dBase IV with 0x57.
TEST_F(DbfFileTest, RecognisesTheFormatFromTheVersionByte) {
  struct Case {
    uint8_t version, lang;
    TTableFormat format;  // tfUnknown: refused
  } cases[] = {
      {0x03, 0x00, tfDBase3}, {0x03, 0x57, tfDBase4}, {0x83, 0x00, tfDBase3},
      {0x8B, 0x57, tfDBase4}, {0xFB, 0x57, tfDBase4}, {0x02, 0x00, tfFoxPro},
      {0xF5, 0x03, tfFoxPro}, {0x30, 0x03, tfFoxPro}, {0x31, 0x03, tfFoxPro},
      {0x00, 0x00, tfUnknown}, {0x07, 0x00, tfUnknown}, {0x41, 0x00, tfUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version));
    const FieldRow a[] = {{"A", 'C', 4}};
    // TableFile builds a raw image of one record whose header count also says 1, so only the
    // version and language bytes vary.
    std::string path = TableFile(c.version, c.lang, a, 1, 1).Write(PathOf("v.dbf"));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amReadOnly);
    if (c.format == tfUnknown) {
      // A printable version byte is quoted as a character in the message and any other as hex,
      // matching how 0x41 differs from 0x00 and 0x07.
      const std::string byte = c.version == 0x41 ? "'A'" : c.version == 0 ? "0x00" : "0x07";
      EXPECT_THAT([&] { table.Open(); },
                  Raises<EDbfError>("Invalid DBF file. \"" + path + "\": the version byte " + byte +
                                    " names no table format."));
      // A refused Open leaves the handle inactive, so no half-open state remains.
      EXPECT_FALSE(table.Active());
    } else {
      table.Open();
      EXPECT_EQ(table.TableFormat(), c.format);
    }
  }
}

// A version byte that names the other descriptor layout than the header
// has (xbase64 writes 0x04 over 32-byte descriptors): the layout that fits
// is read; one that fits no layout is refused with the engine's message.
TEST_F(DbfFileTest, DescriptorsAreReadInTheLayoutThatFits) {
  const FieldRow ab[] = {{"A", 'C', 4}, {"B", 'N', 5}};
  const std::string seven = PathOf("seven.dbf");
  // The real level 7 table supplies 48-byte descriptors that the fake images cannot.
  CreateTableFile(seven, tfDBase7, ab);
  struct Case {
    const char* label;
    FileImage bytes;
    TTableFormat format;  // tfUnknown: refused
  } cases[] = {
      {"0x04 over 32-byte descriptors", TableFile(0x04, 0x00, ab, 1, 1), tfDBase3},
      {"0x04 over 32-byte descriptors, a driver", TableFile(0x04, 0x57, ab, 1, 1), tfDBase4},
      {"0x8C over 32-byte descriptors", TableFile(0x8C, 0x57, ab, 1, 1), tfDBase4},
      {"0x03 over 48-byte descriptors", FileImage::Read(seven).SetByte(kVersionOffset, 0x03),
       tfDBase7},
      {"0x04 over no layout", TableFile(0x04, 0x00, ab, 1, 1).SetByte(Descriptor(2), 'X'),
       tfUnknown},
      {"0x04 over 48-byte descriptors", FileImage::Read(seven), tfDBase7},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = c.bytes.Write(PathOf("lies.dbf"));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amReadOnly);
    if (c.format == tfUnknown) {
      EXPECT_THAT([&] { table.Open(); },
                  Raises<EDbfError>("Invalid DBF file. \"" + path +
                                    "\": the field descriptors fit neither the layout of level 7 "
                                    "nor that of the other levels."));
      continue;
    }
    table.Open();
    EXPECT_EQ(table.TableFormat(), c.format);
    ASSERT_EQ(table.FieldDefs().Count(), 2);
    // The second field's name and size are only right when the descriptors were read with the
    // correct stride.
    EXPECT_EQ(table.FieldDefs()[1].FieldName(), "B");
    EXPECT_EQ(table.FieldDefs()[1].Size(), 5);
  }
}

// A memo goes into the layout the table's version byte names, whatever its
// language driver makes of its level; a table whose version byte names no
// memo layout takes the memo file's. The version byte then names the layout
// for other programs too.
TEST_F(DbfFileTest, MemoLayoutFollowsTheVersionByteAndTheMemoFile) {
  // A dBase III memo ends with two 0x1A bytes, and the same ending is expected for "new" in the
  // dBase III layout.
  const std::string dbase3_memo = "old text\x1A\x1A";
  struct Case {
    const char* label;
    uint8_t version, lang;
    std::string memo_file;
    TTableFormat level;  // as the language byte makes it
    bool dbase4;         // the memo written gets the FF FF 08 00 block header
    // For the 0x8B case the memo file's 1024-byte blocks place the new memo at 2048, two blocks
    // in, instead of at 1024.
    size_t at;           // where the new memo lies in the memo file
    // 0x03 has no memo layout of its own, so after the write it becomes 0x83 or 0x8B according to
    // the layout taken.
    uint8_t version_after;
  } cases[] = {
      {"0x83 with a language driver", 0x83, 0x57, MemoImage(tfDBase3, 2, 0, dbase3_memo), tfDBase4,
       false, 1024, 0x83},
      // Its memo file's 1024-byte blocks are honoured.
      {"0x8B without one", 0x8B, 0x00, MemoImage(tfDBase4, 2, 1024, Dbase4Memo(12, "abcd")),
       tfDBase3, true, 2048, 0x8B},
      {"0x03, memo file of dBase III blocks", 0x03, 0x57, MemoImage(tfDBase3, 2, 0, dbase3_memo),
       tfDBase4, false, 1024, 0x83},
      {"0x03, memo file of dBase IV blocks", 0x03, 0x00,
       MemoImage(tfDBase4, 2, 512, Dbase4Memo(12, "abcd")), tfDBase3, true, 1024, 0x8B},
      {"0x03, empty dBase IV memo file", 0x03, 0x00, MemoImage(tfDBase4, 1, 512, ""), tfDBase3,
       true, 512, 0x8B},
      {"0x03, empty memo file of no layout", 0x03, 0x57, MemoImage(tfDBase3, 1, 0, ""), tfDBase4,
       true, 512, 0x8B},
  };
  const FieldRow fields[] = {{"NAME", 'C', 5}, {"NOTES", 'M', 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The table starts with no records, so the appended record is the only one referring to the
    // memo.
    const std::string path = TableFile(c.version, c.lang, fields, 0, 0).Write(PathOf("lay.dbf"));
    FileImage(c.memo_file).Write(PathOf("lay.dbt"));
    {
      TDbfFile table;
      OpenTable(table, path);
      EXPECT_EQ(table.TableFormat(), c.level);
      platform::MemoryStream text;
      text.Write("new", 3);
      int32_t block = 0;
      table.MemoFile()->WriteMemo(block, 0, text);
      std::vector<uint8_t> rec = NewRecord(table);
      table.SetFieldData(1, ftInteger, &block, rec.data());
      table.AppendRecord(rec.data());
      table.MemoFile()->ReadMemo(block, text);
      // Reading back through the same handle must return the text in whichever layout was used.
      EXPECT_EQ(std::string(text.data().begin(), text.data().end()), "new");
    }
    const std::string bytes = ReadFile(PathOf("lay.dbt"));
    // The dBase IV layout puts its block header before the text, while the dBase III layout ends
    // the text with two 0x1A bytes.
    const std::string written = c.dbase4 ? Dbase4Memo(11, "new") : std::string("new\x1A\x1A");
    ASSERT_GE(bytes.size(), c.at + written.size());
    EXPECT_EQ(bytes.substr(c.at, written.size()), written);
    EXPECT_EQ(static_cast<uint8_t>(ReadFile(path)[kVersionOffset]), c.version_after);
  }
}

TEST_F(DbfFileTest, RecordCountComesFromTheFileSize) {
  const FieldRow a[] = {{"A", 'C', 4}};
  // The image holds 12 records while its header count claims 10.
  std::string path = TableFile(0x03, 0x57, a, 12, /*header says*/ 10).Write(PathOf("count.dbf"));
  {
    TDbfFile table;
    OpenTable(table, path);
    // The count is derived from the file size, (size - header) / record size, not taken from the
    // header.
    EXPECT_EQ(table.GetRecordCount(), 12);
  }
  // The header was corrected.
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(ReadFile(path).data()) + kRecordCountOffset),
            12u);
}

TEST_F(DbfFileTest, FieldListStopsAtAnEarlyTerminator) {
  const FieldRow ab[] = {{"A", 'C', 4}, {"B", 'C', 4}};
  FileImage bytes = TableFile(0x03, 0x57, ab, 0, 0);
  // A terminator where the second descriptor begins ends the list, even though the header size
  // allows two.
  bytes.SetByte(Descriptor(1), kTerminator);  // where the second descriptor begins
  TDbfFile table;
  OpenTable(table, bytes.Write(PathOf("early.dbf")), amReadOnly);
  EXPECT_EQ(table.FieldDefs().Count(), 1);
}

// Each damage is named, with the file: "Invalid DBF file." begins the
// message, what is wrong follows the file name.
TEST_F(DbfFileTest, HostileHeadersGiveTheEnginesErrors) {
  struct Case {
    const char* label;
    FileImage bytes;
    const char* message;  // null: opens with OpenAborted
    bool names_file;      // "Invalid DBF file. "<path>": " + message + "."
  };
  // Record size 1 + 4 + 5 = 10; with two records the file is 97 + 20 + 1 = 118 bytes, the size the
  // beyond-the-end message reports.
  const FieldRow ab[] = {{"A", 'C', 4}, {"B", 'N', 5}};
  const FileImage base = TableFile(0x03, 0x57, ab, 2, 2);
  auto with = [&] { return FileImage(base); };
  // A Visual FoxPro table whose nine nullable fields need two bytes of null
  // flags, with a one-byte _NULLFLAGS field.
  std::vector<FieldRow> nullable(9, {"N", 'C', 1});
  nullable.push_back({"_NULLFLAGS", '0', 1});
  FileImage fox = TableFile(kVersionVisualFoxPro, 0x03, nullable, 1, 1);
  for (int i = 0; i < 9; ++i) {
    fox.SetByte(Descriptor(i) + kNameOffset, static_cast<uint8_t>('A' + i))
        .SetByte(Descriptor(i) + kFlagsOffset, kFlagNullable);
  }
  const std::vector<Case> cases = {
      {"record size 0", with().SetLE16(kRecordSizeOffset, 0), nullptr, false},
      {"header size 0", with().SetLE16(kHeaderSizeOffset, 0), nullptr, false},
      {"header size beyond the file", with().SetLE16(kHeaderSizeOffset, 60000),
       "the header size 60000 lies past the end of the file (118 bytes)", true},
      {"field overruns the record", with().SetByte(Descriptor(0) + kSizeOffset, 200),
       "field 1 (A) ends at byte 201, past the record of 10 bytes", true},
      {"record shorter than its fields", with().SetLE16(kRecordSizeOffset, 6),
       "field 2 (B) ends at byte 10, past the record of 6 bytes", true},
      {"empty field name", with().SetByte(Descriptor(0) + kNameOffset, 0),
       "field 1 has an empty name", true},
      {"unknown type letter", with().SetByte(Descriptor(0) + kTypeOffset, 'Q'),
       "field 1 (A) has the unknown type 'Q'", true},
      {"unknown type byte", with().SetByte(Descriptor(1) + kTypeOffset, 0x05),
       "field 2 (B) has the unknown type 0x05", true},
      // Names cross in the table's code page (1252 here), as texts do.
      {"name in the code page",
       with().SetByte(Descriptor(0) + kNameOffset, 0xC4).SetByte(Descriptor(0) + kTypeOffset, 'Q'),
       "field 1 (\xC3\x84) has the unknown type 'Q'", true},
      {"null flags too few", fox, "9 fields are nullable, but _NULLFLAGS holds only 8 flags", true},
      {"no descriptors", with().SetLE16(kHeaderSizeOffset, kFixedPart + 1),
       "Invalid field count: 0 (must be between 1 and 4095).", false},
      {"truncated file", with().Truncate(40),
       "the header size 97 lies past the end of the file (40 bytes)", true},
      {"file shorter than the fixed part", with().Truncate(10), nullptr, false},  // record size 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = c.bytes.Write(PathOf("bad.dbf"));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amReadOnly);
    if (c.message == nullptr) {
      // Cases without a message must open without raising and report the abort through
      // OpenAborted.
      table.Open();
      EXPECT_TRUE(table.OpenAborted());
      continue;
    }
    const std::string expected =
        c.names_file ? "Invalid DBF file. \"" + path + "\": " + c.message + "." : c.message;
    EXPECT_THAT([&] { table.Open(); }, Raises<EDbfError>(expected));
    // Each raising case leaves the table inactive.
    EXPECT_FALSE(table.Active());
  }
}

TEST_F(DbfFileTest, AppendToAnEmptyTable) {
  std::string path = Create("a.dbf", tfDBase4, {{"TITLE", 'C', 10, 0}});
  TDbfFile table;
  OpenTable(table, path);
  std::vector<uint8_t> rec = NewRecord(table);
  table.SetFieldData(0, ftString, "Hello", rec.data());
  // AppendRecord returns the new record's number, counted from 1.
  EXPECT_EQ(table.AppendRecord(rec.data()), 1);
  EXPECT_EQ(table.GetRecordCount(), 1);
  // 32 fixed bytes + one descriptor + terminator = 65, plus one record of 1 + 10 = 11 bytes.
  EXPECT_EQ(SizeOf(path), 32 + 32 + 1 + 11);  // ends right after the record: no 0x1A yet
  EXPECT_EQ(table.AppendRecord(rec.data()), 2);
  table.WriteHeader();  // as the table component does when it closes a table
  table.Close();
  std::string bytes = ReadFile(path);
  // Two records of 11 bytes, with the end-of-file byte written once WriteHeader and Close have
  // run.
  EXPECT_EQ(bytes.size(), 32u + 32 + 1 + 22 + 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes.back()), kEndOfFile);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + kRecordCountOffset), 2u);
  // The first record starts right after the terminator, with a blank status byte and "Hello"
  // padded with spaces to 10.
  EXPECT_EQ(bytes.substr(Descriptor(1) + 1, 11), " Hello     ");  // after the terminator
}

TEST_F(DbfFileTest, AppendSkipsARecordNumberLockedElsewhere) {
  std::string path = Create("s.dbf", tfDBase4, {{"N", 'N', 5, 0}});
  TDbfFile mine, other;
  OpenTable(mine, path, amSharedOpen);
  OpenTable(other, path, amSharedOpen);
  // A page lock on number 1 held by another handle marks that number as taken.
  ASSERT_TRUE(other.LockPage(1, false));  // another handle is appending record 1
  std::vector<uint8_t> rec = NewRecord(mine);
  // The append moves past the locked number rather than waiting for it or overwriting it.
  EXPECT_EQ(mine.AppendRecord(rec.data()), 2);
  other.UnlockPage(1);
}

TEST_F(DbfFileTest, LockRecordHeldElsewhereLeavesTheImage) {
  std::string path = Create("l.dbf", tfDBase4, {{"N", 'C', 5, 0}});
  TDbfFile mine, other;
  OpenTable(mine, path, amSharedOpen);
  OpenTable(other, path, amSharedOpen);
  std::vector<uint8_t> rec = NewRecord(mine);
  mine.SetFieldData(0, ftString, "one", rec.data());
  ASSERT_EQ(mine.AppendRecord(rec.data()), 1);

  std::vector<uint8_t> theirs = NewRecord(other);
  // LockRecord locks the record and reads its current image into the buffer.
  other.LockRecord(1, theirs.data());
  EXPECT_EQ(Text(other, 0, theirs.data()), "one");

  std::vector<uint8_t> image(rec.size(), 'Z');
  EXPECT_THAT([&] { mine.LockRecord(1, image.data()); }, Raises<EDbfError>("Record locked."));
  // A refused lock raises before anything is copied, so the caller's buffer keeps its bytes.
  EXPECT_EQ(image, std::vector<uint8_t>(rec.size(), 'Z'));

  // Delete as the table component does: lock, mark, notify, update.
  theirs[0] = '*';
  other.NotifyRecordDeleted(1, theirs.data());
  other.UpdateRecord(1, theirs.data());
  // The lock now succeeds, so UpdateRecord released other's lock, and the image read carries the
  // deletion mark.
  mine.LockRecord(1, image.data());
  EXPECT_EQ(image[0], '*');
  // A deleted record is still counted; deletion only marks it.
  EXPECT_EQ(mine.GetRecordCount(), 1);
}

TEST_F(DbfFileTest, LockInformationIsStampedOnAppendAndEdit) {
  // The _DBASELOCK field is recognised as the lock field and treated as a system field.
  std::string path = Create("lock.dbf", tfDBase4, {{"A", 'C', 3, 0}, {"_DBASELOCK", 'C', 24, 0}});
  TDbfFile table;
  OpenTable(table, path, amSharedOpen);
  ASSERT_NE(table.LockFieldDef(), nullptr);
  EXPECT_TRUE(table.LockFieldDef()->IsSystemField());
  std::vector<uint8_t> rec = NewRecord(table);
  // The status byte and the 3-byte A field come before it: 1 + 3 = 4.
  uint8_t* const lock = rec.data() + table.LockFieldDef()->Offset();  // byte 4, after A
  ASSERT_EQ(lock, rec.data() + 4);
  // The counter starts at 0 so the increment made by the append can be seen.
  std::memset(lock + kLockCountOffset, 0, 2);  // counter 0
  ASSERT_EQ(table.AppendRecord(rec.data()), 1);
  // The append writes the stamp into the caller's buffer as well as into the file.
  EXPECT_EQ(ReadLE16(lock + kLockCountOffset), 1);
  platform::LocalDateTime now = platform::Now();
  EXPECT_EQ(lock[kLockYearOffset], now.year - 1900);
  EXPECT_EQ(lock[kLockMonthOffset], now.month);
  EXPECT_EQ(lock[kLockDayOffset], now.day);
  // The computer name is cut to 16 bytes and padded with spaces after the counter and date.
  std::string name = DbfGlobals().ComputerName().substr(0, 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock + kLockInfoSize), 16),
            name + std::string(16 - name.size(), ' '));

  table.LockRecord(1, rec.data());
  // Locking a record for an edit raises the counter again, from 1 to 2.
  EXPECT_EQ(ReadLE16(lock + kLockCountOffset), 2);
  table.UpdateRecord(1, rec.data());
}

TEST_F(DbfFileTest, AutoIncrementValuesOfLevel7) {
  std::string path = Create("auto.dbf", tfDBase7, {{"ID", '+', 4, 0}, {"NAME", 'C', 8, 0}});
  // One exclusive round and one shared round, each appending three records, must continue a single
  // sequence.
  for (int round = 0; round < 2; ++round) {
    TDbfFile table;
    OpenTable(table, path, round == 0 ? amExclusiveOpen : amSharedOpen);
    ASSERT_TRUE(table.AutoIncPresent());
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> rec = NewRecord(table);
      int32_t n = table.AppendRecord(rec.data());
      int32_t id = -1;
      ASSERT_TRUE(table.GetFieldData(0, ftAutoInc, &id, rec.data()));
      // Record n gets id n - 1: the second round's first record is number 4 with id 3.
      EXPECT_EQ(id, n - 1);  // a new table starts at 0
    }
  }
  // The next value lives in the descriptor.
  std::string bytes = ReadFile(path);
  // After six values, 0 to 5, the first descriptor keeps 6 as the next value, at the level 7
  // auto-increment position.
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + kFixedPart7 + kAutoIncOffset7),
            6u);
}

// A stream that stops storing bytes once it holds `limit` bytes, like a
// full disk.
class FullDiskStream : public platform::MemoryStream {
 public:
  // With no limit set the stream behaves as a plain MemoryStream.
  int64_t limit = INT64_MAX;
  platform::IoResult Write(const void* buffer, int64_t length) override {
    // A write that would pass the limit stores nothing and reports failure, so no partial record
    // is left in the stream.
    if (Position() + length > limit) return {0, platform::IoStatus::kFailed};
    return MemoryStream::Write(buffer, length);
  }
};

TEST_F(DbfFileTest, FailedAppendRaisesAndLeavesTheTableAsItWas) {
  FullDiskStream stream;
  {
    TDbfFile table;
    table.SetStream(&stream);
    // Memory modes use the stream set above instead of a file; the first block creates a table
    // with one record and closes it.
    table.SetMode(amMemoryCreate);
    table.SetTableFormat(tfDBase4);
    TDbfFieldDefs defs;
    TDbfFieldDef* def = defs.Add();
    def->SetFieldName("A");
    def->SetFieldType(ftString);
    CreateTable(table, defs);
    std::vector<uint8_t> rec = NewRecord(table);
    ASSERT_EQ(table.AppendRecord(rec.data()), 1);
    table.WriteHeader();
    table.Close();
  }
  const std::vector<uint8_t> before = stream.data();
  // Leaves room for only part of one record, so the next append must fail.
  stream.limit = static_cast<int64_t>(before.size()) + 10;  // room for part of a record

  TDbfFile table;
  table.SetStream(&stream);
  table.SetMode(amMemoryOpen);
  table.Open();
  std::vector<uint8_t> rec = NewRecord(table);
  EXPECT_THAT([&] { table.AppendRecord(rec.data()); },
              Raises<EDbfWriteError>("Error while writing occurred. (Disk full?)"));
  // The failure is raised to the caller, not left standing as an error state on the handle.
  EXPECT_FALSE(table.WriteError());
  EXPECT_EQ(table.GetRecordCount(), 1);
  table.Close();
  // Close writes nothing extra after the failure: the size stays as before and the header still
  // counts 1.
  EXPECT_EQ(stream.data().size(), before.size());
  EXPECT_EQ(ReadLE32(stream.data().data() + kRecordCountOffset), 1u);
}

TEST_F(DbfFileTest, FileSizeLimitMakesAnAppendFailCleanly) {
  std::string path = Create("limit.dbf", tfDBase4, {{"A", 'C', 100, 0}});
  int64_t size = SizeOf(path);
  ChildProcess child([&](ChildProcess::Channel&) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit lies 50 bytes past the file's size, less than one record of 1 + 100 bytes.
    struct rlimit limit = {static_cast<rlim_t>(size + 50), static_cast<rlim_t>(size + 50)};
    setrlimit(RLIMIT_FSIZE, &limit);
    TDbfFile table;
    OpenTable(table, path);
    std::vector<uint8_t> rec = NewRecord(table);
    try {
      table.AppendRecord(rec.data());
    } catch (const EDbfWriteError& e) {
      // 0 means the expected write error, 2 a write error with another message, 1 below that no
      // error occurred.
      return std::string(e.what()) == "Error while writing occurred. (Disk full?)" ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(child.Wait(), 0);
  // The failed append must leave neither a partial record nor a changed header.
  EXPECT_EQ(SizeOf(path), size);
  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.GetRecordCount(), 0);
}

TEST_F(DbfFileTest, TwoProcessesAppendingAtOnce) {
  std::string path = Create("both.dbf", tfDBase4, {{"WHO", 'C', 1, 0}, {"SEQ", 'N', 6, 0}});
  constexpr int kEach = 2000;
  // Each child appends kEach records tagged with its letter and numbered 0 to kEach - 1.
  auto appender = [&](char who) {
    return [&, who](ChildProcess::Channel& ch) {
      TDbfFile table;
      OpenTable(table, path, amSharedOpen);
      // 'r' says the table is open and 'g' lets appending start, so both handles are open before
      // either appends.
      ch.Send('r');
      // An unexpected reply ends the child with 3, which Wait reports to the parent.
      if (ch.Receive() != 'g') return 3;
      std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
      for (int i = 0; i < kEach; ++i) {
        table.InitRecord(rec.data());
        const char text[2] = {who, 0};
        table.SetFieldData(0, ftString, text, rec.data());
        int32_t seq = i;
        table.SetFieldData(1, ftInteger, &seq, rec.data());
        table.AppendRecord(rec.data());
      }
      return 0;
    };
  };
  ChildProcess a(appender('a'));
  ChildProcess b(appender('b'));
  ASSERT_EQ(a.Receive(), 'r');
  ASSERT_EQ(b.Receive(), 'r');
  a.Send('g');
  b.Send('g');
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);

  TDbfFile table;
  OpenTable(table, path);
  ASSERT_EQ(table.GetRecordCount(), 2 * kEach);
  // The header count must match the records too, not just the size-derived count.
  EXPECT_EQ(ReadLE32(table.Header() + kRecordCountOffset), static_cast<uint32_t>(2 * kEach));
  std::vector<int> seen_a(kEach, 0), seen_b(kEach, 0);
  std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
  for (int32_t n = 1; n <= table.GetRecordCount(); ++n) {
    ASSERT_EQ(table.ReadRecord(n, rec.data()), table.RecordSize());
    int32_t seq = -1;
    ASSERT_TRUE(table.GetFieldData(1, ftInteger, &seq, rec.data())) << "record " << n;
    ASSERT_GE(seq, 0);
    ASSERT_LT(seq, kEach);
    (rec[1] == 'a' ? seen_a : seen_b)[static_cast<size_t>(seq)]++;
  }
  // Each (letter, number) pair appears exactly once, so no append overwrote or lost another's
  // record.
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(seen_a[static_cast<size_t>(i)], 1) << "a " << i;
    ASSERT_EQ(seen_b[static_cast<size_t>(i)], 1) << "b " << i;
  }
}

}  // namespace

namespace {

// A level 7 table of two fields with a field-properties block after the
// terminator: NAME is required, QTY has a default of 42 and a minimum.
std::string Level7WithProperties() {
  // Descriptor7(2) is the terminator, so the properties block starts one byte after it.
  const size_t p = Descriptor7(2) + 1;  // the properties block, after the terminator
  const int entries = 3;
  // Offsets inside the block count from p; the values follow the header and the three entries.
  const int data_at = kPropertiesHeaderSize + entries * kPropertyEntrySize;  // from P
  // Two 5-byte values, the default and the minimum, end the header: p + data_at + 10.
  const size_t header_size = p + data_at + 10;
  FileImage t(header_size);
  t.SetByte(kVersionOffset, kVersionDbase7)
      .SetLE16(kHeaderSizeOffset, static_cast<uint16_t>(header_size))
      .SetLE16(kRecordSizeOffset, kStatusSize + 8 + 5)
      .SetBytes(kLangNameOffset, "DBWINUS0")
      .SetBytes(Descriptor7(0) + kNameOffset, "NAME")
      .SetByte(Descriptor7(0) + kTypeOffset7, 'C')
      .SetByte(Descriptor7(0) + kSizeOffset7, 8)
      .SetBytes(Descriptor7(1) + kNameOffset, "QTY")
      .SetByte(Descriptor7(1) + kTypeOffset7, 'N')
      .SetByte(Descriptor7(1) + kSizeOffset7, 5)
      .SetByte(Descriptor7(2), kTerminator)
      .SetLE16(p + kPropertyCountOffset, entries)
      .SetLE16(p + kPropertyFirstOffset, kPropertiesHeaderSize);
  struct Entry {
    int field;
    uint8_t kind;
    int data, length;
  } list[entries] = {{1, kPropertyRequired, 0, 0},
                     {2, kPropertyDefault, data_at, 5},
                     {2, kPropertyMinimum, data_at + 5, 5}};
  for (int e = 0; e < entries; ++e) {
    const size_t entry = p + kPropertiesHeaderSize + static_cast<size_t>(e) * kPropertyEntrySize;
    t.SetLE16(entry + kPropertyFieldOffset, static_cast<uint16_t>(list[e].field))
        .SetByte(entry + kPropertyKindOffset, list[e].kind)
        .SetLE16(entry + kPropertyDataOffset, static_cast<uint16_t>(list[e].data))
        .SetLE16(entry + kPropertyLengthOffset, static_cast<uint16_t>(list[e].length));
  }
  // The first five bytes are the default "   42" and the next five the minimum "    1".
  t.SetBytes(p + data_at, "   42    1");
  // The image ends with the end-of-file byte straight after the header, so the table has no
  // records.
  return t.Append(1, static_cast<char>(kEndOfFile)).bytes();
}

}  // namespace

TEST_F(DbfFileTest, Level7FieldPropertiesGiveRequiredAndDefaults) {
  TDbfFile table;
  OpenTable(table, WriteFile("props.dbf", Level7WithProperties()), amReadOnly);
  ASSERT_EQ(table.TableFormat(), tfDBase7);
  // The language name in the header gives code page 1252.
  EXPECT_EQ(table.UseCodePage(), 1252);
  const TDbfFieldDef& name = table.FieldDefs()[0];
  const TDbfFieldDef& qty = table.FieldDefs()[1];
  EXPECT_TRUE(name.Required());
  EXPECT_FALSE(qty.Required());
  ASSERT_TRUE(qty.HasDefault());
  // Only the minimum entry exists, so QTY has a minimum but no maximum.
  EXPECT_TRUE(qty.HasMinimum());
  EXPECT_FALSE(qty.HasMaximum());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qty.MinimumBuffer()), 5), "    1");
  std::vector<uint8_t> rec = NewRecord(table);
  int32_t value = 0;
  ASSERT_TRUE(table.GetFieldData(1, ftInteger, &value, rec.data()));
  EXPECT_EQ(value, 42);  // a new record starts with the default
  // NAME has no default, so the new record leaves it empty and GetFieldData reports false.
  EXPECT_FALSE(table.GetFieldData(0, ftString, nullptr, rec.data()));
}

TEST_F(DbfFileTest, CursorWalksPhysicalOrder) {
  std::string path = Create("walk.dbf", tfDBase4, {{"N", 'N', 3, 0}});
  TDbfFile table;
  OpenTable(table, path);
  TDbfCursor cursor(&table);
  // On an empty table Last leaves the position at 0, and Next finds nothing.
  cursor.Last();
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);  // empty: nothing to be after
  EXPECT_FALSE(cursor.Next());
  std::vector<uint8_t> rec = NewRecord(table);
  for (int i = 0; i < 3; ++i) table.AppendRecord(rec.data());
  // The cursor sees records appended through the table after it was made.
  EXPECT_EQ(cursor.GetSequentialRecordCount(), 3);

  cursor.First();
  std::vector<int32_t> seen;
  while (cursor.Next()) seen.push_back(cursor.GetPhysicalRecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  // After the last record the cursor stays one past it, at count + 1, and a further Next changes
  // nothing.
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);
  EXPECT_FALSE(cursor.Next());
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);

  cursor.Last();
  // Last sets the position one past the final record, so Prev lands on record 3.
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);
  EXPECT_TRUE(cursor.Prev());
  EXPECT_EQ(cursor.GetSequentialRecNo(), 3);
  cursor.SetPhysicalRecNo(1);
  // Prev from record 1 fails and leaves the position at 0, and repeating it keeps 0.
  EXPECT_FALSE(cursor.Prev());
  EXPECT_FALSE(cursor.Prev());
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);
}

TEST_F(DbfFileTest, TryExclusiveTakesTheMemoFileAlong) {
  std::string path = Create("ex.dbf", tfDBase4, {{"A", 'C', 3, 0}, {"M", 'M', 10, 0}});
  TDbfFile table;
  OpenTable(table, path, amSharedOpen);
  {
    TDbfFile other;
    OpenTable(other, path, amSharedOpen);
    // While another handle has the table open, TryExclusive leaves the table and its memo file
    // shared.
    table.TryExclusive();
    EXPECT_EQ(table.Mode(), amSharedOpen);
    EXPECT_EQ(table.MemoFile()->Mode(), amSharedOpen);
  }
  // Once the other handle is gone the upgrade succeeds for both files together.
  table.TryExclusive();
  EXPECT_EQ(table.Mode(), amExclusiveOpen);
  EXPECT_EQ(table.MemoFile()->Mode(), amExclusiveOpen);
  // Nobody else gets the memo file for writing meanwhile.
  EXPECT_THROW(platform::File::Open(PathOf("ex.dbt"), platform::FileAccess::kReadWrite,
                                    platform::FileShare::kDenyNone),
               platform::FileSharingError);
  // EndExclusive returns both files to shared mode.
  table.EndExclusive();
  EXPECT_EQ(table.Mode(), amSharedOpen);
  EXPECT_EQ(table.MemoFile()->Mode(), amSharedOpen);
}
