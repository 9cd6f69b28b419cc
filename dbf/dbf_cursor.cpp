#include "dbf/dbf_cursor.h"

#include "dbf/dbf_file.h"

TDbfCursor::TDbfCursor(TDbfFile* table) : TVirtualCursor(table), table_(table) {}

int32_t TDbfCursor::GetSequentialRecordCount() { return table_->GetRecordCount(); }

bool TDbfCursor::Next() {
  if (!table_->IsRecordPresent(current_)) {
    // Past the end already (or moved there by another process truncating):
    // park after the last record.
    current_ = table_->GetRecordCount() + 1;
    return false;
  }
  ++current_;
  return table_->IsRecordPresent(current_);
}

bool TDbfCursor::Prev() {
  if (current_ > 0) --current_;
  return current_ > 0;
}

void TDbfCursor::Last() {
  int32_t count = table_->GetRecordCount();
  current_ = count > 0 ? count + 1 : 0;
}
