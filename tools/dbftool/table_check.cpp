// Checking and repairing a table from its bytes.
//
// Table file (dbf/table_format.h): header of HeaderSize bytes, then whole
// records of RecordSize bytes, then one end-of-file byte 0x1A. What the file
// size holds beyond the header is `whole` records and `rest` bytes; the
// header's record count should equal `whole`, and `rest` should be 0 or the
// one end-of-file byte.
//
// Memo file (dbf/memo_format.h): blocks of BlockSize bytes, the first ones
// taken by the 512-byte file header. A record's memo field holds the number
// of the memo's first block (10 ASCII digits, or a 4-byte little-endian
// integer in Visual FoxPro tables); 0 or blanks mean no memo. A memo's
// extent in blocks follows from its own header:
//   dBase IV, 7   FF FF 08 00, LE32 length counting the 8 header bytes
//   FoxPro        BE32 type, BE32 length of the data after the 8 bytes
//   dBase III     the data up to the end mark 1A 1A (or 1A 00)
// The next-free pointer at offset 0 is where the next memo goes, for us and
// for any other program: it must lie past every block a record uses.

#include "tools/dbftool/table_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/field_def.h"
#include "dbf/memo_format.h"
#include "dbf/messages.h"
#include "dbf/table_format.h"
#include "platform/format.h"

namespace {

using namespace table_format;
namespace mf = memo_format;

// Records are read in runs of about this many bytes.
constexpr int64_t kReadChunk = 1 << 20;
// A memo field holds a block number in 10 digits, or in 4 binary bytes.
constexpr int32_t kMemoTextSize = 10;
constexpr int32_t kMemoBinarySize = 4;

// A file read and written by offset. Owns the descriptor.
class RawFile {
 public:
  RawFile(const std::string& path, bool writable) : path_(path) {
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) Fail("cannot open");
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read the size of");
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error(path + " is not a regular file");
    }
  }
  ~RawFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  int64_t Size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) Fail("cannot read the size of");
    return st.st_size;
  }
  // Reads up to `n` bytes at `at`; fewer only at the end of the file.
  int64_t ReadAt(void* out, int64_t n, int64_t at) const {
    int64_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, static_cast<char*>(out) + done, static_cast<size_t>(n - done),
                          static_cast<off_t>(at + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) Fail("cannot read");
      if (r == 0) break;
      done += r;
    }
    return done;
  }
  void WriteAt(const void* data, int64_t n, int64_t at) {
    int64_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(data) + done,
                           static_cast<size_t>(n - done), static_cast<off_t>(at + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) Fail("cannot write");
      done += r;
    }
  }
  void Truncate(int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail("cannot shorten");
  }
  void Sync() {
    if (::fsync(fd_) != 0) Fail("cannot write");
  }

 private:
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(errno));
  }

  std::string path_;
  int fd_ = -1;
};

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The memo file beside `table_path`: same name, `extension` in lower or
// upper case (tables from DOS programs are named in capitals).
std::string MemoPathOf(const std::string& table_path, const std::string& extension) {
  size_t slash = table_path.find_last_of('/');
  size_t dot = table_path.rfind('.');
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? table_path.substr(0, dot)
                         : table_path;
  std::string lower = stem + extension;
  if (IsRegularFile(lower)) return lower;
  std::string upper = extension;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (IsRegularFile(stem + upper)) return stem + upper;
  return lower;
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string Range(int64_t first, int64_t last) {
  return first == last ? std::to_string(first)
                       : std::to_string(first) + "-" + std::to_string(last);
}

struct MemoField {
  std::string name;
  int32_t offset = 0;  // in the record
  bool binary = false;  // 4-byte integer (Visual FoxPro), else 10 digits
};

struct TableFacts {
  std::string path;
  int64_t file_size = 0;
  TTableFormat format = tfUnknown;
  TTableFormat memo_layout = tfUnknown;  // as the version byte names it
  uint8_t version = 0;
  uint32_t header_count = 0;
  int32_t header_size = 0;
  int32_t record_size = 0;
  std::vector<MemoField> memo_fields;
  int64_t whole = 0;  // whole records in the file
  int64_t rest = 0;   // bytes after them
  bool eof_byte = false;  // `rest` is exactly the end-of-file byte
};

struct MemoFacts {
  std::string path;
  bool present = false;
  bool usable = false;  // header read, block size known
  int64_t size = 0;
  int32_t block_size = 0;
  uint32_t next_free = 0;
  int64_t first_data = 1;  // first block after the file header
  int64_t blocks = 0;      // blocks the file holds, the last one maybe short
};

// Blocks [first, end) holding the memo of `field` in `record`.
struct Extent {
  int64_t first;
  int64_t end;
  int64_t record;
  int field;
};

struct Scan {
  TableFacts table;
  MemoFacts memo;
  bool header_ok = false;
  std::vector<Extent> extents;
};

const char* LevelName(const TableFacts& t) {
  switch (t.format) {
    case tfDBase3:
      return "dBase III";
    case tfDBase4:
      return "dBase IV";
    case tfDBase7:
      return "dBase 7";
    case tfFoxPro:
      return t.version == kVersionVisualFoxPro || t.version == kVersionVisualFoxProAutoInc
                 ? "Visual FoxPro"
                 : "FoxPro";
    default:
      return "unknown level";
  }
}

void Add(CheckReport& report, const std::string& code, int64_t record, std::string text,
         CheckFinding::Severity severity = CheckFinding::Severity::kProblem) {
  report.findings.push_back({severity, code, record, std::move(text)});
}

// The fixed header and the field descriptors. False, with a finding, when
// they cannot be read: then nothing else can be checked.
bool ReadTableHeader(const RawFile& file, TableFacts& t, CheckReport& report) {
  t.file_size = file.Size();
  uint8_t fixed[kFixedPart7] = {};
  if (t.file_size < kFixedPart) {
    Add(report, "table-header", 0,
        platform::Format("the file is %d bytes long, shorter than a table header (%d)",
                         t.file_size, kFixedPart));
    return false;
  }
  file.ReadAt(fixed, kFixedPart7, 0);
  t.version = fixed[kVersionOffset];
  t.format = FormatOfVersion(t.version, fixed[kLangIdOffset]);
  if (t.format == tfUnknown) {
    Add(report, "table-header", 0,
        "version byte " + Hex(t.version) + " names no table level this engine reads");
    return false;
  }
  t.memo_layout = MemoLayoutOf(t.version, t.format);
  t.header_count = ReadLE32(fixed + kRecordCountOffset);
  t.header_size = ReadLE16(fixed + kHeaderSizeOffset);
  t.record_size = ReadLE16(fixed + kRecordSizeOffset);
  bool level7 = t.format == tfDBase7;
  int32_t fixed_part = level7 ? kFixedPart7 : kFixedPart;
  int32_t descriptor_size = level7 ? kDescriptorSize7 : kDescriptorSize;
  if (t.header_size < kFixedPart + kDescriptorSize || t.header_size > t.file_size) {
    Add(report, "table-header", 0,
        platform::Format("header size %d does not fit a file of %d bytes", t.header_size,
                         t.file_size));
    return false;
  }
  if (t.record_size < 2) {
    Add(report, "table-header", 0, platform::Format("record size %d is too small", t.record_size));
    return false;
  }

  std::vector<uint8_t> head(static_cast<size_t>(t.header_size));
  file.ReadAt(head.data(), t.header_size, 0);
  // The descriptors in the layout that fits them, as the engine reads them.
  t.format = DescriptorFormat(head.data(), t.header_size, t.format);
  if (t.format == tfUnknown) {
    Add(report, "table-header", 0, "the field descriptors fit neither layout of level 7");
    return false;
  }
  t.memo_layout = MemoLayoutOf(t.version, t.format);
  level7 = t.format == tfDBase7;
  fixed_part = level7 ? kFixedPart7 : kFixedPart;
  descriptor_size = level7 ? kDescriptorSize7 : kDescriptorSize;
  if (t.header_size < fixed_part + descriptor_size) {
    Add(report, "table-header", 0,
        platform::Format("header size %d does not fit a file of %d bytes", t.header_size,
                         t.file_size));
    return false;
  }
  TDbfFieldDefs defs;
  defs.SetTableFormat(t.format);
  int32_t offset = kStatusSize;
  int fields = 0;
  for (int32_t at = fixed_part; at + descriptor_size <= t.header_size && head[at] != kTerminator;
       at += descriptor_size) {
    const uint8_t* d = head.data() + at;
    const int name_length = level7 ? kNameLength7 : kNameLength;
    size_t name_size = 0;
    while (name_size < static_cast<size_t>(name_length) && d[kNameOffset + name_size] != 0) {
      ++name_size;
    }
    std::string name(reinterpret_cast<const char*>(d + kNameOffset), name_size);
    uint8_t letter = level7 ? d[kTypeOffset7] : d[kTypeOffset];
    int32_t size = level7 ? d[kSizeOffset7] : d[kSizeOffset];
    if (!level7 && letter == 'C') size += 256 * d[kDecimalsOffset];
    ++fields;
    if (static_cast<int64_t>(offset) + size > t.record_size) {
      Add(report, "table-header", 0,
          platform::Format("field %s (%d bytes at %d) lies past the end of the %d-byte record",
                           name, size, offset, t.record_size));
      return false;
    }
    TDbfFieldDef* def = defs.Add();
    def->SetSize(size);
    def->SetNativeFieldType(letter);
    // The engine refuses such a table; its records can still be looked at.
    if (name.empty() || def->FieldType() == ftUnknown) {
      Add(report, "table-header", 0,
          name.empty() ? platform::Format("field %d has no name", fields)
                       : platform::Format("field %d (%s) has the unknown type letter %s", fields,
                                          name, Hex(letter)));
    }
    if (def->IsBlobType()) {
      const bool binary = t.format == tfFoxPro && size == kMemoBinarySize;
      if (!binary && size != kMemoTextSize) {
        Add(report, "table-header", 0,
            platform::Format("memo field %s is %d bytes wide (10 expected)", name, size));
      } else {
        t.memo_fields.push_back({name, offset, binary});
      }
    }
    offset += size;
  }
  if (fields == 0 || fields > kMaxFields) {
    Add(report, "table-header", 0, platform::Format("the header describes %d fields", fields));
    return false;
  }

  t.whole = (t.file_size - t.header_size) / t.record_size;
  t.rest = (t.file_size - t.header_size) % t.record_size;
  if (t.rest == 1) {
    uint8_t last = 0;
    file.ReadAt(&last, 1, t.file_size - 1);
    t.eof_byte = last == kEndOfFile;
  }
  return true;
}

// The memo file's header: block size, next-free pointer, size.
void ReadMemoHeader(const std::string& table_path, TTableFormat format, MemoFacts& m,
                    CheckReport& report) {
  m.path = MemoPathOf(table_path, format == tfFoxPro ? ".fpt" : ".dbt");
  m.present = IsRegularFile(m.path);
  if (!m.present) return;
  RawFile file(m.path, false);
  m.size = file.Size();
  const std::string name = BaseName(m.path);
  if (m.size < mf::kFileHeaderSize) {
    Add(report, "memo-file", 0,
        platform::Format("%s is %d bytes long, shorter than its %d-byte header", name, m.size,
                         mf::kFileHeaderSize));
    return;
  }
  uint8_t head[mf::kFileHeaderSize];
  file.ReadAt(head, mf::kFileHeaderSize, 0);
  if (format == tfFoxPro) {
    m.next_free = ReadBE32(head + mf::kNextFreeOffset);
    m.block_size = ReadBE16(head + mf::kFoxBlockSizeOffset);
    if (m.block_size == 0) {
      Add(report, "memo-file", 0, name + " names block size 0: its memos cannot be found");
      return;
    }
  } else {
    m.next_free = ReadLE32(head + mf::kNextFreeOffset);
    m.block_size = format == tfDBase3 ? mf::kDefaultBlockSize
                                      : ReadLE16(head + mf::kDbaseBlockSizeOffset);
    if (m.block_size <= 0 || m.block_size % mf::kDbaseBlockUnit != 0) {
      // The engine reads such a file with the default size, as dBase does.
      Add(report, "memo-file", 0,
          platform::Format("%s names block size %d, no multiple of %d (read as %d)", name,
                           m.block_size, mf::kDbaseBlockUnit, mf::kDefaultBlockSize));
      m.block_size = mf::kDefaultBlockSize;
    }
  }
  m.first_data = std::max<int64_t>(1, (mf::kFileHeaderSize + m.block_size - 1) / m.block_size);
  m.blocks = (m.size + m.block_size - 1) / m.block_size;
  m.usable = true;
}

// The block number in a memo field: -1 when it holds no number.
int64_t MemoPointer(const uint8_t* field, const MemoField& f, std::string* raw) {
  if (f.binary) return ReadLE32(field);
  int32_t from = 0;
  int32_t to = kMemoTextSize;
  while (from < to && (field[from] == ' ' || field[from] == 0)) ++from;
  while (to > from && (field[to - 1] == ' ' || field[to - 1] == 0)) --to;
  int64_t value = 0;
  for (int32_t i = from; i < to; ++i) {
    if (field[i] < '0' || field[i] > '9') {
      raw->assign(reinterpret_cast<const char*>(field), kMemoTextSize);
      return -1;
    }
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

// Where the memo at `block` ends, as a block number past its last block;
// adds a finding and returns the end of the file's blocks when the memo is
// damaged, or -1 when it has no extent at all.
int64_t MemoEnd(const RawFile& memo, const TableFacts& t, const MemoFacts& m, int64_t block,
                int64_t record, const std::string& field, CheckReport& report) {
  const int64_t bs = m.block_size;
  const int64_t start = block * bs;
  const std::string where = "memo " + field + " at block " + std::to_string(block);
  uint8_t head[mf::kMemoHeaderSize] = {};
  memo.ReadAt(head, mf::kMemoHeaderSize, start);
  const bool marked = std::memcmp(head, mf::kDbase4Marker, sizeof mf::kDbase4Marker) == 0;
  int64_t length = -1;  // bytes from the start of the block, header included
  if (t.format == tfFoxPro) {
    length = mf::kMemoHeaderSize + int64_t{ReadBE32(head + mf::kMemoLengthOffset)};
  } else if (marked) {
    length = ReadLE32(head + mf::kMemoLengthOffset);
    if (length < mf::kMemoHeaderSize) {
      Add(report, "memo-damaged", record,
          where + platform::Format(": length %d is less than the memo's own %d header bytes",
                                   length, mf::kMemoHeaderSize));
      return block + 1;
    }
  } else if (t.memo_layout != tfDBase3) {
    Add(report, "memo-damaged", record,
        where + ": the block does not start with the memo mark FF FF 08 00");
    return -1;
  } else {
    // dBase III: up to the end mark, which may straddle two reads.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(kReadChunk, m.size)));
    bool after_mark = false;
    for (int64_t at = start; at < m.size;) {
      int64_t got = memo.ReadAt(buffer.data(), static_cast<int64_t>(buffer.size()), at);
      if (got <= 0) break;
      for (int64_t i = 0; i < got; ++i) {
        const uint8_t b = buffer[static_cast<size_t>(i)];
        if (after_mark && (b == mf::kEndOfMemo || b == 0)) {
          length = at + i + 1 - start;
          break;
        }
        after_mark = b == mf::kEndOfMemo;
      }
      if (length >= 0) break;
      at += got;
    }
    if (length < 0) {
      Add(report, "memo-damaged", record,
          where + ": no end mark 1A 1A before the end of " + BaseName(m.path));
      return m.blocks;
    }
  }
  if (start + length > m.size) {
    Add(report, "memo-damaged", record,
        where + platform::Format(": %d bytes long, but %s ends %d bytes after its start", length,
                                 BaseName(m.path), m.size - start));
    return m.blocks;
  }
  return block + std::max<int64_t>(1, (length + bs - 1) / bs);
}

// "block 3" or "blocks 1-3" for the blocks [first, end).
std::string Blocks(int64_t first, int64_t end) {
  return (end - first > 1 ? "blocks " : "block ") + Range(first, end - 1);
}

std::string FieldOfExtent(const Scan& s, const Extent& e) {
  return "record " + std::to_string(e.record) + " (" + s.table.memo_fields[e.field].name + ")";
}

// Two memos sharing blocks. Extents are visited by first block; each is
// compared with the one reaching furthest among those before it.
void FindOverlaps(Scan& s, CheckReport& report) {
  std::vector<Extent> sorted = s.extents;
  std::sort(sorted.begin(), sorted.end(), [](const Extent& a, const Extent& b) {
    return a.first != b.first ? a.first < b.first : a.record < b.record;
  });
  const Extent* reach = nullptr;
  for (const Extent& e : sorted) {
    if (reach != nullptr && e.first < reach->end) {
      const std::string field = s.table.memo_fields[e.field].name;
      std::string text =
          e.first == reach->first
              ? "memo " + field + " at block " + std::to_string(e.first) +
                    " is also the memo of " + FieldOfExtent(s, *reach)
              : "memo " + field + " at " + Blocks(e.first, e.end) + " overlaps the memo of " +
                    FieldOfExtent(s, *reach) + " at " + Blocks(reach->first, reach->end);
      Add(report, "memo-overlap", e.record, text);
    }
    if (reach == nullptr || e.end > reach->end) reach = &e;
  }
}

// The next-free pointer against the blocks in use and the file's end.
void CheckNextFree(const Scan& s, CheckReport& report) {
  const MemoFacts& m = s.memo;
  const std::string name = BaseName(m.path);
  const int64_t next = m.next_free;
  if (next < m.first_data) {
    Add(report, "next-free", 0,
        platform::Format("%s: next free block %d lies in the file header (blocks 0-%d): the "
                         "next memo would overwrite it",
                         name, next, m.first_data - 1));
    return;
  }
  // The first memo at or after the pointer is the first the next append
  // would overwrite; a counted record's memo is a problem, an uncounted
  // one's goes with its record.
  const Extent* counted = nullptr;
  const Extent* uncounted = nullptr;
  for (const Extent& e : s.extents) {
    if (e.end <= next) continue;
    const Extent*& slot = e.record <= s.table.header_count ? counted : uncounted;
    if (slot == nullptr || e.first < slot->first) slot = &e;
  }
  if (counted != nullptr) {
    Add(report, "next-free", 0,
        platform::Format("%s: next free block %d lies behind block %d, in use by %s: the next "
                         "memo would overwrite it",
                         name, next, std::max(next, counted->first),
                         FieldOfExtent(s, *counted)));
  } else if (uncounted != nullptr) {
    Add(report, "uncounted", 0,
        platform::Format("%s: next free block %d lies behind block %d, in use by uncounted %s",
                         name, next, std::max(next, uncounted->first),
                         FieldOfExtent(s, *uncounted)));
  }
  if (next > m.blocks) {
    Add(report, "next-free-far", 0,
        platform::Format("%s: next free block %d lies past the end of the file (%d blocks): "
                         "the next memo leaves a gap",
                         name, next, m.blocks),
        CheckFinding::Severity::kNote);
  }
}

// Everything CheckTable reports, with what a repair needs to know.
Scan ScanTable(const std::string& path, CheckReport& report) {
  if (!IsRegularFile(path)) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      throw std::runtime_error(platform::Format(MsgFileNotFound, path));
    }
    throw std::runtime_error(path + " is not a regular file");
  }
  Scan s;
  TableFacts& t = s.table;
  t.path = path;
  RawFile file(path, false);
  const std::string name = BaseName(path);
  s.header_ok = ReadTableHeader(file, t, report);
  if (!s.header_ok) {
    report.facts.push_back(name + ": " + platform::Format("%d bytes, header unreadable",
                                                          t.file_size));
    return s;
  }
  report.facts.push_back(platform::Format(
      "%s: %s, the header counts %d record%s of %d bytes, the file holds %d whole record%s%s",
      name, LevelName(t), static_cast<int64_t>(t.header_count), t.header_count == 1 ? "" : "s",
      t.record_size, t.whole, t.whole == 1 ? "" : "s",
      t.rest == 0 ? "" : t.eof_byte ? " and the end-of-file byte"
                                    : platform::Format(" and %d bytes more", t.rest)));

  // The records the header counts, and those beyond.
  const int64_t count = t.header_count;
  if (count > t.whole) {
    Add(report, "missing", 0,
        platform::Format("the header counts %d records, the file holds %d: %s %s %s missing",
                         count,
                         t.whole, count == t.whole + 1 ? "record" : "records",
                         Range(t.whole + 1, count), count == t.whole + 1 ? "is" : "are"));
  } else if (count < t.whole) {
    Add(report, "uncounted", 0,
        platform::Format("%s %s %s whole but beyond the header's count of %d",
                         t.whole == count + 1 ? "record" : "records", Range(count + 1, t.whole),
                         t.whole == count + 1 ? "is" : "are", count));
  }
  if (t.rest > 0 && !t.eof_byte) {
    Add(report, "partial-record", t.whole + 1,
        platform::Format("%d bytes after the last whole record, a record cut short (records "
                         "are %d bytes)",
                         t.rest, t.record_size));
  } else if (t.rest == 0) {
    Add(report, "no-eof", 0, "no end-of-file byte (1A) after the last record",
        CheckFinding::Severity::kNote);
  }

  if (!t.memo_fields.empty()) ReadMemoHeader(path, t.memo_layout, s.memo, report);
  MemoFacts& m = s.memo;
  if (m.usable) {
    report.facts.push_back(platform::Format(
        "%s: blocks of %d bytes, %d in the file, next free block %d", BaseName(m.path),
        m.block_size, m.blocks, static_cast<int64_t>(m.next_free)));
  } else if (!t.memo_fields.empty() && !m.present) {
    report.facts.push_back(BaseName(m.path) + ": missing");
  }
  std::unique_ptr<RawFile> memo;
  if (m.usable) memo = std::make_unique<RawFile>(m.path, false);

  // Every whole record: its status byte and its memos. Records beyond the
  // count are read too: the engine counts them on its next open.
  int64_t without_memo_file = 0;
  int64_t first_without = 0;  // the first record whose memo has no file
  const int64_t per_chunk = std::max<int64_t>(1, kReadChunk / t.record_size);
  std::vector<uint8_t> chunk(static_cast<size_t>(per_chunk * t.record_size));
  for (int64_t first = 1; first <= t.whole; first += per_chunk) {
    const int64_t n = std::min(per_chunk, t.whole - first + 1);
    file.ReadAt(chunk.data(), n * t.record_size,
                t.header_size + (first - 1) * int64_t{t.record_size});
    for (int64_t k = 0; k < n; ++k) {
      const int64_t record = first + k;
      const uint8_t* r = chunk.data() + k * t.record_size;
      const std::string beyond = record > count ? " (beyond the header's count)" : "";
      if (r[0] != kLiveRecord && r[0] != kDeletedRecord) {
        Add(report, "status-byte", record,
            "first byte " + Hex(r[0]) + " is neither ' ' nor '*': the record was never written" +
                beyond);
      }
      for (size_t f = 0; f < t.memo_fields.size(); ++f) {
        const MemoField& field = t.memo_fields[f];
        std::string raw;
        const int64_t block = MemoPointer(r + field.offset, field, &raw);
        if (block == 0) continue;
        if (block < 0) {
          Add(report, "memo-pointer", record,
              "memo " + field.name + " holds '" + raw + "', no block number" + beyond);
          continue;
        }
        if (!m.present) {
          if (without_memo_file++ == 0) first_without = record;
          continue;
        }
        if (!m.usable) continue;
        const std::string where = "memo " + field.name + " at block " + std::to_string(block);
        if (block < m.first_data) {
          Add(report, "memo-in-header", record,
              where + platform::Format(" lies in the header of %s (blocks 0-%d)",
                                       BaseName(m.path), m.first_data - 1) + beyond);
          continue;
        }
        if (block >= m.blocks) {
          Add(report, "memo-past-end", record,
              where + platform::Format(" lies past the end of %s (%d blocks)", BaseName(m.path),
                                       m.blocks) + beyond);
          continue;
        }
        CheckReport memo_report;
        const int64_t end = MemoEnd(*memo, t, m, block, record, field.name, memo_report);
        for (CheckFinding& found : memo_report.findings) {
          found.text += beyond;
          report.findings.push_back(std::move(found));
        }
        if (end > block) s.extents.push_back({block, end, record, static_cast<int>(f)});
      }
    }
  }
  if (without_memo_file > 0) {
    Add(report, "memo-file", 0,
        platform::Format("%s is missing, and %d memos refer to it (the first in record %d)",
                         BaseName(m.path), without_memo_file, first_without));
  }
  if (m.usable) {
    FindOverlaps(s, report);
    CheckNextFree(s, report);
  }
  return s;
}

// NAME.bak-YYYYmmdd-HHMMSS for every name, with one stamp that none of
// them has yet (a second repair within the same second adds -2, -3, ...).
std::vector<std::string> BackupNames(const std::vector<std::string>& paths) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 1;; ++n) {
    std::string suffix = std::string(".bak-") + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    std::vector<std::string> names;
    bool free = true;
    for (const std::string& p : paths) {
      struct stat st;
      names.push_back(p + suffix);
      if (::lstat(names.back().c_str(), &st) == 0) free = false;
    }
    if (free) return names;
  }
}

// Copies `from` to the new file `to`; never replaces an existing file.
void CopyAside(const std::string& from, const std::string& to) {
  RawFile source(from, false);
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + to + ": " + std::strerror(errno));
  }
  bool ok = true;
  std::vector<char> buffer(static_cast<size_t>(kReadChunk));
  for (int64_t at = 0;;) {
    int64_t got = source.ReadAt(buffer.data(), static_cast<int64_t>(buffer.size()), at);
    if (got <= 0) break;
    for (int64_t done = 0; done < got && ok;) {
      ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
    if (!ok) break;
    at += got;
  }
  ok = ok && ::fsync(fd) == 0;
  const int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(to.c_str());
    throw std::runtime_error("cannot write " + to + ": " + std::strerror(error));
  }
}

}  // namespace

int CheckReport::Problems() const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const auto& f) {
    return f.severity == CheckFinding::Severity::kProblem;
  }));
}

int CheckReport::Notes() const { return static_cast<int>(findings.size()) - Problems(); }

CheckReport CheckTable(const std::string& table_path) {
  CheckReport report;
  ScanTable(table_path, report);
  return report;
}

RepairResult RepairTable(const std::string& table_path) {
  RepairResult result;
  CheckReport before;
  Scan s = ScanTable(table_path, before);
  const TableFacts& t = s.table;
  const MemoFacts& m = s.memo;
  if (!s.header_ok) {
    result.after = std::move(before);
    return result;
  }

  // What to change, worked out before anything is copied or written.
  const int64_t records_end = t.header_size + t.whole * int64_t{t.record_size};
  const bool fix_count = t.header_count != t.whole;
  const bool cut = t.rest > 0 && !t.eof_byte;
  const bool add_eof = cut || t.rest == 0;
  int64_t used_end = m.first_data;
  for (const Extent& e : s.extents) used_end = std::max(used_end, e.end);
  const int64_t next_free = std::max(used_end, m.blocks);
  const bool fix_next_free = m.usable && m.next_free < next_free;
  if (!fix_count && !cut && !add_eof && !fix_next_free) {
    result.after = std::move(before);
    return result;
  }

  std::vector<std::string> files = {table_path};
  if (m.present) files.push_back(m.path);
  std::vector<std::string> names = BackupNames(files);
  for (size_t i = 0; i < files.size(); ++i) {
    CopyAside(files[i], names[i]);
    result.backups.push_back(names[i]);
  }

  {
    RawFile table(table_path, true);
    if (cut) {
      table.Truncate(records_end);
      result.fixed.push_back(platform::Format(
          "cut the %d bytes of a partial record after record %d", t.rest, t.whole));
    }
    if (add_eof) {
      const uint8_t eof = kEndOfFile;
      table.WriteAt(&eof, 1, records_end);
      result.fixed.push_back(platform::Format("wrote the end-of-file byte after record %d",
                                              t.whole));
    }
    if (fix_count) {
      uint8_t count[kRecordCountSize];
      WriteLE32(count, static_cast<uint32_t>(t.whole));
      table.WriteAt(count, sizeof count, kRecordCountOffset);
      result.fixed.push_back(platform::Format(
          "header record count set from %d to %d, the whole records in the file",
          static_cast<int64_t>(t.header_count), t.whole));
    }
    table.Sync();
  }
  if (fix_next_free) {
    RawFile memo(m.path, true);
    uint8_t next[mf::kNextFreeSize];
    if (t.format == tfFoxPro) {
      WriteBE32(next, static_cast<uint32_t>(next_free));
    } else {
      WriteLE32(next, static_cast<uint32_t>(next_free));
    }
    memo.WriteAt(next, sizeof next, mf::kNextFreeOffset);
    memo.Sync();
    result.fixed.push_back(platform::Format(
        "%s: next free block set from %d to %d, past every memo in use and the end of the file",
        BaseName(m.path), static_cast<int64_t>(m.next_free), next_free));
  }
  result.after = CheckTable(table_path);
  return result;
}
