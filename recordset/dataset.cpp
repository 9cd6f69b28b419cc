// The data set: states, the ring of record buffers, navigation, editing,
// fields and the notices to data sources.
//
// The ring is a vector of buffer pointers. buffers_[0, record_count_) hold
// consecutive records of the descendant's order, buffers_[active_record_]
// the current one; every buffer from record_count_ on is free, and
// buffers_[record_count_] is where the next fetch lands (the spare when the
// ring is full). Taking a fetched record in rotates pointers only:
//
//   next, ring full:   [r1 r2 r3 | new]  ->  [r2 r3 new | r1]   shift -1
//   prior, ring full:  [r1 r2 r3 | new]  ->  [new r1 r2 | r3]   shift +1
//
// The shift tells the links how far the records moved within the ring so
// that their windows can follow.
//
// current_record_ is the buffer whose record the descendant's cursor stands
// on, or kCursorMoved (the descendant moved the cursor on purpose: a resync
// takes the record there) or kCursorLost (the cursor is somewhere else: the
// active record is sought again by its bookmark).
#include "recordset/dataset.h"

#include <algorithm>
#include <cstring>

#include "recordset/data_source.h"

namespace {

bool IsActiveState(TDataSetState state) { return state != dsInactive && state != dsOpening; }

bool IsTemporaryState(TDataSetState state) {
  return state == dsCalcFields || state == dsFilter || state == dsNewValue;
}

bool IsStringType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString;
}

// Types whose definitions give a size that a bound field must match.
bool HasCheckedSize(TFieldType type) {
  return IsStringType(type) || type == ftBytes || type == ftVarBytes;
}

}  // namespace

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Descendants close in their destructor (Destroying); the hooks that would
  // free what is left are gone by now.
  std::vector<TDataSource*> sources = std::move(data_sources_);
  data_sources_.clear();
  for (TDataSource* source : sources) {
    source->data_set_ = nullptr;
    try {
      source->DataEvent(deUpdateState, nullptr, 0);
    } catch (...) {
      // A control's notice has nowhere to report to during destruction.
    }
  }
}

void TDataSet::Destroying() {
  destroying_ = true;
  if (state_ == dsInactive) return;
  try {
    SetActive(false);
  } catch (...) {
    // Closing failed (the table could not be stamped); destruction goes on.
  }
}

// ---- Opening and closing -----------------------------------------------------

void TDataSet::SetActive(bool active) {
  if (active) {
    if (state_ != dsInactive) return;
    if (BeforeOpen) BeforeOpen(*this);
    state_ = dsOpening;
    try {
      ActivateTable();
      if (!HasOpenCursor()) {
        CloseAfterFailedOpen();
        return;
      }
      ResizeRing(LinkBufferCount());
      state_ = dsBrowse;
      modified_ = false;
      ClearBuffers();
      SeekBeforeFirst();
      int shift = 0;
      GetNextRecord(&shift);
      GetNextRecords();
      bof_ = true;
    } catch (...) {
      CloseAfterFailedOpen();
      throw;
    }
    DataEvent(deUpdateState);
    if (AfterOpen) AfterOpen(*this);
    if (!IsEmpty()) DoAfterScroll();
    return;
  }
  if (state_ == dsInactive) return;
  if (!destroying_ && BeforeClose) BeforeClose(*this);
  SetState(dsInactive);
  std::exception_ptr error;
  try {
    DeactivateTable();
  } catch (...) {
    error = std::current_exception();
  }
  FreeBuffers();
  BindFields(false);
  DestroyFields();
  if (error) std::rethrow_exception(error);
  if (!destroying_ && AfterClose) AfterClose(*this);
}

void TDataSet::CloseAfterFailedOpen() {
  state_ = dsInactive;
  try {
    DeactivateTable();
  } catch (...) {
    // The open's own failure is the one to report.
  }
  FreeBuffers();
  BindFields(false);
  DestroyFields();
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::CheckInactive() {
  if (state_ != dsInactive)
    throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckActive() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

// ---- The ring -------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const {
  return record_count_ > 0 ? buffers_[static_cast<size_t>(active_record_)] : nullptr;
}

int TDataSet::LinkBufferCount() const {
  int count = 1;
  for (const TDataSource* source : data_sources_) {
    for (const TDataLink* link : source->DataLinks()) count = std::max(count, link->BufferCount());
  }
  return count;
}

void TDataSet::UpdateBufferCount() {
  if (!Active()) return;
  ResizeRing(LinkBufferCount());
}

void TDataSet::ResizeRing(int count) {
  const size_t wanted = static_cast<size_t>(count) + 1;
  if (buffers_.size() == wanted) return;
  int shift = 0;
  bool changed = false;
  if (buffers_.size() < wanted) {
    buffers_.reserve(wanted);
    while (buffers_.size() < wanted) buffers_.push_back(NewRecordBuffer());
    buffer_count_ = count;
    if (state_ == dsBrowse && record_count_ > 0) {
      const int old_count = record_count_;
      GetNextRecords();
      shift = GetPriorRecords(buffer_count_);
      changed = record_count_ != old_count;
    }
  } else {
    if (active_record_ >= count) {
      // Records above the active one leave the ring.
      const int drop = active_record_ - count + 1;
      std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + record_count_);
      record_count_ -= drop;
      active_record_ -= drop;
      current_record_ = current_record_ >= drop ? current_record_ - drop : kCursorLost;
      shift = -drop;
      changed = true;
    }
    if (record_count_ > count) {
      record_count_ = count;
      changed = true;
    }
    if (current_record_ >= record_count_) current_record_ = kCursorLost;
    while (buffers_.size() > wanted) {
      DisposeRecordBuffer(buffers_.back());
      buffers_.pop_back();
    }
    buffer_count_ = count;
  }
  if (changed && Active()) DataEvent(deDataSetChange, nullptr, shift);
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer buffer : buffers_) DisposeRecordBuffer(buffer);
  buffers_.clear();
  buffer_count_ = 0;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = kCursorLost;
  bof_ = true;
  eof_ = true;
}

void TDataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  current_record_ = kCursorLost;
  SeekBufferRecord(buffers_[static_cast<size_t>(index)]);
  current_record_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

TGetResult TDataSet::Fetch(TRecordBuffer buffer, TGetMode mode, bool check) {
  try {
    return FetchRecord(buffer, mode, check);
  } catch (...) {
    current_record_ = kCursorLost;
    throw;
  }
}

void TDataSet::TakeOnlyRecord() {
  record_count_ = 1;
  active_record_ = 0;
  bof_ = false;
  eof_ = false;
}

bool TDataSet::GetNextRecord(int* shift) {
  if (record_count_ > 0) SetCurrentRecord(record_count_ - 1);
  if (Fetch(buffers_[static_cast<size_t>(record_count_)], gmNext, true) != grOK) {
    current_record_ = kCursorLost;
    return false;
  }
  if (record_count_ == 0) {
    TakeOnlyRecord();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + record_count_ + 1);
    if (active_record_ > 0) --active_record_;
    --*shift;
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord(int* shift) {
  if (record_count_ > 0) SetCurrentRecord(0);
  if (Fetch(buffers_[static_cast<size_t>(record_count_)], gmPrior, true) != grOK) {
    current_record_ = kCursorLost;
    return false;
  }
  if (record_count_ == 0) {
    TakeOnlyRecord();
  } else {
    std::rotate(buffers_.begin(), buffers_.begin() + record_count_,
                buffers_.begin() + record_count_ + 1);
    if (record_count_ < buffer_count_) ++record_count_;
    active_record_ = std::min(active_record_ + 1, record_count_ - 1);
    ++*shift;
  }
  current_record_ = 0;
  return true;
}

void TDataSet::GetNextRecords() {
  int shift = 0;
  while (record_count_ < buffer_count_ && GetNextRecord(&shift)) {
  }
}

int TDataSet::GetPriorRecords(int limit) {
  int shift = 0;
  while (record_count_ < limit && GetPriorRecord(&shift)) {
  }
  return shift;
}

void TDataSet::Resync(TResyncModes modes) {
  if (!Active()) return;
  if (current_record_ != kCursorMoved && record_count_ > 0) {
    TRecordBuffer active = ActiveBuffer();
    if (ReadBookmarkFlag(active) == bfCurrent && bookmark_size_ > 0) {
      std::vector<uint8_t> bookmark(static_cast<size_t>(bookmark_size_));
      ReadBookmark(active, bookmark.data());
      current_record_ = kCursorLost;
      SeekBookmark(bookmark.data());
    }
  }
  TRecordBuffer target = buffers_[static_cast<size_t>(record_count_)];
  TGetResult result = Fetch(target, gmCurrent, false);
  if (modes.Contains(rmExact)) {
    if (result != grOK) throw EDatabaseError("Record not found");
  } else if (result != grOK) {
    result = Fetch(target, gmNext, false);
    if (result != grOK) result = Fetch(target, gmPrior, false);
    if (result != grOK) {
      ClearBuffers();
      DataEvent(deDataSetChange);
      return;
    }
  }
  int count = modes.Contains(rmCenter) ? (buffer_count_ - 1) / 2
                                       : std::min(active_record_, buffer_count_ - 1);
  std::swap(buffers_[0], buffers_[static_cast<size_t>(record_count_)]);
  TakeOnlyRecord();
  current_record_ = 0;
  int shift = 0;
  while (count > 0 && GetPriorRecord(&shift)) --count;
  GetNextRecords();
  GetPriorRecords(buffer_count_);
  DataEvent(deDataSetChange);
}

// ---- Navigation ---------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    SeekBeforeFirst();
    int shift = 0;
    GetNextRecord(&shift);
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    SeekAfterLast();
    int shift = 0;
    GetPriorRecord(&shift);
    GetPriorRecords(buffer_count_);
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  DoBeforeScroll();
  int moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int shift = 0;
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else if (GetNextRecord(&shift)) {
          active_record_ = record_count_ - 1;
        } else {
          eof_ = true;
          break;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else if (GetPriorRecord(&shift)) {
          active_record_ = 0;
        } else {
          bof_ = true;
          break;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      DataEvent(deDataSetScroll, nullptr, shift);
      throw;
    }
    DataEvent(deDataSetScroll, nullptr, shift);
    DoAfterScroll();
  }
  return moved;
}

bool TDataSet::IsEmpty() const { return record_count_ == 0; }

int32_t TDataSet::RecNo() {
  if (!Active() || (record_count_ == 0 && calc_buffer_ == nullptr)) return -1;
  return ReadRecNo();
}

void TDataSet::SetRecNo(int32_t rec_no) {
  CheckActive();
  MoveToRecNo(rec_no);
}

int32_t TDataSet::RecordCount() {
  CheckActive();
  return CountRecords();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Resync({});
}

void TDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

// ---- Bookmarks -----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  if (!Active() || record_count_ == 0 || bookmark_size_ <= 0) return TBookmark();
  TRecordBuffer active = ActiveBuffer();
  if (ReadBookmarkFlag(active) != bfCurrent) return TBookmark();
  TBookmark bookmark(static_cast<size_t>(bookmark_size_));
  ReadBookmark(active, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (bookmark.size() != static_cast<size_t>(bookmark_size_)) {
    throw EDatabaseError("Invalid bookmark");
  }
  DoBeforeScroll();
  current_record_ = kCursorLost;
  SeekBookmark(bookmark.data());
  current_record_ = kCursorMoved;
  Resync({rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.empty() || bookmark.size() != static_cast<size_t>(bookmark_size_)) {
    return false;
  }
  current_record_ = kCursorLost;
  SeekBookmark(bookmark.data());
  return Fetch(buffers_[static_cast<size_t>(record_count_)], gmCurrent, false) == grOK;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (a.size() != static_cast<size_t>(bookmark_size_) ||
      b.size() != static_cast<size_t>(bookmark_size_)) {
    throw EDatabaseError("Invalid bookmark");
  }
  return CompareBookmarkValues(a.data(), b.data());
}

// ---- Editing ---------------------------------------------------------------------

void TDataSet::RunWithErrorEvent(const std::function<void()>& op,
                                 const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (BeforeEdit) BeforeEdit(*this);
  UpdateCursorPos();
  RunWithErrorEvent([this] { BeginEdit(); }, OnEditError);
  CalculateFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  if (AfterEdit) AfterEdit(*this);
}

void TDataSet::BeginInsertAppend() {
  CheckActive();
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(*this);
}

void TDataSet::InitInsertedBuffer(TRecordBuffer buffer) {
  BlankRecordBuffer(buffer);
  ClearCalcArea(buffer);
  StoreBookmarkFlag(buffer, bfInserted);
}

void TDataSet::EndInsertAppend() {
  try {
    BeginInsert();
    SetState(dsInsert);
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    try {
      CancelRecord();
    } catch (...) {
      // The first failure is the one to report.
    }
    SetState(dsBrowse);
    DropInsertedBuffer();
    Resync({});
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  if (record_count_ > 0) UpdateCursorPos();  // on the record that moves down
  TRecordBuffer fresh = buffers_[static_cast<size_t>(record_count_)];
  InitInsertedBuffer(fresh);
  if (record_count_ == 0) {
    record_count_ = 1;
    active_record_ = 0;
  } else {
    std::rotate(buffers_.begin() + active_record_, buffers_.begin() + record_count_,
                buffers_.begin() + record_count_ + 1);
    if (record_count_ < buffer_count_) ++record_count_;
    if (current_record_ >= active_record_) {
      ++current_record_;
      if (current_record_ >= record_count_) current_record_ = kCursorLost;
    }
  }
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  SeekAfterLast();
  GetPriorRecords(buffer_count_ - 1);
  TRecordBuffer fresh = buffers_[static_cast<size_t>(record_count_)];
  InitInsertedBuffer(fresh);
  ++record_count_;
  active_record_ = record_count_ - 1;
  current_record_ = kCursorLost;
  // Reading the records before it moved the cursor back; with a ring of one
  // buffer nothing was read and the cursor still stands after the last.
  if (buffer_count_ > 1) SeekAfterLast();
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::DropInsertedBuffer() {
  if (record_count_ == 0) return;
  std::rotate(buffers_.begin() + active_record_, buffers_.begin() + active_record_ + 1,
              buffers_.begin() + record_count_);
  --record_count_;
  if (current_record_ > active_record_) {
    --current_record_;
  } else if (current_record_ == active_record_) {
    current_record_ = kCursorLost;
  }
  if (record_count_ == 0) {
    ClearBuffers();
    // Whatever the ring showed went with the new record: read where the
    // cursor stands.
    current_record_ = kCursorMoved;
  } else {
    if (active_record_ >= record_count_) active_record_ = record_count_ - 1;
    if (current_record_ == kCursorMoved) current_record_ = kCursorLost;
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  CheckActive();
  UpdateRecord();
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  DataEvent(deCheckBrowseMode);
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      DataEvent(deFocusControl, &field);
      throw EDatabaseError("Field '%s' must have a value", field.DisplayLabel());
    }
  }
  if (BeforePost) BeforePost(*this);
  const bool inserting = state_ == dsInsert;
  RunWithErrorEvent([this] { PostRecord(); }, OnPostError);
  if (inserting) current_record_ = kCursorMoved;
  SetState(dsBrowse);
  Resync({});
  if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(*this);
  const bool inserting = state_ == dsInsert;
  if (!inserting) UpdateCursorPos();
  CancelRecord();
  SetState(dsBrowse);
  if (inserting) DropInsertedBuffer();
  Resync({});
  if (AfterCancel) AfterCancel(*this);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (record_count_ == 0) {
    throw EDatabaseError("Cannot perform this operation on an empty dataset");
  }
  if (!CanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (state_ == dsEdit) Cancel();
  if (state_ == dsSetKey) SetState(dsBrowse);
  DataEvent(deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  UpdateCursorPos();
  RunWithErrorEvent(
      [this] {
        const TDataSetState before = state_;
        try {
          DeleteCurrentRecord();
        } catch (...) {
          state_ = before;
          throw;
        }
      },
      OnDeleteError);
  // The hook may have switched to dsEdit for its own post; the links never
  // heard of that.
  state_ = dsBrowse;
  modified_ = false;
  Resync({});
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

// ---- Fields ------------------------------------------------------------------------

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = fields_.FindField(name);
  if (field == nullptr) throw EDatabaseError("Field '%s' not found", name);
  return *field;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (fields_.FindField(field->FieldName()) != nullptr) {
    throw EDatabaseError("Duplicate field name '%s'", field->FieldName());
  }
  field->SetDataSetInternal(this);
  TField& ref = *field;
  fields_.Add(std::move(field));
  return ref;
}

void TDataSet::CreateFields() {
  if (fields_.Count() == 0) {
    for (int i = 0; i < field_defs_.Count(); ++i) {
      const TFieldDef& def = field_defs_.Items(i);
      if (def.DataType() == ftUnknown) continue;
      std::unique_ptr<TField> field = CreateFieldForType(def.DataType(), def.Size(), def.Name());
      const TFieldAttributes attributes = def.Attributes();
      field->SetVisible(!attributes.Contains(faHiddenCol));
      if (attributes.Contains(faReadonly)) field->SetReadOnly(true);
      field->SetRequired(def.Required() || attributes.Contains(faRequired));
      field->SetDataSetInternal(this);
      fields_.Add(std::move(field));
    }
    default_fields_ = true;
  }
  BindFields(true);
}

void TDataSet::BindFields(bool binding) {
  if (!binding) {
    for (int i = 0; i < fields_.Count(); ++i) fields_[i].Bind(this, nullptr);
    return;
  }
  int32_t calc_size = 0;
  bool has_calc = false;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    if (field.FieldKind() != fkData) {
      field.Bind(this, nullptr);
      field.SetOffset(calc_size);
      calc_size += std::max(field.DataSize(), 0);
      has_calc = true;
      continue;
    }
    const TFieldDef* def = field_defs_.Find(field.FieldName());
    if (def == nullptr) throw EDatabaseError("Field '%s' not found", field.FieldName());
    const bool same_type = field.DataType() == def->DataType() ||
                           (IsStringType(field.DataType()) && IsStringType(def->DataType()));
    if (!same_type) {
      throw EDatabaseError("Type mismatch for field '%s', expecting: %s actual: %s",
                           field.FieldName(), FieldTypeName(field.DataType()),
                           FieldTypeName(def->DataType()));
    }
    if (HasCheckedSize(field.DataType()) && field.Size() != def->Size()) {
      throw EDatabaseError("Size mismatch for field '%s', expecting: %d actual: %d",
                           field.FieldName(), field.Size(), def->Size());
    }
    field.Bind(this, def);
  }
  calc_fields_size_ = calc_size;
  has_calc_fields_ = has_calc;
}

void TDataSet::DestroyFields() {
  if (!default_fields_) return;
  fields_.Clear();
  default_fields_ = false;
}

void TDataSet::InitFieldDefsFromFields() {
  field_defs_.Clear();
  for (int i = 0; i < fields_.Count(); ++i) {
    const TField& field = fields_[i];
    if (field.FieldKind() != fkData) continue;
    field_defs_.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
  }
}

std::unique_ptr<platform::Stream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  if (mode != bmRead && !Editing()) throw EDatabaseError("Dataset not in edit or insert mode");
  return OpenBlobStream(field, mode);
}

std::unique_ptr<platform::Stream> TDataSet::OpenBlobStream(TField&, TBlobStreamMode) {
  return nullptr;
}

bool TDataSet::GetFieldData(const TField& field, void* buffer) {
  if (state_ == dsInactive) return false;
  return ReadFieldValue(field, buffer);
}

void TDataSet::CheckFieldWritable(const TField& field) {
  switch (state_) {
    case dsCalcFields:
      if (field.FieldKind() == fkData) {
        throw EDatabaseError("Field '%s' cannot be modified", field.DisplayLabel());
      }
      return;
    case dsFilter:
    case dsNewValue:
      return;
    case dsEdit:
    case dsInsert:
    case dsSetKey:
      if (!field.CanModify()) {
        throw EDatabaseError("Field '%s' cannot be modified", field.DisplayLabel());
      }
      return;
    default:
      throw EDatabaseError("Dataset not in edit or insert mode");
  }
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
  CheckFieldWritable(field);
  WriteFieldValue(field, buffer);
}

void TDataSet::FieldChanged(TField& field) {
  if (!IsTemporaryState(state_) &&
      (field.FieldKind() == fkData || field.FieldKind() == fkInternalCalc)) {
    modified_ = true;
  }
  if (state_ != dsSetKey) {
    if (has_calc_fields_ && field.FieldKind() == fkData && Editing() && record_count_ > 0) {
      CalculateFields(ActiveBuffer());
    }
    field.Change();
  }
  DataEvent(deFieldChange, &field);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  if (!has_calc_fields_ || buffer == nullptr) return;
  TRecordBuffer saved_buffer = calc_buffer_;
  const TDataSetState saved_state = SetTempState(dsCalcFields);
  calc_buffer_ = buffer;
  try {
    ClearCalcArea(buffer);
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    calc_buffer_ = saved_buffer;
    RestoreState(saved_state);
    throw;
  }
  calc_buffer_ = saved_buffer;
  RestoreState(saved_state);
}

bool TDataSet::RunFilterRecordEvent() {
  bool accept = true;
  if (OnFilterRecord) OnFilterRecord(*this, accept);
  return accept;
}

int TDataSet::ConvertText(const char* src, char* dest, bool /*to_table*/) {
  if (src == nullptr || dest == nullptr) return 0;
  const size_t length = std::strlen(src);
  std::memmove(dest, src, length + 1);
  return static_cast<int>(length);
}

void TDataSet::ReportError(const std::exception& /*error*/) {}

// ---- Filter and search ---------------------------------------------------------

void TDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = filtered;
  ApplyFiltered(filtered);
  if (Active()) Resync({});
}

void TDataSet::SetFilter(const std::string& text) {
  if (text == filter_text_) return;
  if (Active()) CheckBrowseMode();
  ApplyFilterText(text);
  filter_text_ = text;
  if (Active() && filtered_) Resync({});
}

bool TDataSet::Locate(const std::string& key_fields, const std::vector<TVariant>& key_values,
                      TLocateOptions options) {
  CheckActive();
  return LocateRecord(key_fields, key_values, options, true);
}

// ---- Data links -------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  // Computing calculated fields or testing a record shows nothing.
  if (IsTemporaryState(state_)) return;
  if (disable_count_ > 0) {
    if (event == deUpdateState) {
      // The links must not take a closed data set for an open one.
      if (IsActiveState(state_) == IsActiveState(notified_state_)) return;
    } else {
      if (event == deLayoutChange) disabled_event_ = deLayoutChange;
      if (event != deUpdateRecord && event != deCheckBrowseMode && event != deFocusControl) {
        disabled_event_pending_ = true;
      }
      return;
    }
  }
  if (event == deUpdateState) notified_state_ = state_;
  // By index: a notice may detach a source.
  for (size_t i = 0; i < data_sources_.size(); ++i) {
    data_sources_[i]->DataEvent(event, field, info);
  }
}

void TDataSet::DisableControls() {
  if (disable_count_++ == 0) {
    disabled_event_ = deDataSetChange;
    disabled_event_pending_ = false;
  }
}

void TDataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  if (state_ != notified_state_) DataEvent(deUpdateState);
  const bool pending = disabled_event_pending_;
  const TDataEvent event = disabled_event_;
  disabled_event_pending_ = false;
  disabled_event_ = deDataSetChange;
  if (pending && Active()) DataEvent(event);
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  if (source == nullptr) return false;
  TDataSet* data_set = this;
  // A chain longer than this would already be circular.
  for (int steps = 0; data_set != nullptr && steps < 1000; ++steps) {
    TDataSource* master = data_set->MasterDataSource();
    if (master == nullptr) return false;
    if (master == source) return true;
    data_set = master->DataSet();
  }
  return false;
}
