#include "index/index_cursor.h"

#include "index/index_file.h"

TIndexCursor::TIndexCursor(TIndexFile* index_file)
    : TVirtualCursor(index_file), index_file_(index_file) {}

int32_t TIndexCursor::GetPhysicalRecNo() { return index_file_->GetPhysicalRecNo(); }
int32_t TIndexCursor::GetSequentialRecNo() { return index_file_->GetSequentialRecNo(); }
int32_t TIndexCursor::GetSequentialRecordCount() {
  return index_file_->GetSequentialRecordCount();
}
// Each movement reads its way under the tag's lock in shared mode (see
// TIndexFile::TagLock): a writer's split is then seen whole or not at all.

void TIndexCursor::SetPhysicalRecNo(int32_t rec_no) {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->GotoRecord(rec_no);
}

void TIndexCursor::SetSequentialRecNo(int32_t position) {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->SetSequentialRecNo(position);
}

bool TIndexCursor::Next() {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(true);
  return index_file_->StepNext();
}

bool TIndexCursor::Prev() {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(true);
  return index_file_->StepPrev();
}

void TIndexCursor::First() {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(false);
  index_file_->GoBeforeFirst();
}

void TIndexCursor::Last() {
  TIndexFile::TagLock lock(*index_file_);
  index_file_->Resync(false);
  index_file_->GoAfterLast();
}
