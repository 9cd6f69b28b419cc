#include "index/index_cursor.h"

#include "index/index_file.h"

TIndexCursor::TIndexCursor(TIndexFile* index_file)
    : TVirtualCursor(index_file), index_file_(index_file) {}

// Each call holds the table's gate, so that a lease given up meanwhile
// (TDbfFile::BeginLease) switches the file between two calls, never inside
// one; each movement reads its way under the tag's lock in shared mode (see
// TIndexFile::TagLock): a writer's split is then seen whole or not at all.

int32_t TIndexCursor::GetPhysicalRecNo() {
  GateLock gate(*index_file_);
  return index_file_->GetPhysicalRecNo();
}

int32_t TIndexCursor::GetSequentialRecNo() {
  GateLock gate(*index_file_);
  return index_file_->GetSequentialRecNo();
}

int32_t TIndexCursor::GetSequentialRecordCount() {
  GateLock gate(*index_file_);
  return index_file_->GetSequentialRecordCount();
}

void TIndexCursor::SetPhysicalRecNo(int32_t rec_no) {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->GotoRecord(rec_no);
}

void TIndexCursor::SetSequentialRecNo(int32_t position) {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->SetSequentialRecNo(position);
}

bool TIndexCursor::Next() {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(true);
  if (!index_file_->StepNext()) return false;
  index_file_->PrefetchRecordsAhead(1);
  return true;
}

bool TIndexCursor::Prev() {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(true);
  if (!index_file_->StepPrev()) return false;
  index_file_->PrefetchRecordsAhead(-1);
  return true;
}

void TIndexCursor::First() {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(false);
  index_file_->GoBeforeFirst();
}

void TIndexCursor::Last() {
  GateLock gate(*index_file_);
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(false);
  index_file_->GoAfterLast();
}
