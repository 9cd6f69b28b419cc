// The table component's record buffers (see dbf_table.h for the layout),
// fetching records through the cursor, field values, editing through the
// table file, and memo streams. Record buffers are plain byte blocks: the
// header's integers are copied in and out with memcpy in host order, as the
// framework only ever hands them back to us.
#include "dataset/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dataset/blob_stream.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/table_format.h"
#include "dbf/virtual_cursor.h"
#include "recordset/messages.h"

namespace {

// The bookmark that stands for "after the last record".
constexpr int32_t kLastBookmark = std::numeric_limits<int32_t>::max();

}  // namespace

uint8_t* TDbfTable::CurrentRecordImage() const {
  switch (State()) {
    case dsCalcFields:
      return CalcBuffer() != nullptr ? ImageOf(CalcBuffer()) : nullptr;
    case dsFilter:
      return const_cast<uint8_t*>(filter_record_);
    default: {
      TRecordBuffer active = ActiveBuffer();
      return active != nullptr ? ImageOf(active) : nullptr;
    }
  }
}

// ---- Record buffers ---------------------------------------------------------

int32_t TDbfTable::SequenceOf(TRecordBuffer buffer) {
  int32_t n;
  std::memcpy(&n, buffer + kSequenceOffset, sizeof n);
  return n;
}

void TDbfTable::SetSequence(TRecordBuffer buffer, int32_t n) {
  std::memcpy(buffer + kSequenceOffset, &n, sizeof n);
}

void TDbfTable::SetBookmarkValue(TRecordBuffer buffer, int32_t n) {
  std::memcpy(buffer + kBookmarkOffset, &n, sizeof n);
}

TRecordBuffer TDbfTable::NewRecordBuffer() {
  const int32_t record_size = dbf_file_ ? dbf_file_->RecordSize() : 0;
  const size_t size = static_cast<size_t>(kImageOffset) + static_cast<size_t>(record_size) +
                      static_cast<size_t>(std::max(CalcFieldsSize(), 0));
  return new uint8_t[size]();
}

void TDbfTable::DisposeRecordBuffer(TRecordBuffer buffer) { delete[] buffer; }

void TDbfTable::ClearCalcArea(TRecordBuffer buffer) {
  if (buffer == nullptr || !dbf_file_) return;
  std::memset(ImageOf(buffer) + dbf_file_->RecordSize(), 0,
              static_cast<size_t>(std::max(CalcFieldsSize(), 0)));
}

uint16_t TDbfTable::RecordImageLength() {
  return static_cast<uint16_t>(dbf_file_ ? dbf_file_->RecordSize() : 0);
}

void TDbfTable::ReadBookmark(TRecordBuffer buffer, void* dest) {
  std::memcpy(dest, buffer + kBookmarkOffset, 4);
}

void TDbfTable::StoreBookmark(TRecordBuffer buffer, const void* bookmark) {
  std::memcpy(buffer + kBookmarkOffset, bookmark, 4);
}

TBookmarkFlag TDbfTable::ReadBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[kFlagOffset]);
}

void TDbfTable::StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[kFlagOffset] = static_cast<uint8_t>(flag);
}

int TDbfTable::CompareBookmarkValues(const void* a, const void* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  int32_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- Navigation ---------------------------------------------------------------

TGetResult TDbfTable::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool /*check*/) {
  if (!cursor_) return grEOF;
  uint8_t* image = ImageOf(buffer);
  const int32_t record_size = dbf_file_->RecordSize();
  TGetResult result;
  bool acceptable = false;
  int32_t rec_no = -1;
  do {
    result = grOK;
    if (mode == gmNext) {
      acceptable = cursor_->Next();
      result = acceptable ? grOK : grEOF;
    } else if (mode == gmPrior) {
      acceptable = cursor_->Prev();
      result = acceptable ? grOK : grBOF;
    }
    if (result == grOK) {
      rec_no = cursor_->GetPhysicalRecNo();
      // An index entry may name a record that is not in the file yet
      // (another process appending stores the keys first), and another
      // program may have cut the table short under our feet. Moving, such a
      // record is passed over like a deleted one; as the current record it
      // is an error.
      if (rec_no <= 0 || !dbf_file_->IsRecordPresent(rec_no) ||
          dbf_file_->ReadRecord(rec_no, image) < record_size) {
        if (mode == gmCurrent) {
          result = grError;
        } else {
          acceptable = false;
        }
      } else {
        // A status byte of 0 is a record another process is appending: its
        // number is taken (and its keys may be in the indexes), its bytes
        // are not written yet.
        acceptable = image[0] != 0 && (show_deleted_ || image[0] != table_format::kDeletedRecord);
      }
    }
    if (result == grOK && acceptable && (Filtered() || find_filtering_)) {
      filter_record_ = image;
      const TDataSetState saved = SetTempState(dsFilter);
      try {
        acceptable = PassesFilter(acceptable);
      } catch (...) {
        RestoreState(saved);
        filter_record_ = nullptr;
        throw;
      }
      RestoreState(saved);
      filter_record_ = nullptr;
    }
    if (mode == gmCurrent && !acceptable) result = grError;
  } while (result == grOK && !acceptable);

  if (result == grOK && !find_filtering_) {
    SetBookmarkValue(buffer, rec_no);
    StoreBookmarkFlag(buffer, bfCurrent);
    SetSequence(buffer, cursor_->GetSequentialRecNo());
    CalculateFields(buffer);
  } else {
    SetBookmarkValue(buffer, -1);
  }
  return result;
}

void TDbfTable::SeekBeforeFirst() {
  if (cursor_) cursor_->First();
}

void TDbfTable::SeekAfterLast() {
  if (cursor_) cursor_->Last();
}

void TDbfTable::SeekBookmark(const void* bookmark) {
  int32_t rec_no;
  std::memcpy(&rec_no, bookmark, sizeof rec_no);
  if (!cursor_) return;
  // The first and the last record: the fetch that follows finds them from
  // before the first or after the last position.
  if (rec_no == 0) {
    cursor_->First();
  } else if (rec_no == kLastBookmark) {
    cursor_->Last();
  } else if (cursor_->GetPhysicalRecNo() != rec_no) {
    cursor_->SetPhysicalRecNo(rec_no);
  }
}

void TDbfTable::SeekBufferRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || ReadBookmarkFlag(buffer) == bfInserted || !cursor_) return;
  // A number in key order stands for a place in the tree as it was: other
  // processes may have split its pages since. In shared mode the index
  // cursor goes to the record itself (found again by its key).
  if (current_index_file_ != nullptr && dbf_file_->NeedLocks()) {
    int32_t rec_no = 0;
    std::memcpy(&rec_no, buffer + kBookmarkOffset, sizeof rec_no);
    if (rec_no > 0) {
      cursor_->SetPhysicalRecNo(rec_no);
      return;
    }
  }
  cursor_->SetSequentialRecNo(SequenceOf(buffer));
}

int32_t TDbfTable::CountRecords() { return cursor_ ? cursor_->GetSequentialRecordCount() : 0; }

int32_t TDbfTable::ReadRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer != nullptr ? SequenceOf(buffer) : -1;
}

void TDbfTable::MoveToRecNo(int32_t rec_no) {
  CheckBrowseMode();
  if (rec_no == ReadRecNo() || !cursor_) return;
  DoBeforeScroll();
  cursor_->SetSequentialRecNo(rec_no);
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

// ---- Field values ---------------------------------------------------------------

bool TDbfTable::ReadFieldValue(const TField& field, void* dest) {
  const uint8_t* image = CurrentRecordImage();
  if (image == nullptr || !dbf_file_) return false;
  if (field.FieldNo() >= 1) {
    // A bound string field has its column's size (the framework checks it
    // when binding), so the text fits the field's buffer.
    return dbf_file_->GetFieldData(field.FieldNo() - 1, field.DataType(), dest, image);
  }
  if (dest != nullptr) {
    std::memcpy(dest, image + dbf_file_->RecordSize() + field.Offset(),
                static_cast<size_t>(std::max(field.DataSize(), 0)));
  }
  return true;
}

void TDbfTable::WriteFieldValue(TField& field, const void* source) {
  if (!dbf_file_) return;
  if (field.FieldNo() < 0) {
    TRecordBuffer calc = CalcBuffer();
    if (calc != nullptr) {
      uint8_t* dest = ImageOf(calc) + dbf_file_->RecordSize() + field.Offset();
      const size_t size = static_cast<size_t>(std::max(field.DataSize(), 0));
      if (source != nullptr) {
        std::memcpy(dest, source, size);
      } else {
        std::memset(dest, 0, size);
      }
    }
  } else {
    TRecordBuffer active = ActiveBuffer();
    if (active != nullptr) {
      dbf_file_->SetFieldData(field.FieldNo() - 1, field.DataType(), source, ImageOf(active));
    }
  }
  FieldWritten(field);
}

// ---- Editing ---------------------------------------------------------------

void TDbfTable::BlankRecordBuffer(TRecordBuffer buffer) {
  SetBookmarkValue(buffer, 0);
  StoreBookmarkFlag(buffer, bfCurrent);
  SetSequence(buffer, 0);
  dbf_file_->InitRecord(ImageOf(buffer));
}

void TDbfTable::BeginInsert() {
  // Nothing is written or locked: the record reaches the table at post.
  // The cursor stays where it is, which the framework already knows.
}

void TDbfTable::BeginEdit() {
  // The ring may have left the cursor on another row.
  UpdateCursorPos();
  const int32_t rec_no = cursor_->GetPhysicalRecNo();
  ForgetBlobContents();
  dbf_file_->LockRecord(rec_no, ImageOf(ActiveBuffer()));
  editing_rec_no_ = rec_no;
}

void TDbfTable::CancelRecord() {
  ForgetBlobContents();
  if (editing_rec_no_ >= 0) {
    if (dbf_file_) dbf_file_->UnlockPage(editing_rec_no_);
    editing_rec_no_ = -1;
  }
}

void TDbfTable::PostRecord() {
  for (size_t i = 0; i < blob_streams_.size(); ++i) {
    if (blob_streams_[i] != nullptr) FlushToMemo(*blob_streams_[i], static_cast<int>(i));
  }
  uint8_t* image = ImageOf(ActiveBuffer());
  if (State() == dsEdit) {
    dbf_file_->UpdateRecord(editing_rec_no_, image);
    if (dbf_file_->WriteError()) {
      dbf_file_->ResetError();
      throw EDbfWriteError(MsgWriteError);
    }
    editing_rec_no_ = -1;
  } else if (State() == dsInsert) {
    AppendRecordImage(ActiveBuffer());
  }
}

void TDbfTable::AppendRecordImage(TRecordBuffer buffer) {
  const int32_t rec_no = dbf_file_->AppendRecord(ImageOf(buffer));
  if (rec_no > 0) cursor_->SetPhysicalRecNo(rec_no);
}

void TDbfTable::DeleteCurrentRecord() {
  BeginEdit();
  const TDataSetState saved = SetTempState(dsEdit);
  uint8_t* image = ImageOf(ActiveBuffer());
  const uint8_t status = image[0];
  try {
    image[0] = table_format::kDeletedRecord;
    dbf_file_->NotifyRecordDeleted(editing_rec_no_, image);
    PostRecord();
  } catch (...) {
    image[0] = status;
    CancelRecord();
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- Memo streams ---------------------------------------------------------------

std::unique_ptr<platform::Stream> TDbfTable::OpenBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  const int column = field.FieldNo() - 1;
  if (!field.IsBlob() || !dbf_file_ || column < 0 ||
      column >= static_cast<int>(blob_streams_.size())) {
    throw EDatabaseError("Invalid class typecast");
  }
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) {
    throw EDatabaseError(kMsgNotEditing);
  }
  TDbfBlobStream*& slot = blob_streams_[static_cast<size_t>(column)];
  if (slot == nullptr) slot = new TDbfBlobStream(this, &field);
  TDbfBlobStream& stream = *slot;
  stream.AddHolder();
  auto handle = std::make_unique<BlobStreamHandle>(&stream);

  int32_t block = 0;
  const uint8_t* image = CurrentRecordImage();
  const bool has_block =
      image != nullptr && dbf_file_->GetFieldData(column, ftInteger, &block, image) && block != 0;
  if (has_block) {
    if (mode != bmWrite) {
      if (block != stream.memo_block_) {
        if (TMemoFile* memo = dbf_file_->MemoFile()) {
          memo->ReadMemo(block, stream);
        } else {
          stream.SetSize(0);
        }
        stream.ContentReplaced();
        stream.read_size_ = static_cast<int32_t>(stream.Size());
        stream.ConvertContent(/*to_table=*/false);
      }
    } else {
      stream.SetSize(0);
      stream.ContentReplaced();
      stream.read_size_ = 0;
    }
    stream.memo_block_ = block;
  } else if (!(stream.dirty_ && mode != bmWrite)) {
    // A stream written earlier in this edit keeps its unposted content for
    // a later reading.
    stream.SetSize(0);
    stream.ContentReplaced();
    stream.read_size_ = 0;
    stream.memo_block_ = 0;
  }
  stream.access_mode_ = mode;
  if (mode != bmRead) stream.dirty_ = true;
  stream.Seek(0);
  return handle;
}

void TDbfTable::FlushToMemo(TDbfBlobStream& stream, int column) {
  if (!stream.dirty_) return;
  stream.SetSize(stream.StoredLength());
  TMemoFile* memo = dbf_file_->MemoFile();
  if (memo == nullptr) throw EDbfError(MsgMemoFileMissing, dbf_file_->FileName());
  int32_t block = stream.memo_block_;
  // The content stays in the ANSI code page: should storing fail, a second
  // post converts it again from the original.
  if (stream.BlobField() != nullptr && stream.BlobField()->Transliterate() && stream.Size() > 0) {
    TDbfBlobStream converted(this, stream.BlobField());
    converted.data() = stream.data();
    converted.ConvertContent(/*to_table=*/true);
    converted.Detach();
    memo->WriteMemo(block, stream.read_size_, converted);
  } else {
    memo->WriteMemo(block, stream.read_size_, stream);
  }
  if (memo->WriteError()) {
    memo->ResetError();
    throw EDbfWriteError(MsgWriteError);
  }
  dbf_file_->SetFieldData(column, ftInteger, &block, ImageOf(ActiveBuffer()));
  stream.dirty_ = false;
  // The next reading loads the memo as the file now holds it.
  stream.memo_block_ = -1;
}

void TDbfTable::FieldWritten(TField& field) {
  const TDataSetState state = State();
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) FieldChanged(field);
}

void TDbfTable::ForgetBlobContents() {
  for (TDbfBlobStream* stream : blob_streams_) {
    if (stream != nullptr) stream->ForgetContent();
  }
}

void TDbfTable::ReleaseBlobStreams() {
  std::vector<TDbfBlobStream*> streams;
  streams.swap(blob_streams_);
  for (TDbfBlobStream* stream : streams) {
    if (stream == nullptr) continue;
    stream->Detach();
    stream->Release();  // detached: cannot throw
  }
}
