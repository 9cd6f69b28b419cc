// An in-memory data set for the record-set framework's and the data
// controls' tests. It implements the hooks the way a table component does:
// fixed-size record images walked in physical order by a position (0 before
// the first record, count + 1 after the last), deleted records kept in place,
// marked, and skipped when fetching. Every hook the framework calls is
// logged.
//
// Only records written are stored; any other record up to RawCount() is made
// up by MissingRecord (blank unless a derived set says otherwise), so a
// million records cost nothing until they are read. FetchRecord counts the
// records it reads.
//
// Record image: byte 0 the status (' ' live, '*' deleted), then per column
// either the text bytes (strings, bytes; all zero for NULL) or a flag byte
// (0 for NULL) and the native value (a memo: its slot, an int32). Record
// buffer: bookmark (int32, the record number), flag (1 byte), sequential
// number (int32), the image, then the calculated-fields area.
#ifndef TESTS_SUPPORT_MEM_TABLE_H_
#define TESTS_SUPPORT_MEM_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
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
  using Image = std::vector<uint8_t>;
  static constexpr int kHeader = 9;  // bookmark 4, flag 1, sequence 4

  // NAME string 10, COUNT integer, PRICE float, ACTIVE boolean, BORN date,
  // NOTES memo, ID read-only autoinc, _SYS hidden bytes 2.
  static std::vector<Column> AllTypes();

  explicit MemTable(std::vector<Column> columns = AllTypes());
  ~MemTable() override { Destroying(); }

  // Adds a live record with NAME and COUNT of AllTypes() set (the others
  // NULL but ID).
  void AddRecord(const std::string& name, int32_t count);
  int RawCount() const { return count_; }
  Image RawRecord(int rec_no) const;           // 1-based physical number
  void PutRawRecord(int rec_no, Image image);  // beyond the end: the count grows
  std::string RawName(int rec_no) const { return Text(RawRecord(rec_no), 0); }  // as stored
  bool RawDeleted(int rec_no) const { return RawRecord(rec_no)[0] == '*'; }

  // Column values of an image; text columns and memos only.
  Image BlankImage() const;  // live, every column NULL
  std::string Text(const Image& image, int column) const;
  void SetText(Image& image, int column, const std::string& text) const;
  std::string MemoText(const Image& image, int column) const;
  void SetMemoText(Image& image, int column, const std::string& text);

  // Hooks that were called, in order ("BeginEdit", "PostRecord", ...).
  std::vector<std::string> log;
  void ClearLog() { log.clear(); }
  int Count(const std::string& hook) const;
  int64_t fetches = 0;  // records FetchRecord read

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

  using TDataSet::CalcFieldsSize;

 protected:
  // The image of a record never written.
  virtual Image MissingRecord(int rec_no) const;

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
  uint8_t* ImageOf(TRecordBuffer buffer) const { return buffer + kHeader; }
  // The image the fields read: the calculation buffer's, the record under
  // the filter test, or the active buffer's.
  uint8_t* CurrentImage() const;
  size_t OffsetOf(int column) const { return offsets_.at(static_cast<size_t>(column)); }
  // A column's value in native form; false for NULL.
  bool ReadColumn(const uint8_t* image, int column, void* dest) const;
  void WriteColumn(uint8_t* image, int column, const void* source) const;
  void AssignAutoInc(uint8_t* image);
  int32_t AddMemo(const std::string& content);  // the slot; 0 for none
  void StoreMemo(TField& field, const std::string& content);

  std::vector<Column> columns_;
  std::vector<size_t> offsets_;
  size_t image_size_ = 1;
  int count_ = 0;
  std::map<int, Image> stored_;      // records written so far
  std::vector<std::string> memos_;  // a memo's slot is its index + 1
  int pos_ = 0;
  int editing_ = -1;
  int next_id_ = 1;
  bool open_ = false;
  uint8_t* filter_image_ = nullptr;
};

#endif  // TESTS_SUPPORT_MEM_TABLE_H_
