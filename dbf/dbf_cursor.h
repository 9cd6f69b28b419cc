// TDbfCursor: physical record order. The position is a record number: 0
// before the first record, record count + 1 after the last. Deleted records
// are part of the order; the table component skips them.
#ifndef DBF_DBF_CURSOR_H_
#define DBF_DBF_CURSOR_H_

#include "dbf/virtual_cursor.h"

class TDbfFile;

class TDbfCursor : public TVirtualCursor {
 public:
  // `table` is not owned and must outlive the cursor.
  explicit TDbfCursor(TDbfFile* table);

  int32_t GetPhysicalRecNo() override { return current_; }
  int32_t GetSequentialRecNo() override { return current_; }
  int32_t GetSequentialRecordCount() override;
  void SetPhysicalRecNo(int32_t rec_no) override { current_ = rec_no; }
  void SetSequentialRecNo(int32_t position) override { current_ = position; }
  bool Next() override;
  bool Prev() override;
  void First() override { current_ = 0; }
  void Last() override;

 private:
  TDbfFile* table_;
  int32_t current_ = 0;
};

#endif  // DBF_DBF_CURSOR_H_
