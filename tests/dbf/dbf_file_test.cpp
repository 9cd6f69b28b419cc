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
#include "tests/support/system_locale.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace table_format;

// Where descriptor `i` (from 0) of a table of 32-byte descriptors begins.
constexpr size_t Descriptor(int i) { return kFixedPart + static_cast<size_t>(i) * kDescriptorSize; }

// Tables are made under an English (US) system so that the default language
// driver is known: 0x37, code page 850.
class DbfFileTest : public EngineTest {
 protected:
  // Creates `name` with the fields and closes it; returns its path.
  std::string Create(const std::string& name, TTableFormat format,
                     const std::vector<FieldRow>& fields) {
    std::string path = PathOf(name);
    CreateTableFile(path, format, fields);
    return path;
  }

  static void OpenTable(TDbfFile& table, const std::string& path,
                        TFileAccessMode mode = amExclusiveOpen) {
    table.SetFileName(path);
    table.SetMode(mode);
    table.Open();
  }

  static std::vector<uint8_t> NewRecord(const TDbfFile& table) {
    std::vector<uint8_t> rec(static_cast<size_t>(table.RecordSize()));
    table.InitRecord(rec.data());
    return rec;
  }

  static std::string Text(const TDbfFile& table, int column, const uint8_t* rec) {
    std::vector<char> buf(static_cast<size_t>(table.FieldDefs()[column].Size()) + 1);
    if (!table.GetFieldData(column, ftString, buf.data(), rec)) return "";
    return buf.data();
  }
};

TEST_F(DbfFileTest, NewDBase4TableWithMemoHasTheExactLayout) {
  std::string path = Create("songs.dbf", tfDBase4, {{"TITLE", 'C', 30, 0}, {"LYRICS", 'M', 10, 0}});
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 98u);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[kVersionOffset], 0x8B);
  EXPECT_EQ(ReadLE32(b + kRecordCountOffset), 0u);
  EXPECT_EQ(ReadLE16(b + kHeaderSizeOffset), 97);
  EXPECT_EQ(ReadLE16(b + kRecordSizeOffset), 41);
  EXPECT_EQ(b[kLangIdOffset], 0x37);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + Descriptor(0) + kNameOffset), 5), "TITLE");
  EXPECT_EQ(b[Descriptor(0) + kTypeOffset], 'C');
  EXPECT_EQ(b[Descriptor(0) + kSizeOffset], 30);
  EXPECT_EQ(b[Descriptor(1) + kTypeOffset], 'M');
  EXPECT_EQ(b[Descriptor(1) + kSizeOffset], 10);
  EXPECT_EQ(b[Descriptor(2)], kTerminator);
  EXPECT_EQ(b[Descriptor(2) + 1], kEndOfFile);
  // Today's date in the header.
  platform::LocalDateTime now = platform::Now();
  EXPECT_EQ(b[kDateYearOffset], now.year - 1900);
  EXPECT_EQ(b[kDateMonthOffset], now.month);
  EXPECT_EQ(b[kDateDayOffset], now.day);
  EXPECT_EQ(SizeOf(PathOf("songs.dbt")), 512);

  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.TableFormat(), tfDBase4);
  EXPECT_EQ(table.UseCodePage(), 850);
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs()[0].Offset(), 1);
  EXPECT_EQ(table.FieldDefs()[1].Offset(), 31);
  EXPECT_EQ(table.FieldDefs()[1].FieldType(), ftMemo);
  ASSERT_NE(table.MemoFile(), nullptr);
  EXPECT_EQ(table.GetRecordCount(), 0);
}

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
    table.Close();
    std::filesystem::remove(path);
    std::filesystem::remove(PathOf("t.dbt"));
    std::filesystem::remove(PathOf("t.fpt"));
  }
}

TEST_F(DbfFileTest, FoxProWideCharacterFieldSplitsItsSize) {
  std::string path = Create("wide.dbf", tfFoxPro, {{"NOTE", 'C', 300, 0}, {"N", 'N', 5, 0}});
  std::string bytes = ReadFile(path);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[Descriptor(0) + kSizeOffset], 44);
  EXPECT_EQ(b[Descriptor(0) + kDecimalsOffset], 1);
  EXPECT_EQ(ReadLE32(b + Descriptor(1) + kFieldOffsetOffset), 301u);
  // Header: 2 descriptors, terminator and the 263-byte backlink area.
  EXPECT_EQ(ReadLE16(b + kHeaderSizeOffset), 32 + 64 + 1 + 263);
  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.FieldDefs()[0].Size(), 300);
  EXPECT_EQ(table.FieldDefs()[1].Offset(), 301);
  EXPECT_EQ(table.RecordSize(), 306);
}

TEST_F(DbfFileTest, CharacterFieldTooWideForTheLevelIsRefused) {
  const FieldRow note[] = {{"NOTE", 'C', 300}};
  try {
    CreateTableFile(PathOf("w.dbf"), tfDBase4, note);
    FAIL() << "created";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot create field \"NOTE\": size 300 does not fit this table level (at most 255).");
  }
}

// Builds a table file by hand: 32-byte header, descriptors, terminator.
std::string HandMadeTable(uint8_t version, uint8_t lang, const std::vector<FieldRow>& fields,
                          int records, int header_count, char fill = ' ') {
  int record_size = 1;
  for (const FieldRow& f : fields) record_size += f.size;
  int header_size = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string b(static_cast<size_t>(header_size), '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  p[0] = version;
  WriteLE32(p + 4, static_cast<uint32_t>(header_count));
  WriteLE16(p + 8, static_cast<uint16_t>(header_size));
  WriteLE16(p + 10, static_cast<uint16_t>(record_size));
  p[29] = lang;
  for (size_t i = 0; i < fields.size(); ++i) {
    uint8_t* d = p + 32 + 32 * i;
    std::memcpy(d, fields[i].name.data(), fields[i].name.size());
    d[11] = static_cast<uint8_t>(fields[i].letter);
    d[16] = static_cast<uint8_t>(fields[i].size);
    d[17] = static_cast<uint8_t>(fields[i].decimals);
  }
  p[header_size - 1] = 0x0D;
  b += std::string(static_cast<size_t>(record_size * records), fill);
  b += '\x1A';
  return b;
}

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
    std::string path = WriteFile("v.dbf", HandMadeTable(c.version, c.lang, {{"A", 'C', 4, 0}}, 1, 1));
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amReadOnly);
    if (c.format == tfUnknown) {
      try {
        table.Open();
        ADD_FAILURE() << "opened";
      } catch (const EDbfError& e) {
        const std::string byte = c.version == 0x41 ? "'A'" : c.version == 0 ? "0x00" : "0x07";
        EXPECT_EQ(e.Message(), "Invalid DBF file. \"" + path + "\": the version byte " + byte +
                                   " names no table format.");
      }
      EXPECT_FALSE(table.Active());
    } else {
      table.Open();
      EXPECT_EQ(table.TableFormat(), c.format);
    }
  }
}

TEST_F(DbfFileTest, RecordCountComesFromTheFileSize) {
  std::string path =
      WriteFile("count.dbf", HandMadeTable(0x03, 0x57, {{"A", 'C', 4, 0}}, 12, /*header says*/ 10));
  {
    TDbfFile table;
    OpenTable(table, path);
    EXPECT_EQ(table.GetRecordCount(), 12);
  }
  // The header was corrected.
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(ReadFile(path).data()) + kRecordCountOffset),
            12u);
}

TEST_F(DbfFileTest, FieldListStopsAtAnEarlyTerminator) {
  std::string bytes = HandMadeTable(0x03, 0x57, {{"A", 'C', 4, 0}, {"B", 'C', 4, 0}}, 0, 0);
  bytes[Descriptor(1)] = kTerminator;  // where the second descriptor begins
  TDbfFile table;
  OpenTable(table, WriteFile("early.dbf", bytes), amReadOnly);
  EXPECT_EQ(table.FieldDefs().Count(), 1);
}

// Each damage is named, with the file: "Invalid DBF file." begins the
// message, what is wrong follows the file name.
TEST_F(DbfFileTest, HostileHeadersGiveTheEnginesErrors) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* message;  // null: opens with OpenAborted
    bool names_file;      // "Invalid DBF file. "<path>": " + message + "."
  };
  std::string base = HandMadeTable(0x03, 0x57, {{"A", 'C', 4, 0}, {"B", 'N', 5, 0}}, 2, 2);
  auto with = [&](std::vector<std::pair<size_t, uint8_t>> changes) {
    std::string b = base;
    for (const auto& [at, v] : changes) b[at] = static_cast<char>(v);
    return b;
  };
  auto with16 = [&](size_t at, uint16_t v) {
    std::string b = base;
    WriteLE16(reinterpret_cast<uint8_t*>(b.data()) + at, v);
    return b;
  };
  // A Visual FoxPro table whose nine nullable fields need two bytes of null
  // flags, with a one-byte _NULLFLAGS field.
  std::vector<FieldRow> nullable(9, {"N", 'C', 1, 0});
  nullable.push_back({"_NULLFLAGS", '0', 1, 0});
  std::string fox = HandMadeTable(0x30, 0x03, nullable, 1, 1);
  for (int i = 0; i < 9; ++i) {
    fox[static_cast<size_t>(32 + 32 * i)] = static_cast<char>('A' + i);
    fox[static_cast<size_t>(32 + 32 * i + 18)] = 0x02;
  }
  std::vector<Case> cases = {
      {"record size 0", with16(10, 0), nullptr, false},
      {"header size 0", with16(8, 0), nullptr, false},
      {"header size beyond the file", with16(8, 60000),
       "the header size 60000 lies past the end of the file (118 bytes)", true},
      {"field overruns the record", with({{32 + 16, 200}}),
       "field 1 (A) ends at byte 201, past the record of 10 bytes", true},
      {"record shorter than its fields", with16(10, 6),
       "field 2 (B) ends at byte 10, past the record of 6 bytes", true},
      {"empty field name", with({{32, 0}}), "field 1 has an empty name", true},
      {"unknown type letter", with({{32 + 11, 'Q'}}), "field 1 (A) has the unknown type 'Q'", true},
      {"unknown type byte", with({{64 + 11, 0x05}}), "field 2 (B) has the unknown type 0x05", true},
      // Names cross in the table's code page (1252 here), as texts do.
      {"name in the code page", with({{32, 0xC4}, {32 + 11, 'Q'}}),
       "field 1 (\xC3\x84) has the unknown type 'Q'", true},
      {"null flags too few", fox, "9 fields are nullable, but _NULLFLAGS holds only 8 flags", true},
      {"no descriptors", with16(8, 33), "Invalid field count: 0 (must be between 1 and 4095).",
       false},
      {"truncated file", base.substr(0, 40),
       "the header size 97 lies past the end of the file (40 bytes)", true},
      {"file shorter than the fixed part", base.substr(0, 10), nullptr, false},  // record size 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = WriteFile("bad.dbf", c.bytes);
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amReadOnly);
    if (c.message == nullptr) {
      table.Open();
      EXPECT_TRUE(table.OpenAborted());
      continue;
    }
    const std::string expected =
        c.names_file ? "Invalid DBF file. \"" + path + "\": " + c.message + "." : c.message;
    try {
      table.Open();
      ADD_FAILURE() << "opened";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
    EXPECT_FALSE(table.Active());
  }
}

TEST_F(DbfFileTest, AppendToAnEmptyTable) {
  std::string path = Create("a.dbf", tfDBase4, {{"TITLE", 'C', 10, 0}});
  TDbfFile table;
  OpenTable(table, path);
  std::vector<uint8_t> rec = NewRecord(table);
  table.SetFieldData(0, ftString, "Hello", rec.data());
  EXPECT_EQ(table.AppendRecord(rec.data()), 1);
  EXPECT_EQ(table.GetRecordCount(), 1);
  EXPECT_EQ(SizeOf(path), 32 + 32 + 1 + 11);  // ends right after the record: no 0x1A yet
  EXPECT_EQ(table.AppendRecord(rec.data()), 2);
  table.WriteHeader();  // as the table component does when it closes a table
  table.Close();
  std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), 32u + 32 + 1 + 22 + 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes.back()), kEndOfFile);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + kRecordCountOffset), 2u);
  EXPECT_EQ(bytes.substr(Descriptor(1) + 1, 11), " Hello     ");  // after the terminator
}

TEST_F(DbfFileTest, AppendSkipsARecordNumberLockedElsewhere) {
  std::string path = Create("s.dbf", tfDBase4, {{"N", 'N', 5, 0}});
  TDbfFile mine, other;
  OpenTable(mine, path, amSharedOpen);
  OpenTable(other, path, amSharedOpen);
  ASSERT_TRUE(other.LockPage(1, false));  // another handle is appending record 1
  std::vector<uint8_t> rec = NewRecord(mine);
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
  other.LockRecord(1, theirs.data());
  EXPECT_EQ(Text(other, 0, theirs.data()), "one");

  std::vector<uint8_t> image(rec.size(), 'Z');
  try {
    mine.LockRecord(1, image.data());
    FAIL() << "locked twice";
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Record locked.");
  }
  EXPECT_EQ(image, std::vector<uint8_t>(rec.size(), 'Z'));

  // Delete as the table component does: lock, mark, notify, update.
  theirs[0] = '*';
  other.NotifyRecordDeleted(1, theirs.data());
  other.UpdateRecord(1, theirs.data());
  mine.LockRecord(1, image.data());
  EXPECT_EQ(image[0], '*');
  EXPECT_EQ(mine.GetRecordCount(), 1);
}

TEST_F(DbfFileTest, LockInformationIsStampedOnAppendAndEdit) {
  std::string path = Create("lock.dbf", tfDBase4, {{"A", 'C', 3, 0}, {"_DBASELOCK", 'C', 24, 0}});
  TDbfFile table;
  OpenTable(table, path, amSharedOpen);
  ASSERT_NE(table.LockFieldDef(), nullptr);
  EXPECT_TRUE(table.LockFieldDef()->IsSystemField());
  std::vector<uint8_t> rec = NewRecord(table);
  uint8_t* const lock = rec.data() + table.LockFieldDef()->Offset();  // byte 4, after A
  ASSERT_EQ(lock, rec.data() + 4);
  std::memset(lock + kLockCountOffset, 0, 2);  // counter 0
  ASSERT_EQ(table.AppendRecord(rec.data()), 1);
  EXPECT_EQ(ReadLE16(lock + kLockCountOffset), 1);
  platform::LocalDateTime now = platform::Now();
  EXPECT_EQ(lock[kLockYearOffset], now.year - 1900);
  EXPECT_EQ(lock[kLockMonthOffset], now.month);
  EXPECT_EQ(lock[kLockDayOffset], now.day);
  std::string name = DbfGlobals().ComputerName().substr(0, 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock + kLockInfoSize), 16),
            name + std::string(16 - name.size(), ' '));

  table.LockRecord(1, rec.data());
  EXPECT_EQ(ReadLE16(lock + kLockCountOffset), 2);
  table.UpdateRecord(1, rec.data());
}

TEST_F(DbfFileTest, AutoIncrementValuesOfLevel7) {
  std::string path = Create("auto.dbf", tfDBase7, {{"ID", '+', 4, 0}, {"NAME", 'C', 8, 0}});
  for (int round = 0; round < 2; ++round) {
    TDbfFile table;
    OpenTable(table, path, round == 0 ? amExclusiveOpen : amSharedOpen);
    ASSERT_TRUE(table.AutoIncPresent());
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> rec = NewRecord(table);
      int32_t n = table.AppendRecord(rec.data());
      int32_t id = -1;
      ASSERT_TRUE(table.GetFieldData(0, ftAutoInc, &id, rec.data()));
      EXPECT_EQ(id, n - 1);  // a new table starts at 0
    }
  }
  // The next value lives in the descriptor.
  std::string bytes = ReadFile(path);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + kFixedPart7 + kAutoIncOffset7),
            6u);
}

// A stream that stops storing bytes once it holds `limit` bytes, like a
// full disk.
class FullDiskStream : public platform::MemoryStream {
 public:
  int64_t limit = INT64_MAX;
  platform::IoResult Write(const void* buffer, int64_t length) override {
    if (Position() + length > limit) return {0, platform::IoStatus::kFailed};
    return MemoryStream::Write(buffer, length);
  }
};

TEST_F(DbfFileTest, FailedAppendRaisesAndLeavesTheTableAsItWas) {
  FullDiskStream stream;
  {
    TDbfFile table;
    table.SetStream(&stream);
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
  stream.limit = static_cast<int64_t>(before.size()) + 10;  // room for part of a record

  TDbfFile table;
  table.SetStream(&stream);
  table.SetMode(amMemoryOpen);
  table.Open();
  std::vector<uint8_t> rec = NewRecord(table);
  try {
    table.AppendRecord(rec.data());
    FAIL() << "appended";
  } catch (const EDbfWriteError& e) {
    EXPECT_EQ(e.Message(), "Error while writing occurred. (Disk full?)");
  }
  EXPECT_FALSE(table.WriteError());
  EXPECT_EQ(table.GetRecordCount(), 1);
  table.Close();
  EXPECT_EQ(stream.data().size(), before.size());
  EXPECT_EQ(ReadLE32(stream.data().data() + kRecordCountOffset), 1u);
}

TEST_F(DbfFileTest, FileSizeLimitMakesAnAppendFailCleanly) {
  std::string path = Create("limit.dbf", tfDBase4, {{"A", 'C', 100, 0}});
  int64_t size = SizeOf(path);
  ChildProcess child([&](ChildProcess::Channel&) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(size + 50), static_cast<rlim_t>(size + 50)};
    setrlimit(RLIMIT_FSIZE, &limit);
    TDbfFile table;
    OpenTable(table, path);
    std::vector<uint8_t> rec = NewRecord(table);
    try {
      table.AppendRecord(rec.data());
    } catch (const EDbfWriteError& e) {
      return std::string(e.what()) == "Error while writing occurred. (Disk full?)" ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(SizeOf(path), size);
  TDbfFile table;
  OpenTable(table, path);
  EXPECT_EQ(table.GetRecordCount(), 0);
}

TEST_F(DbfFileTest, TwoProcessesAppendingAtOnce) {
  std::string path = Create("both.dbf", tfDBase4, {{"WHO", 'C', 1, 0}, {"SEQ", 'N', 6, 0}});
  constexpr int kEach = 2000;
  auto appender = [&](char who) {
    return [&, who](ChildProcess::Channel& ch) {
      TDbfFile table;
      OpenTable(table, path, amSharedOpen);
      ch.Send('r');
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
  const int fixed = 68, desc = 48, fields = 2;
  const int p = fixed + desc * fields + 1;  // properties block
  const int entries = 3, entry_size = 15, head = 16;
  const int data_at = head + entries * entry_size;  // from P
  const int header_size = p + data_at + 10;
  std::string b(static_cast<size_t>(header_size), '\0');
  auto* h = reinterpret_cast<uint8_t*>(b.data());
  h[0] = 0x04;
  WriteLE16(h + 8, static_cast<uint16_t>(header_size));
  WriteLE16(h + 10, 1 + 8 + 5);
  std::memcpy(h + 32, "DBWINUS0", 8);
  uint8_t* d = h + fixed;
  std::memcpy(d, "NAME", 4);
  d[32] = 'C';
  d[33] = 8;
  d += desc;
  std::memcpy(d, "QTY", 3);
  d[32] = 'N';
  d[33] = 5;
  h[p - 1] = 0x0D;
  uint8_t* props = h + p;
  WriteLE16(props, entries);
  WriteLE16(props + 2, head);
  struct Entry {
    int field, kind, data, length;
  } list[entries] = {{1, 1, 0, 0}, {2, 4, data_at, 5}, {2, 2, data_at + 5, 5}};
  for (int e = 0; e < entries; ++e) {
    uint8_t* entry = props + head + e * entry_size;
    WriteLE16(entry + 2, static_cast<uint16_t>(list[e].field));
    entry[4] = static_cast<uint8_t>(list[e].kind);
    WriteLE16(entry + 11, static_cast<uint16_t>(list[e].data));
    WriteLE16(entry + 13, static_cast<uint16_t>(list[e].length));
  }
  std::memcpy(props + data_at, "   42    1", 10);
  b += '\x1A';
  return b;
}

}  // namespace

TEST_F(DbfFileTest, Level7FieldPropertiesGiveRequiredAndDefaults) {
  TDbfFile table;
  OpenTable(table, WriteFile("props.dbf", Level7WithProperties()), amReadOnly);
  ASSERT_EQ(table.TableFormat(), tfDBase7);
  EXPECT_EQ(table.UseCodePage(), 1252);
  const TDbfFieldDef& name = table.FieldDefs()[0];
  const TDbfFieldDef& qty = table.FieldDefs()[1];
  EXPECT_TRUE(name.Required());
  EXPECT_FALSE(qty.Required());
  ASSERT_TRUE(qty.HasDefault());
  EXPECT_TRUE(qty.HasMinimum());
  EXPECT_FALSE(qty.HasMaximum());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(qty.MinimumBuffer()), 5), "    1");
  std::vector<uint8_t> rec = NewRecord(table);
  int32_t value = 0;
  ASSERT_TRUE(table.GetFieldData(1, ftInteger, &value, rec.data()));
  EXPECT_EQ(value, 42);  // a new record starts with the default
  EXPECT_FALSE(table.GetFieldData(0, ftString, nullptr, rec.data()));
}

TEST_F(DbfFileTest, CursorWalksPhysicalOrder) {
  std::string path = Create("walk.dbf", tfDBase4, {{"N", 'N', 3, 0}});
  TDbfFile table;
  OpenTable(table, path);
  TDbfCursor cursor(&table);
  cursor.Last();
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 0);  // empty: nothing to be after
  EXPECT_FALSE(cursor.Next());
  std::vector<uint8_t> rec = NewRecord(table);
  for (int i = 0; i < 3; ++i) table.AppendRecord(rec.data());
  EXPECT_EQ(cursor.GetSequentialRecordCount(), 3);

  cursor.First();
  std::vector<int32_t> seen;
  while (cursor.Next()) seen.push_back(cursor.GetPhysicalRecNo());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);
  EXPECT_FALSE(cursor.Next());
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);

  cursor.Last();
  EXPECT_EQ(cursor.GetPhysicalRecNo(), 4);
  EXPECT_TRUE(cursor.Prev());
  EXPECT_EQ(cursor.GetSequentialRecNo(), 3);
  cursor.SetPhysicalRecNo(1);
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
    table.TryExclusive();
    EXPECT_EQ(table.Mode(), amSharedOpen);
    EXPECT_EQ(table.MemoFile()->Mode(), amSharedOpen);
  }
  table.TryExclusive();
  EXPECT_EQ(table.Mode(), amExclusiveOpen);
  EXPECT_EQ(table.MemoFile()->Mode(), amExclusiveOpen);
  // Nobody else gets the memo file for writing meanwhile.
  EXPECT_THROW(platform::File::Open(PathOf("ex.dbt"), platform::FileAccess::kReadWrite,
                                    platform::FileShare::kDenyNone),
               platform::FileSharingError);
  table.EndExclusive();
  EXPECT_EQ(table.Mode(), amSharedOpen);
  EXPECT_EQ(table.MemoFile()->Mode(), amSharedOpen);
}
