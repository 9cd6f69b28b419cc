// The data set: states, navigation, editing, fields and the notices to
// data sources. The ring of record buffers (recordset/record_ring.h) holds
// the records the data set shows; fetching records into it is done here.
#include "recordset/dataset.h"

#include <algorithm>
#include <cstring>

#include "recordset/data_source.h"
#include "recordset/messages.h"

namespace {

// Matches Active(): dsOpening counts as closed. DataEvent compares this for the current state
// against the last state the sources heard of, so the links learn of an open only once browsing
// starts.
bool IsActiveState(TDataSetState state) { return state != dsInactive && state != dsOpening; }

bool IsTemporaryState(TDataSetState state) {
  // These are the states SetTempState enters for calculated fields, filtering and new values.
  // DataEvent drops every notice in them, and FieldChanged does not mark the record modified.
  return state == dsCalcFields || state == dsFilter || state == dsNewValue;
}

bool IsStringType(TFieldType type) {
  // Any two of these types bind to each other: an ftString field binds to an ftWideString
  // definition without a type mismatch.
  return type == ftString || type == ftFixedChar || type == ftWideString;
}

// Types whose definitions give a size that a bound field must match.
bool HasCheckedSize(TFieldType type) {
  // For these types BindFields also compares sizes. An ftString field of size 20 against a
  // definition of size 30 raises the size mismatch.
  return IsStringType(type) || type == ftBytes || type == ftVarBytes;
}

}  // namespace

TDataSet::TDataSet() = default;

// The sources are moved into a local vector first, so the loop runs over a list that no notice can
// change. Each source's back pointer is cleared before it gets deUpdateState, so it sees itself
// detached.
TDataSet::~TDataSet() {
  // Descendants close in their destructor (Destroying); the hooks that would
  // free what is left are gone by now.
  std::vector<TDataSource*> sources = std::move(data_sources_);
  // A moved-from vector is valid but unspecified, so clearing makes it surely empty.
  data_sources_.clear();
  for (TDataSource* source : sources) {
    source->data_set_ = nullptr;
    try {
      // An exception leaving a destructor would terminate the program, so each notice's failure is
      // dropped.
      source->DataEvent(deUpdateState, nullptr, 0);
    } catch (...) {
      // A control's notice has nowhere to report to during destruction.
    }
  }
}

void TDataSet::Destroying() {
  // Set before closing so that SetActive(false) skips BeforeClose and AfterClose.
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
    // Opening a data set that is already open or opening does nothing, and BeforeOpen is not
    // raised again.
    if (state_ != dsInactive) return;
    if (BeforeOpen) BeforeOpen(*this);
    // While dsOpening, Active() is false, so UpdateBufferCount and the filter setters do not
    // resync, and GetFieldData still reaches the hook.
    state_ = dsOpening;
    try {
      ActivateTable();
      if (!HasOpenCursor()) {
        // The quiet abort returns normally. The state is back to dsInactive, and neither AfterOpen
        // nor any link notice is raised.
        CloseAfterFailedOpen();
        return;
      }
      // This runs before the state becomes dsBrowse, so ResizeRing only grows the ring here and
      // does not fetch.
      ResizeRing(LinkBufferCount());
      state_ = dsBrowse;
      modified_ = false;
      ClearBuffers();
      // Fills from the start. A first successful fetch clears bof_ and eof_. With no records both
      // stay true from ClearBuffers, and the ring stays empty.
      SeekBeforeFirst();
      int shift = 0;
      GetNextRecord(&shift);
      GetNextRecords();
      // The first record is the active one, so Bof holds even though a record was read.
      bof_ = true;
    } catch (...) {
      // The state goes straight to dsInactive without SetState, so the links, which never heard of
      // the open, get no notice.
      CloseAfterFailedOpen();
      throw;
    }
    // This is the first notice of the open. It follows the fill so the links read a full ring.
    DataEvent(deUpdateState);
    if (AfterOpen) AfterOpen(*this);
    if (!IsEmpty()) DoAfterScroll();
    return;
  }
  if (state_ == dsInactive) return;
  // BeforeClose and AfterClose are skipped during destruction, when the event handlers' owners may
  // be gone.
  if (!destroying_ && BeforeClose) BeforeClose(*this);
  // Notifies the links and clears modified_ before the table goes, so a pending edit or insert is
  // dropped unposted.
  SetState(dsInactive);
  std::exception_ptr error;
  try {
    DeactivateTable();
  } catch (...) {
    // The failure is held so that the buffers and fields are still released. It is rethrown
    // afterwards, and AfterClose is skipped in that case.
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
  // Only a real change notifies the links, and it also resets modified_. A repeated
  // SetState(dsBrowse) keeps the flag.
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  // No notice and no change to modified_. The caller must pass the returned state to RestoreState,
  // also when it throws.
  const TDataSetState old = state_;
  state_ = state;
  return old;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::CheckInactive() {
  if (state_ != dsInactive)
    throw EDatabaseError(kMsgDataSetOpen);
}

void TDataSet::CheckActive() {
  if (!Active()) throw EDatabaseError(kMsgDataSetClosed);
}

// ---- The ring -------------------------------------------------------------------

TRecordBuffer TDataSet::ActiveBuffer() const { return ring_.ActiveBuffer(); }

int TDataSet::LinkBufferCount() const {
  // The count is at least 1, even without links. For example, links with 1 and 10 buffers give 10.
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
  // Growing while browsing fills forward, then backward. At the last record, a ring growing from 1
  // to 5 finds nothing after it, so GetPriorRecords pulls 4 earlier records and the shift reports
  // their move. Shrinking lets the ring dispose of the excess and tell whether shown records
  // changed. The links get deDataSetChange only for such a change on an open set.
  if (ring_.Size() == count) return;
  int shift = 0;
  bool changed = false;
  if (ring_.Size() < count) {
    ring_.Grow(count, [this] { return NewRecordBuffer(); });
    if (state_ == dsBrowse && !ring_.Empty()) {
      const int old_count = ring_.Count();
      GetNextRecords();
      shift = GetPriorRecords(ring_.Size());
      changed = ring_.Count() != old_count;
    }
  } else {
    shift = ring_.Shrink(count, [this](TRecordBuffer buffer) { DisposeRecordBuffer(buffer); },
                         &changed);
  }
  if (changed && Active()) DataEvent(deDataSetChange, nullptr, shift);
}

void TDataSet::FreeBuffers() {
  // Each buffer goes back through the descendant's DisposeRecordBuffer hook before the ring's
  // bookkeeping is reset.
  ring_.FreeAll([this](TRecordBuffer buffer) { DisposeRecordBuffer(buffer); });
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  // An empty ring is marked by Bof and Eof both true, the same state an open empty data set keeps.
  ring_.Clear();
  bof_ = true;
  eof_ = true;
}

void TDataSet::SetCurrentRecord(int index) {
  // The ring's cursor records which buffer's record the descendant's cursor stands on. It is
  // marked lost before the seek, so a throwing SeekBufferRecord leaves it lost rather than
  // pointing at the old buffer. If it already stands there, no seek is made.
  if (ring_.Cursor() == index) return;
  ring_.SetCursor(kCursorLost);
  SeekBufferRecord(ring_.Buffer(index));
  ring_.SetCursor(index);
}

void TDataSet::UpdateCursorPos() {
  if (!ring_.Empty()) SetCurrentRecord(ring_.Active());
}

TGetResult TDataSet::Fetch(TRecordBuffer buffer, TGetMode mode, bool check) {
  // After any failure the descendant's cursor may stand anywhere, so the ring's cursor is marked
  // lost and the next SetCurrentRecord seeks again.
  try {
    return FetchRecord(buffer, mode, check);
  } catch (...) {
    ring_.SetCursor(kCursorLost);
    throw;
  }
}

bool TDataSet::GetNextRecord(int* shift) {
  // The cursor is put on the last buffer's record, then the next record is fetched into the spare
  // free buffer. A failed fetch may have moved the cursor, so it is marked lost.
  if (!ring_.Empty()) SetCurrentRecord(ring_.Count() - 1);
  if (Fetch(ring_.Free(), gmNext, true) != grOK) {
    ring_.SetCursor(kCursorLost);
    return false;
  }
  if (ring_.Empty()) {
    bof_ = false;
    eof_ = false;
  }
  *shift += ring_.TakeNext();
  return true;
}

bool TDataSet::GetPriorRecord(int* shift) {
  // This mirrors GetNextRecord from the first buffer, adding records before the ring's first.
  if (!ring_.Empty()) SetCurrentRecord(0);
  if (Fetch(ring_.Free(), gmPrior, true) != grOK) {
    ring_.SetCursor(kCursorLost);
    return false;
  }
  if (ring_.Empty()) {
    bof_ = false;
    eof_ = false;
  }
  *shift += ring_.TakePrior();
  return true;
}

void TDataSet::GetNextRecords() {
  int shift = 0;
  // Fills until the ring is full or a fetch answers other than grOK. The shift is discarded
  // because callers send a full change notice.
  while (ring_.Count() < ring_.Size() && GetNextRecord(&shift)) {
  }
}

int TDataSet::GetPriorRecords(int limit) {
  int shift = 0;
  // The limit lets Append leave one row free for the new record. The shift accumulated over all
  // fetches is returned.
  while (ring_.Count() < limit && GetPriorRecord(&shift)) {
  }
  return shift;
}

void TDataSet::Resync(TResyncModes modes) {
  if (!Active()) return;
  // Unless the descendant moved the cursor on purpose, the cursor goes back to the active buffer's
  // record by its bookmark. This happens only for a current record, not an inserted one, and only
  // when bookmarks exist.
  if (ring_.Cursor() != kCursorMoved && !ring_.Empty()) {
    TRecordBuffer active = ActiveBuffer();
    if (ReadBookmarkFlag(active) == bfCurrent && bookmark_size_ > 0) {
      std::vector<uint8_t> bookmark(static_cast<size_t>(bookmark_size_));
      ReadBookmark(active, bookmark.data());
      ring_.SetCursor(kCursorLost);
      SeekBookmark(bookmark.data());
    }
  }
  // The spare buffer receives the fetch, so the ring is untouched until the record is known.
  TRecordBuffer target = ring_.Free();
  TGetResult result = Fetch(target, gmCurrent, false);
  if (modes.Contains(rmExact)) {
    if (result != grOK) throw EDatabaseError(kMsgRecordNotFound);
  } else if (result != grOK) {
    // These are the neighbours. After the last record is deleted, gmCurrent and gmNext fail and
    // gmPrior finds the new last record.
    result = Fetch(target, gmNext, false);
    if (result != grOK) result = Fetch(target, gmPrior, false);
    if (result != grOK) {
      ClearBuffers();
      DataEvent(deDataSetChange);
      return;
    }
  }
  // This is how many records go before the target. With rmCenter a ring of 5 gives 2. Otherwise
  // the old active row is kept, so row 3 of 5 gives 3.
  int count = modes.Contains(rmCenter) ? (ring_.Size() - 1) / 2
                                       : std::min(ring_.Active(), ring_.Size() - 1);
  ring_.TakeOnlyFromFree();
  bof_ = false;
  eof_ = false;
  int shift = 0;
  while (count > 0 && GetPriorRecord(&shift)) --count;
  GetNextRecords();
  GetPriorRecords(ring_.Size());
  DataEvent(deDataSetChange);
}

// ---- Navigation ---------------------------------------------------------------

void TDataSet::First() {
  // A pending edit is posted or cancelled before moving.
  CheckBrowseMode();
  DoBeforeScroll();
  // This is cleared before the try, so on a failure the links are shown whatever was read.
  // AfterScroll is not raised then.
  ClearBuffers();
  try {
    SeekBeforeFirst();
    int shift = 0;
    GetNextRecord(&shift);
    GetNextRecords();
  } catch (...) {
    // Bof is set on both paths because the first record, if any, is active.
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
    GetPriorRecords(ring_.Size());
  } catch (...) {
    // Eof is set on both paths because the last record, if any, is active.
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
  // Moving forward at Eof or back at Bof does nothing, sends no notice, raises no AfterScroll and
  // returns 0, though BeforeScroll already ran. A distance of 0 behaves the same.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int shift = 0;
    try {
      while (distance > 0) {
        // Moves inside the ring first. Only at the edge is one more record fetched: the ring
        // scrolls, and the new record becomes the last row.
        if (ring_.Active() < ring_.Count() - 1) {
          ring_.SetActive(ring_.Active() + 1);
        } else if (GetNextRecord(&shift)) {
          ring_.SetActive(ring_.Count() - 1);
        } else {
          // Eof is set only when a fetch fails, not merely on reaching the last buffer.
          eof_ = true;
          break;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (ring_.Active() > 0) {
          ring_.SetActive(ring_.Active() - 1);
        } else if (GetPriorRecord(&shift)) {
          ring_.SetActive(0);
        } else {
          bof_ = true;
          break;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      // The notice carries the accumulated shift even on failure, so the links' rows match the
      // ring.
      DataEvent(deDataSetScroll, nullptr, shift);
      throw;
    }
    DataEvent(deDataSetScroll, nullptr, shift);
    DoAfterScroll();
  }
  // The result is negative going backwards. MoveBy(-5) with 2 records before the active one
  // returns -2 and sets Bof.
  return moved;
}

bool TDataSet::IsEmpty() const { return ring_.Empty(); }

int32_t TDataSet::RecNo() {
  // The value is -1 when closed or empty, except while CalculateFields has set a calc buffer.
  if (!Active() || (ring_.Empty() && calc_buffer_ == nullptr)) return -1;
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
  // The bookmark is empty without bookmark support, a record, or a current record, for instance on
  // an inserted buffer.
  if (!Active() || ring_.Empty() || bookmark_size_ <= 0) return TBookmark();
  TRecordBuffer active = ActiveBuffer();
  if (ReadBookmarkFlag(active) != bfCurrent) return TBookmark();
  TBookmark bookmark(static_cast<size_t>(bookmark_size_));
  ReadBookmark(active, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored before CheckBrowseMode, so a pending edit stays.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  if (bookmark.size() != static_cast<size_t>(bookmark_size_)) {
    throw EDatabaseError(kMsgInvalidBookmark);
  }
  DoBeforeScroll();
  ring_.SetCursor(kCursorLost);
  SeekBookmark(bookmark.data());
  // Marked moved, so Resync skips reseeking by the active buffer's bookmark and centres the ring
  // on the record just found.
  ring_.SetCursor(kCursorMoved);
  Resync({rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!Active() || bookmark.empty() || bookmark.size() != static_cast<size_t>(bookmark_size_)) {
    return false;
  }
  // Only the spare buffer is overwritten and the ring's rows stay. The cursor stays marked lost,
  // so the next fetch near a row seeks again.
  ring_.SetCursor(kCursorLost);
  SeekBookmark(bookmark.data());
  return Fetch(ring_.Free(), gmCurrent, false) == grOK;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Empty bookmarks compare equal to each other and sort after any non-empty one.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (a.size() != static_cast<size_t>(bookmark_size_) ||
      b.size() != static_cast<size_t>(bookmark_size_)) {
    throw EDatabaseError(kMsgInvalidBookmark);
  }
  return CompareBookmarkValues(a.data(), b.data());
}

// ---- Editing ---------------------------------------------------------------------

void TDataSet::RunWithErrorEvent(const std::function<void()>& op,
                                 const TDataSetErrorEvent& handler) {
  // Any action other than daFail or daAbort (daRetry) runs the operation again. Without a handler
  // the action stays daFail. Exceptions that are not EDatabaseError pass straight through.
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
  // An empty data set turns Edit into Insert, with Insert's checks and events.
  if (ring_.Empty()) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(kMsgDataSetReadOnly);
  if (BeforeEdit) BeforeEdit(*this);
  // BeginEdit must find the cursor on the active record. If BeginEdit finally fails, the state
  // stays dsBrowse and the later steps are skipped.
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
  if (!CanModify()) throw EDatabaseError(kMsgDataSetReadOnly);
  if (BeforeInsert) BeforeInsert(*this);
}

void TDataSet::InitInsertedBuffer(TRecordBuffer buffer) {
  BlankRecordBuffer(buffer);
  ClearCalcArea(buffer);
  // The inserted flag makes GetBookmark and Resync treat this buffer as holding no stored record.
  StoreBookmarkFlag(buffer, bfInserted);
}

void TDataSet::EndInsertAppend() {
  try {
    BeginInsert();
    SetState(dsInsert);
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    try {
      // If BeginInsert or OnNewRecord fails, the descendant is told to cancel. The new buffer is
      // dropped and the ring re-read.
      CancelRecord();
    } catch (...) {
      // The first failure is the one to report.
    }
    SetState(dsBrowse);
    DropInsertedBuffer();
    Resync({});
    throw;
  }
  // OnNewRecord runs in dsInsert, so field values it sets would mark the record modified. The flag
  // is reset here.
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(*this);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The cursor goes on the record at the active row, which the new buffer pushes down.
  if (!ring_.Empty()) UpdateCursorPos();  // on the record that moves down
  InitInsertedBuffer(ring_.Free());
  ring_.InsertAtActive();
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  SeekAfterLast();
  // This re-reads the last records, at most one fewer than the ring holds, so the new buffer fits
  // as the last row. A ring of 4 shows the 3 last records and then the new one.
  GetPriorRecords(ring_.Size() - 1);
  InitInsertedBuffer(ring_.Free());
  ring_.AppendFree();
  // Reading the records before it moved the cursor back; with a ring of one
  // buffer nothing was read and the cursor still stands after the last.
  if (ring_.Size() > 1) SeekAfterLast();
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

void TDataSet::DropInsertedBuffer() {
  if (ring_.Empty()) return;
  // Removes the active buffer, which holds the inserted record whenever this runs.
  ring_.DropActive();
  if (ring_.Empty()) {
    // Whatever the ring showed went with the new record: the ring reads
    // where the cursor stands next.
    bof_ = true;
    eof_ = true;
  }
}

void TDataSet::UpdateRecord() {
  // dsSetKey is allowed too. The links write their pending edits into the fields.
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    throw EDatabaseError(kMsgNotEditing);
  }
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  CheckActive();
  UpdateRecord();
  // In dsSetKey, posting only ends key entry. No required check or hook runs.
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  DataEvent(deCheckBrowseMode);
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    // Only stored data fields that the user can write are checked. The first empty one gets focus
    // and stops the post.
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      DataEvent(deFocusControl, &field);
      throw EDatabaseError(kMsgFieldRequired, field.DisplayLabel());
    }
  }
  if (BeforePost) BeforePost(*this);
  const bool inserting = state_ == dsInsert;
  RunWithErrorEvent([this] { PostRecord(); }, OnPostError);
  // PostRecord of a new record leaves the cursor on the stored record. Marking it moved makes
  // Resync read around that record rather than the inserted buffer, which has no bookmark.
  if (inserting) ring_.SetCursor(kCursorMoved);
  // The state is browse before Resync, so the inserted buffer is replaced by re-read rows.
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
  // For an edit, CancelRecord must find the cursor on the active record. An insert's buffer has no
  // stored record to seek.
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
  if (ring_.Empty()) {
    throw EDatabaseError(kMsgDataSetEmpty);
  }
  if (!CanModify()) throw EDatabaseError(kMsgDataSetReadOnly);
  // An edit is dropped unposted before deleting. In dsInsert the new record was only cancelled, as
  // the branch above does.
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
          // A state the hook switched to for its own post is undone before the error handler
          // decides, so a retry starts from the same state.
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
  // Runs UpdateRecord first, so edits still held in controls count towards modified_. A modified
  // record is posted, an unmodified one cancelled.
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
  if (field == nullptr) throw EDatabaseError(kMsgFieldNotFound, name);
  return *field;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  // Names must be unique. The data set pointer is set before ownership moves into the field list.
  if (fields_.FindField(field->FieldName()) != nullptr) {
    throw EDatabaseError(kMsgDuplicateFieldName, field->FieldName());
  }
  field->SetDataSetInternal(this);
  TField& ref = *field;
  fields_.Add(std::move(field));
  return ref;
}

void TDataSet::CreateFields() {
  // Default fields are made only when there are no fields at all. Definitions of type ftUnknown
  // are skipped. default_fields_ is set even if no field resulted, so closing clears the list.
  if (fields_.Count() == 0) {
    for (int i = 0; i < field_defs_.Count(); ++i) {
      const TFieldDef& def = field_defs_.Items(i);
      if (def.DataType() == ftUnknown) continue;
      std::unique_ptr<TField> field = CreateFieldForType(def.DataType(), def.Size(), def.Name());
      const TFieldAttributes attributes = def.Attributes();
      field->SetVisible(!attributes.Contains(faHiddenCol));
      if (attributes.Contains(faReadonly)) field->SetReadOnly(true);
      // A field is required when either the definition's flag or its faRequired attribute says so.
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
    // Non-data fields get consecutive offsets in the calculated area. DataSize 8 then 4 give
    // offsets 0 and 8 and an area of 12. A negative size counts as 0.
    if (field.FieldKind() != fkData) {
      field.Bind(this, nullptr);
      field.SetOffset(calc_size);
      calc_size += std::max(field.DataSize(), 0);
      has_calc = true;
      continue;
    }
    const TFieldDef* def = field_defs_.Find(field.FieldName());
    // A failure here leaves earlier fields bound and the calculated-area size unchanged.
    if (def == nullptr) throw EDatabaseError(kMsgFieldNotFound, field.FieldName());
    const bool same_type = field.DataType() == def->DataType() ||
                           (IsStringType(field.DataType()) && IsStringType(def->DataType()));
    if (!same_type) {
      throw EDatabaseError(kMsgFieldTypeMismatch,
                           field.FieldName(), FieldTypeName(field.DataType()),
                           FieldTypeName(def->DataType()));
    }
    if (HasCheckedSize(field.DataType()) && field.Size() != def->Size()) {
      throw EDatabaseError(kMsgFieldSizeMismatch,
                           field.FieldName(), field.Size(), def->Size());
    }
    field.Bind(this, def);
  }
  calc_fields_size_ = calc_size;
  has_calc_fields_ = has_calc;
}

void TDataSet::DestroyFields() {
  // Persistent fields added with AddField survive closing.
  if (!default_fields_) return;
  fields_.Clear();
  default_fields_ = false;
}

void TDataSet::InitFieldDefsFromFields() {
  field_defs_.Clear();
  for (int i = 0; i < fields_.Count(); ++i) {
    const TField& field = fields_[i];
    // Only data fields become definitions. Calculated and lookup fields are skipped.
    if (field.FieldKind() != fkData) continue;
    field_defs_.Add(field.FieldName(), field.DataType(), field.Size(), field.Required());
  }
}

std::unique_ptr<platform::Stream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  // Reading is allowed in any open state. Writing needs dsEdit or dsInsert.
  if (mode != bmRead && !Editing()) throw EDatabaseError(kMsgNotEditing);
  return OpenBlobStream(field, mode);
}

std::unique_ptr<platform::Stream> TDataSet::OpenBlobStream(TField&, TBlobStreamMode) {
  // The base has no blob support and returns no stream.
  return nullptr;
}

bool TDataSet::GetFieldData(const TField& field, void* buffer) {
  // Only dsInactive is refused, so during dsOpening the hook is still asked.
  if (state_ == dsInactive) return false;
  return ReadFieldValue(field, buffer);
}

void TDataSet::CheckFieldWritable(const TField& field) {
  switch (state_) {
    // In dsCalcFields only non-data fields may be written. In dsFilter and dsNewValue any field
    // may be, and in the editing states only fields that can be modified. In every other state the
    // write is refused.
    case dsCalcFields:
      if (field.FieldKind() == fkData) {
        throw EDatabaseError(kMsgFieldReadOnly, field.DisplayLabel());
      }
      return;
    case dsFilter:
    case dsNewValue:
      return;
    case dsEdit:
    case dsInsert:
    case dsSetKey:
      if (!field.CanModify()) {
        throw EDatabaseError(kMsgFieldReadOnly, field.DisplayLabel());
      }
      return;
    default:
      throw EDatabaseError(kMsgNotEditing);
  }
}

void TDataSet::SetFieldData(TField& field, const void* buffer) {
  CheckFieldWritable(field);
  WriteFieldValue(field, buffer);
}

void TDataSet::FieldChanged(TField& field) {
  // Fields set during filtering, calculation or new-value handling do not mark the record
  // modified.
  if (!IsTemporaryState(state_) &&
      (field.FieldKind() == fkData || field.FieldKind() == fkInternalCalc)) {
    modified_ = true;
  }
  if (state_ != dsSetKey) {
    // Calculated fields are refreshed only when a data field changes while editing a shown record.
    // In dsSetKey neither this nor the field's OnChange runs.
    if (has_calc_fields_ && field.FieldKind() == fkData && Editing() && !ring_.Empty()) {
      CalculateFields(ActiveBuffer());
    }
    field.Change();
  }
  DataEvent(deFieldChange, &field);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  if (!has_calc_fields_ || buffer == nullptr) return;
  // The previous calc buffer and state are kept so that nested calls restore the outer call's
  // values, also on failure.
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
  // memmove copies the terminating zero too and lets src and dest overlap or be the same. A null
  // pointer yields 0 without copying.
  std::memmove(dest, src, length + 1);
  return static_cast<int>(length);
}

void TDataSet::ReportError(const std::exception& /*error*/) {}

// ---- Filter and search ---------------------------------------------------------

void TDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  // A pending edit is posted or cancelled before the filter changes what the ring may show.
  if (Active()) CheckBrowseMode();
  filtered_ = filtered;
  ApplyFiltered(filtered);
  if (Active()) Resync({});
}

void TDataSet::SetFilter(const std::string& text) {
  // The same text does nothing. The text is stored only after ApplyFilterText returns, and the
  // ring is re-read only when the filter is in effect.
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
  // While controls are disabled, deUpdateState passes only when the open/closed status differs
  // from what the links last heard, so a Close still reaches them. Other notices are recorded:
  // deLayoutChange overrides deDataSetChange, and the three transient notices leave nothing
  // pending.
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
  // The first DisableControls starts a fresh record of missed notices. Nested calls only count.
  if (disable_count_++ == 0) {
    disabled_event_ = deDataSetChange;
    disabled_event_pending_ = false;
  }
}

void TDataSet::EnableControls() {
  // An extra EnableControls is ignored. On the last one the links hear any state change first,
  // then the recorded notice once. The record is reset before sending, so a handler that disables
  // again starts clean.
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
    // Walks the chain of masters. If A's master is B's source and B's master is S, A.IsLinkedTo(S)
    // is true.
    TDataSource* master = data_set->MasterDataSource();
    if (master == nullptr) return false;
    if (master == source) return true;
    data_set = master->DataSet();
  }
  return false;
}
