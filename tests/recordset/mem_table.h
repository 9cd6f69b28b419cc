// An in-memory data set for the framework's tests: fixed-size record images
// in a vector, walked in physical order by a position (0 before the first
// record, count + 1 after the last), with deleted records kept and skipped
// as a table component does. Every hook the framework calls is logged.
//
// Record image: byte 0 the status (' ' live, '*' deleted), then per column
// either the text bytes (strings; all zero for NULL) or a flag byte (0 for
// NULL) and the native value. Record buffer: bookmark (int32, the record
// number), flag (1 byte), sequential number (int32), the image, then the
// calculated-fields area.
#ifndef TESTS_RECORDSET_MEM_TABLE_H_
#define TESTS_RECORDSET_MEM_TABLE_H_

#include <cstring>
#include <string>
#include <vector>

#include "recordset/data_source.h"
#include "recordset/dataset.h"

class MemTable : public TDataSet {
 public:
  struct Column {
    const char* name;
    TFieldType type;
    int32_t size;  // bytes of the value (text: characters)
    TFieldAttributes attributes;
  };
  static constexpr int kHeader = 9;  // bookmark 4, flag 1, sequence 4

  MemTable();
  ~MemTable() override { Destroying(); }

  // Adds a live record with NAME and COUNT set (the others NULL).
  void AddRecord(const std::string& name, int32_t count);
  int RawCount() const { return static_cast<int>(records_.size()); }
  const std::vector<uint8_t>& RawRecord(int rec_no) const { return records_.at(rec_no - 1); }
  std::string RawName(int rec_no) const;  // NAME bytes as stored
  bool RawDeleted(int rec_no) const { return RawRecord(rec_no)[0] == '*'; }
  int Position() const { return pos_; }

  // Hooks that were called, in order ("BeginEdit", "PostRecord", ...).
  std::vector<std::string> log;
  void ClearLog() { log.clear(); }
  int Count(const std::string& hook) const;

  // Failure injection.
  int fail_posts = 0;    // the next n PostRecord calls raise "Key violation."
  int fail_edits = 0;    // the next n BeginEdit calls raise "Record locked."
  int fail_deletes = 0;  // the next n DeleteCurrentRecord calls raise "Record locked."
  bool fail_open = false;
  bool quiet_abort = false;  // ActivateTable leaves no cursor
  bool read_only = false;
  bool swap_case = false;       // ConvertText swaps the case of ASCII letters
  bool reject_filters = false;  // ApplyFilterText raises "Syntax error"
  TDataSource* master = nullptr;

  using TDataSet::CalcBuffer;
  using TDataSet::CalcFieldsSize;

 protected:
  void ClearCalcArea(TRecordBuffer buffer) override;
  bool CanModifyTable() override { return !read_only; }
  TDataSource* MasterDataSource() override { return master; }
  int32_t CountRecords() override { return RawCount(); }
  int32_t ReadRecNo() override;
  void CancelRecord() override;
  void BeginEdit() override;
  void BeginInsert() override;
  void MoveToRecNo(int32_t rec_no) override;
  TRecordBuffer NewRecordBuffer() override;
  void DisposeRecordBuffer(TRecordBuffer buffer) override;
  void ReadBookmark(TRecordBuffer buffer, void* dest) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) override;
  uint16_t RecordImageLength() override { return static_cast<uint16_t>(image_size_); }
  void AppendRecordImage(TRecordBuffer buffer) override;
  void DeleteCurrentRecord() override;
  void SeekBeforeFirst() override;
  void SeekBookmark(const void* bookmark) override;
  void BlankRecordBuffer(TRecordBuffer buffer) override;
  void SeekAfterLast() override;
  void PostRecord() override;
  void SeekBufferRecord(TRecordBuffer buffer) override;
  void StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void StoreBookmark(TRecordBuffer buffer, const void* bookmark) override;
  void WriteFieldValue(TField& field, const void* source) override;
  TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) override;
  void DeactivateTable() override;
  void LoadFieldDefs(TFieldDefs& defs) override;
  void ActivateTable() override;
  bool HasOpenCursor() override { return open_; }
  int CompareBookmarkValues(const void* a, const void* b) override;
  std::unique_ptr<platform::Stream> OpenBlobStream(TField& field, TBlobStreamMode mode) override;
  bool ReadFieldValue(const TField& field, void* dest) override;
  int ConvertText(const char* src, char* dest, bool to_table) override;
  void ApplyFilterText(const std::string& text) override;

 private:
  friend class MemoWriter;
  uint8_t* Image(TRecordBuffer buffer) const { return buffer + kHeader; }
  // The image the fields read: the calculation buffer's, the record under
  // the filter test, or the active buffer's.
  uint8_t* CurrentImage() const;
  const Column& ColumnOf(const TField& field) const;
  size_t OffsetOf(int column) const { return offsets_.at(static_cast<size_t>(column)); }
  void StoreMemo(TField& field, const std::string& content);

  std::vector<Column> columns_;
  std::vector<size_t> offsets_;
  size_t image_size_ = 1;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<std::string> memos_;  // a memo's slot is its index + 1
  int pos_ = 0;
  int editing_ = -1;
  int next_id_ = 1;
  bool open_ = false;
  uint8_t* filter_image_ = nullptr;
};

#endif  // TESTS_RECORDSET_MEM_TABLE_H_
