// A table and its memo file as they lie on the disk, read byte by byte as a
// program that trusts the headers reads them: the record count the header
// states, the records the file's size holds, the memo file's next-free
// pointer, and where each dBase IV memo ends. For tests that interrupt
// writers (a file-size limit, kill -9) and then check what is left.
#ifndef TESTS_SUPPORT_STORED_TABLE_H_
#define TESTS_SUPPORT_STORED_TABLE_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbf/byte_order.h"
#include "dbf/memo_format.h"
#include "dbf/table_format.h"

struct StoredTable {
  std::string dbf;  // the table file's bytes
  std::string dbt;  // the memo file's bytes (empty when there is none)
  uint32_t header_count = 0;
  int32_t header_size = 0;
  int32_t record_size = 0;
  int32_t whole_records = 0;   // records the file's size holds
  int64_t trailing_bytes = 0;  // bytes after the last whole record
  int64_t memo_next_free = 0;  // blocks, as the memo header says
  int32_t memo_block_size = 0;

  // Record `n` (from 1) as stored; empty past the whole records.
  std::string Record(int32_t n) const {
    if (n < 1 || n > whole_records) return {};
    return dbf.substr(static_cast<size_t>(header_size) + static_cast<size_t>(n - 1) * record_size,
                      static_cast<size_t>(record_size));
  }

  // The byte after the dBase IV memo that starts at `block` (its FF FF 08 00
  // header and LE32 length, which counts the 8 header bytes), or -1 when the
  // memo file holds no such header there.
  int64_t MemoEnd(int64_t block) const {
    namespace mf = memo_format;
    const int64_t at = block * memo_block_size;
    if (block <= 0 || memo_block_size <= 0 ||
        at + mf::kMemoHeaderSize > static_cast<int64_t>(dbt.size())) {
      return -1;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(dbt.data() + at);
    if (std::memcmp(p, mf::kDbase4Marker, sizeof mf::kDbase4Marker) != 0) return -1;
    return at + ReadLE32(p + mf::kMemoLengthOffset);
  }

  // The memo's data bytes, or "<none>" when MemoEnd finds no memo.
  std::string Memo(int64_t block) const {
    const int64_t end = MemoEnd(block);
    if (end < 0) return "<none>";
    const int64_t from = block * memo_block_size + memo_format::kMemoHeaderSize;
    if (end > static_cast<int64_t>(dbt.size()) || end < from) return "<past the end>";
    return dbt.substr(static_cast<size_t>(from), static_cast<size_t>(end - from));
  }
};

inline std::string ReadWholeFileForTest(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Reads `dbf_path` and, when given, its dBase IV memo file `dbt_path`.
inline StoredTable ReadStoredTable(const std::string& dbf_path, const std::string& dbt_path = "") {
  StoredTable t;
  t.dbf = ReadWholeFileForTest(dbf_path);
  if (!dbt_path.empty()) t.dbt = ReadWholeFileForTest(dbt_path);
  namespace tf = table_format;
  const auto* h = reinterpret_cast<const uint8_t*>(t.dbf.data());
  if (t.dbf.size() >= tf::kRecordSizeOffset + 2) {
    t.header_count = ReadLE32(h + tf::kRecordCountOffset);
    t.header_size = ReadLE16(h + tf::kHeaderSizeOffset);
    t.record_size = ReadLE16(h + tf::kRecordSizeOffset);
  }
  const int64_t data = static_cast<int64_t>(t.dbf.size()) - t.header_size;
  if (t.record_size > 0 && data > 0) {
    t.whole_records = static_cast<int32_t>(data / t.record_size);
    t.trailing_bytes = data % t.record_size;
  }
  namespace mf = memo_format;
  if (t.dbt.size() >= mf::kDbaseBlockSizeOffset + 2) {
    const auto* m = reinterpret_cast<const uint8_t*>(t.dbt.data());
    t.memo_next_free = ReadLE32(m + mf::kNextFreeOffset);
    t.memo_block_size = ReadLE16(m + mf::kDbaseBlockSizeOffset);
  }
  return t;
}

#endif  // TESTS_SUPPORT_STORED_TABLE_H_
