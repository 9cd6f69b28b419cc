// TVirtualCursor: a position in one order of a table's records, physical
// (TDbfCursor) or by an index tag. The table component walks its records
// only through this interface.
#ifndef DBF_VIRTUAL_CURSOR_H_
#define DBF_VIRTUAL_CURSOR_H_

#include <cstdint>

class TPagedFile;

class TVirtualCursor {
 public:
  // `file` is the file the cursor walks (the table file, or an index file);
  // not owned, must outlive the cursor.
  explicit TVirtualCursor(TPagedFile* file) : file_(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  // In slot order.
  // Physical record number of the current record; 0 (or another value that
  // is no record number) before the first or after the last record.
  virtual int32_t GetPhysicalRecNo() = 0;
  // 1-based position of the current record in the cursor's order.
  virtual int32_t GetSequentialRecNo() = 0;
  virtual int32_t GetSequentialRecordCount() = 0;
  virtual void SetPhysicalRecNo(int32_t rec_no) = 0;
  virtual void SetSequentialRecNo(int32_t position) = 0;
  // Step; true when the cursor is now on a record.
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  // Before the first / after the last record.
  virtual void First() = 0;
  virtual void Last() = 0;

  TPagedFile* File() const { return file_; }

 private:
  TPagedFile* file_;
};

#endif  // DBF_VIRTUAL_CURSOR_H_
