// Fuzz target: an index file from the input, opened over a fixed table and
// used in full: every tag walked forwards and backwards, searched, located
// by record and by position, and, when it opens writable, given keys,
// relieved of them and rewritten. The engine's errors (platform::Exception
// and its subclasses) are expected answers to a damaged file; anything else
// that escapes, every crash or sanitizer report, and a walk longer than the
// file's pages can hold are findings.
//
// Input layout:
//
//   offset  size  meaning
//   0       1     options:
//                   bit 0     the image is an MDX (t.mdx), else an NDX (t.ndx)
//                   bits 1-2  how the index opens: 0 amReadOnly,
//                             1 amExclusiveOpen, 2 amSharedOpen (1 and 2
//                             also change keys), 3 as 0
//                   bit 3     a locale problem is answered "read only"
//                             (else the index is not used)
//   1       rest  the index file's bytes
//
// The table (t.dbf, 40 records, no language driver) is made once at start
// in a folder of this process's own (under /dev/shm when it exists, else
// $TMPDIR or /tmp); its fields are those the fixture indexes' expressions
// name.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "dbf/new_table.h"
#include "index/index_file.h"
#include "fuzz/work_dir.h"
#include "platform/exception.h"

namespace {

constexpr uint8_t kMdx = 0x01;
constexpr uint8_t kModeShift = 1;
constexpr uint8_t kModeMask = 0x03;
constexpr uint8_t kReadOnlyAnswer = 0x08;
constexpr int32_t kRecords = 40;

using fuzz::WorkDir;
using fuzz::WriteFile;

// The fields the fixture indexes' expressions use, at their sizes there.
constexpr FieldRow kFields[] = {
    {"TITLE", 'C', 30}, {"LAST", 'C', 15},   {"FIRST", 'C', 12},
    {"CITY", 'C', 20},  {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8},
    {"CODE", 'C', 6},   {"NAME", 'C', 20},   {"QTY", 'N', 6},
    {"KEY", 'C', 8},    {"NUM", 'N', 8},     {"LONG", 'C', 100},
};

TDbfFile& Table() {
  static std::unique_ptr<TDbfFile> table = [] {
    const std::string path = WorkDir() + "/t.dbf";
    CreateTableFile(path, tfDBase4, kFields);
    auto open = std::make_unique<TDbfFile>();
    open->SetFileName(path);
    open->SetMode(amExclusiveOpen);
    open->Open();
    // No language driver: an MDX collates by the driver it names itself.
    open->SetFileLangId(0);
    std::vector<uint8_t> record(static_cast<size_t>(open->RecordSize()));
    for (int32_t r = 0; r < kRecords; ++r) {
      open->InitRecord(record.data());
      for (int i = 0; i < static_cast<int>(std::size(kFields)); ++i) {
        if (kFields[i].letter == 'C') {
          const std::string text = std::string(1, static_cast<char>('A' + (r * 7 + i) % 26)) +
                                   std::to_string(r % 9);
          open->SetFieldData(i, ftString, text.c_str(), record.data());
        } else if (kFields[i].letter == 'N') {
          const double value = (r * 37 % 23) - 11.5;
          open->SetFieldData(i, ftFloat, &value, record.data());
        }
      }
      open->AppendRecord(record.data());
    }
    return open;
  }();
  return *table;
}

// A walk can take at most every entry of every page of the file.
int64_t WalkLimit(TIndexFile& index) {
  return (static_cast<int64_t>(index.GetRecordCount()) + 2) * 256;
}

void Walk(TIndexFile& index) {
  const int64_t limit = WalkLimit(index);
  int64_t steps = 0;
  index.GoBeforeFirst();
  while (index.StepNext()) {
    if (++steps > limit) std::abort();  // a walk without end
    index.GetPhysicalRecNo();
    index.GetSequentialRecNo();
  }
  steps = 0;
  index.GoAfterLast();
  while (index.StepPrev()) {
    if (++steps > limit) std::abort();
  }
}

void UseTag(TIndexFile& index, bool writable, std::vector<uint8_t>& record) {
  TDbfFile& table = Table();
  Walk(index);
  std::vector<uint8_t> key(128, ' ');
  key[0] = 'M';
  for (TIndexSearchMode mode : {smExact, smNearest, smAfter}) index.SearchKey(key.data(), mode);
  index.CompareKeyWithCurrent(key.data());
  for (int32_t r : {1, 7, kRecords}) index.GotoRecord(r);
  const int32_t position = index.GetSequentialRecNo();
  index.SetSequentialRecNo(position);
  index.SetSequentialRecNo(3);
  index.GetSequentialRecordCount();
  std::vector<uint8_t> low(128, 'A'), high(128, 'P');
  index.SetRange(low.data(), high.data());
  Walk(index);
  index.CancelRange();
  if (!writable) return;

  std::vector<uint8_t> other(record.size());
  table.ReadRecord(2, record.data());
  table.ReadRecord(3, other.data());
  if (index.CheckKeyViolation(record.data())) return;
  index.InsertKeys(kRecords + 1, record.data());
  index.UpdateKeys(kRecords + 1, record.data(), other.data());
  index.RecordDeleted(kRecords + 1, other.data());
  index.DeleteKeys(kRecords + 1, other.data());
  index.InsertKeys(kRecords + 2, other.data());
  Walk(index);
}

void Exercise(const std::string& path, TFileAccessMode mode, bool read_only_answer) {
  TDbfFile& table = Table();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  TIndexFile index(&table);
  index.SetFileName(path);
  index.SetMode(mode);
  index.SetTableCodePage(table.UseCodePage());
  if (read_only_answer) {
    index.SetOnLocaleError([](TLocaleError&, TLocaleSolution& solution) {
      solution = lsReadOnlyIndex;
    });
  }
  index.OpenIndexFile();
  if (index.IgnoreIndex()) return;
  const bool writable = mode != amReadOnly;
  if (index.IsMdx()) {
    for (const std::string& name : index.TagNames()) {
      index.SelectTagByName(name);
      UseTag(index, writable, record);
    }
    index.SelectTag(-1);
    if (writable) {
      table.ReadRecord(5, record.data());
      index.InsertKeys(kRecords + 3, record.data());
    }
  } else {
    index.SelectTag(0);
    UseTag(index, writable, record);
  }
  index.CloseIndexFile();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeWorkDir("tessivo-index-fuzz");
  Table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  static const TFileAccessMode kModes[4] = {amReadOnly, amExclusiveOpen, amSharedOpen,
                                            amReadOnly};
  const TFileAccessMode mode = kModes[(options >> kModeShift) & kModeMask];
  const std::string path = WorkDir() + ((options & kMdx) != 0 ? "/t.mdx" : "/t.ndx");
  WriteFile(path, data + 1, size - 1);
  try {
    Exercise(path, mode, (options & kReadOnlyAnswer) != 0);
  } catch (const platform::Exception&) {
    // The engine refused the file: an expected answer.
  }
  std::remove(path.c_str());
  return 0;
}
