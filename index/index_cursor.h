// TIndexCursor: the table component's cursor over one tag's order. Each
// operation forwards to the index file; in shared mode a step first catches
// up with what other processes changed (Resync), and every movement reads
// its way under the tag's lock (TIndexFile::TagLock). The index file must
// keep the tag the cursor walks selected.
#ifndef INDEX_INDEX_CURSOR_H_
#define INDEX_INDEX_CURSOR_H_

#include <cstdint>

#include "dbf/virtual_cursor.h"

class TIndexFile;

class TIndexCursor : public TVirtualCursor {
 public:
  // `index_file` is not owned and must outlive the cursor.
  explicit TIndexCursor(TIndexFile* index_file);

  int32_t GetPhysicalRecNo() override;
  int32_t GetSequentialRecNo() override;
  int32_t GetSequentialRecordCount() override;
  void SetPhysicalRecNo(int32_t rec_no) override;
  void SetSequentialRecNo(int32_t position) override;
  bool Next() override;
  bool Prev() override;
  void First() override;
  void Last() override;

  TIndexFile* IndexFile() const { return index_file_; }

 private:
  TIndexFile* index_file_;
};

#endif  // INDEX_INDEX_CURSOR_H_
