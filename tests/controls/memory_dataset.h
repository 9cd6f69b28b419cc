// A data set over records held in memory, for the data controls' tests. It
// implements the record-set hooks the way a table component does: a record
// buffer is a small header (bookmark, flag, sequential number) followed by
// the record image and the calculated-fields area; the cursor is a record
// number (0 before the first, count + 1 after the last); deleted records
// stay in place, marked, and are skipped when fetching.
//
// Fields, in order: TITLE (string, 20), LYRICS (memo), WRITER (string, 20).
// Text is kept in the system ANSI code page, as the fields hand it over.
//
// A record never written is made up from its number ("Song 7"), so a
// million records cost nothing until they are read; FetchRecord counts the
// records it reads.
#ifndef TESTS_CONTROLS_MEMORY_DATASET_H_
#define TESTS_CONTROLS_MEMORY_DATASET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "recordset/dataset.h"

class MemoryDataSet : public TDataSet {
 public:
  static constexpr int32_t kTitleSize = 20;
  static constexpr int32_t kWriterSize = 20;

  struct Record {
    std::string title;
    std::string lyrics;
    std::string writer;
    bool deleted = false;
  };

  // `count` records titled "Song 1", "Song 2", ...
  explicit MemoryDataSet(int32_t count = 0);
  ~MemoryDataSet() override;

  int32_t Count() const { return count_; }
  Record Get(int32_t rec_no) const;  // 1-based physical number
  void Put(int32_t rec_no, const Record& record);

  // Records read by FetchRecord since the last reset.
  int64_t fetches = 0;
  bool read_only = false;

 protected:
  void ClearCalcArea(TRecordBuffer buffer) override;
  bool CanModifyTable() override { return !read_only; }
  int32_t CountRecords() override { return count_; }
  int32_t ReadRecNo() override;
  void CancelRecord() override {}
  void BeginEdit() override {}
  void BeginInsert() override { CursorPosChanged(); }
  void MoveToRecNo(int32_t rec_no) override;
  TRecordBuffer NewRecordBuffer() override;
  void DisposeRecordBuffer(TRecordBuffer buffer) override;
  void ReadBookmark(TRecordBuffer buffer, void* dest) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) override;
  uint16_t RecordImageLength() override;
  void AppendRecordImage(TRecordBuffer buffer) override;
  void DeleteCurrentRecord() override;
  void SeekBeforeFirst() override { position_ = 0; }
  void SeekBookmark(const void* bookmark) override;
  void BlankRecordBuffer(TRecordBuffer buffer) override;
  void SeekAfterLast() override { position_ = count_ + 1; }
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

 private:
  class MemoStream;
  using Image = std::vector<uint8_t>;

  Image ImageOf(int32_t rec_no) const;
  Image Encode(const Record& record);
  // The image fields are read from and written to: the calculation buffer's
  // while computing calculated fields, else the active buffer's.
  uint8_t* CurrentImage() const;
  void StoreMemo(TField& field, const std::string& text);

  int32_t count_;
  int32_t position_ = 0;
  bool open_ = false;
  std::unordered_map<int32_t, Image> stored_;      // records written so far
  std::vector<std::string> memos_{std::string()};  // memo 0: none
};

#endif  // TESTS_CONTROLS_MEMORY_DATASET_H_
