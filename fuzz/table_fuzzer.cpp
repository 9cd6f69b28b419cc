// Fuzz target: a table file and its memo file, both from one input, opened
// and read in full: every record, every field decoded as its own type and as
// text, every memo. A table that opens writable also takes one new record
// (field values copied from record 1, and a short memo) and has record 1
// rewritten. The engine's errors (platform::Exception and its
// subclasses) are expected answers to a damaged file; anything else that
// escapes, and every crash or sanitizer report, is a finding.
//
// Input layout:
//
//   offset  size  meaning
//   0       1     options:
//                   bits 0-1  how the table opens: 0 amReadOnly,
//                             1 amExclusiveOpen (writes: the header's count
//                             is corrected, a record is appended),
//                             2 amMemoryOpen (table image in a memory
//                             stream; the memo file is then a new one in
//                             memory), 3 amSharedOpen (writes as 1, with
//                             the locks and header re-reads of shared use)
//                   bit 2     memo image named t.fpt (set) or t.dbt
//                   bit 3     no memo file at all
//   1       2     table image length n, little-endian; capped by what follows
//   3       n     table image: t.dbf
//   3+n     rest  memo image
//
// The engine opens its files by name, so the images are written to a folder
// of this process's own (under /dev/shm when it exists, else $TMPDIR or
// /tmp), made at start and removed at exit.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/memo_file.h"
#include "fuzz/work_dir.h"
#include "platform/exception.h"
#include "platform/stream.h"

namespace {

constexpr size_t kPrefixSize = 3;
constexpr uint8_t kModeMask = 0x03;
constexpr uint8_t kFoxProMemoName = 0x04;
constexpr uint8_t kNoMemoFile = 0x08;

using fuzz::WorkDir;
using fuzz::WriteFile;

// Reads record `n` and decodes every field: as its own type, as text, and
// its memo when it has one.
void ReadOneRecord(TDbfFile& table, int32_t n, std::vector<uint8_t>& record,
                   std::vector<char>& value, platform::MemoryStream& memo) {
  table.ReadRecord(n, record.data());
  const TDbfFieldDefs& defs = table.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    // Large enough for any native form (at most 8 bytes) and for the text
    // of the field with its terminator.
    value.assign(std::max<size_t>(static_cast<size_t>(def.Size()) + 1, 16), 0);
    table.GetFieldData(i, def.FieldType(), nullptr, record.data());
    table.GetFieldData(i, def.FieldType(), value.data(), record.data());
    table.GetFieldData(i, ftString, value.data(), record.data());
    if (def.IsBlobType() && table.MemoFile() != nullptr) {
      int32_t block = 0;
      if (table.GetFieldData(i, ftInteger, &block, record.data())) {
        try {
          table.MemoFile()->ReadMemo(block, memo);
        } catch (const EDbfError&) {
          // A damaged or over-long memo is reported, and the record goes on.
        }
      }
    }
  }
}

// Appends a record that takes every field's value from record 1 as its own
// type (NULL where record 1 has none) and a short memo in its first memo
// field, then reads it back. Record 1 is then rewritten in place with every
// field set from its own text and each memo rewritten a byte longer.
void WriteSome(TDbfFile& table, std::vector<uint8_t>& record, std::vector<char>& value,
               platform::MemoryStream& memo) {
  const TDbfFieldDefs& defs = table.FieldDefs();
  std::vector<uint8_t> source(record.size(), ' ');
  const bool have_source = table.GetRecordCount() >= 1 &&
                           table.ReadRecord(1, source.data()) == table.RecordSize();
  table.InitRecord(record.data());
  bool memo_written = false;
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    if (def.IsBlobType()) {
      if (memo_written || table.MemoFile() == nullptr) continue;
      memo_written = true;
      platform::MemoryStream text;
      static const char kText[] = "fuzz memo";
      text.Write(kText, sizeof kText - 1);
      int32_t block = 0;
      try {
        table.MemoFile()->WriteMemo(block, 0, text);
      } catch (const platform::InternalError&) {
        std::abort();  // a contract broken inside the engine is a finding
      } catch (const platform::Exception&) {
        // No memo file, or one without a usable block size: the record is
        // still appended, with no memo.
      }
      table.SetFieldData(i, ftInteger, &block, record.data());
    } else if (have_source) {
      value.assign(std::max<size_t>(static_cast<size_t>(def.Size()) + 1, 16), 0);
      const bool has = table.GetFieldData(i, def.FieldType(), value.data(), source.data());
      table.SetFieldData(i, def.FieldType(), has ? value.data() : nullptr, record.data());
    }
  }
  const int32_t n = table.AppendRecord(record.data());
  ReadOneRecord(table, n, record, value, memo);

  if (!have_source) return;
  table.LockRecord(1, record.data());
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    if (def.IsBlobType()) {
      // The memo goes back as it was read, one byte longer: in place while
      // it still fits the blocks it held, else in new blocks.
      int32_t block = 0;
      if (table.MemoFile() == nullptr || !table.GetFieldData(i, ftInteger, &block, record.data())) {
        continue;
      }
      try {
        table.MemoFile()->ReadMemo(block, memo);
      } catch (const EDbfError&) {
        continue;
      }
      const int64_t read_size = memo.Size();
      memo.Write("!", 1);
      try {
        table.MemoFile()->WriteMemo(block, static_cast<int32_t>(read_size), memo);
      } catch (const platform::InternalError&) {
        std::abort();  // a contract broken inside the engine is a finding
      } catch (const platform::Exception&) {
        continue;
      }
      table.SetFieldData(i, ftInteger, &block, record.data());
      continue;
    }
    value.assign(static_cast<size_t>(def.Size()) + 1, 0);
    if (table.GetFieldData(i, ftString, value.data(), record.data())) {
      table.SetFieldData(i, ftString, value.data(), record.data());
    }
  }
  table.UpdateRecord(1, record.data());
  ReadOneRecord(table, 1, record, value, memo);
}

void Exercise(const std::string& table_path, TFileAccessMode mode, const uint8_t* image,
              size_t image_size) {
  platform::MemoryStream memory;  // outlives the table, which does not own it
  TDbfFile table;
  table.SetFileName(table_path);
  if (mode == amMemoryOpen) {
    memory.data().assign(image, image + image_size);
    table.SetStream(&memory);
  }
  table.SetMode(mode);
  table.Open();
  if (table.OpenAborted()) return;

  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  std::vector<char> value;
  platform::MemoryStream memo;
  const int32_t count = table.GetRecordCount();
  // Also record 0 (the header's bytes) and count + 1 (past the end).
  for (int32_t n = 0; n <= count + 1; ++n) ReadOneRecord(table, n, record, value, memo);

  if (mode != amReadOnly) WriteSome(table, record, value, memo);
  table.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeWorkDir("tessivo-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefixSize) return 0;
  const uint8_t options = data[0];
  size_t table_size = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  const uint8_t* table_image = data + kPrefixSize;
  const size_t rest = size - kPrefixSize;
  table_size = std::min(table_size, rest);
  const uint8_t* memo_image = table_image + table_size;
  const size_t memo_size = rest - table_size;

  static const TFileAccessMode kModes[4] = {amReadOnly, amExclusiveOpen, amMemoryOpen,
                                            amSharedOpen};
  const TFileAccessMode mode = kModes[options & kModeMask];

  const std::string dir = WorkDir();
  const std::string table_path = dir + "/t.dbf";
  const std::string dbt_path = dir + "/t.dbt";
  const std::string fpt_path = dir + "/t.fpt";
  std::remove(dbt_path.c_str());
  std::remove(fpt_path.c_str());
  if (mode == amMemoryOpen) {
    std::remove(table_path.c_str());
  } else {
    WriteFile(table_path, table_image, table_size);
  }
  if ((options & kNoMemoFile) == 0) {
    WriteFile((options & kFoxProMemoName) != 0 ? fpt_path : dbt_path, memo_image, memo_size);
  }

  try {
    Exercise(table_path, mode, table_image, table_size);
  } catch (const platform::InternalError&) {
    std::abort();  // a contract broken inside the engine is a finding
  } catch (const platform::Exception&) {
    // The engine refused the file: an expected answer.
  }
  return 0;
}
