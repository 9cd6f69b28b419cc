// The record-set framework's data set: the state machine (inactive, browse,
// edit, insert, ...), the ring of record buffers that holds the window of
// records the controls show, navigation, editing, fields, data links and
// events. It knows nothing of where records come from: a descendant (the
// table component) supplies that through the protected hooks below, and
// the framework calls them in the documented places.
//
// The ring (a RecordRing, recordset/record_ring.h). The data set keeps as
// many record buffers as the largest BufferCount of its links (at least 1)
// plus one spare used while a record is fetched. How many of them hold
// records, and which one is the active record, is what the links read
// (TDataLink::RecordCount, ActiveRecord).
// While the calculated fields of a buffer are computed, CalcBuffer is that
// buffer. Filling the ring:
//   - First: SeekBeforeFirst, then FetchRecord(gmNext) into buffer 0, 1, ...
//     until the ring is full or the answer is not grOK;
//   - Last: SeekAfterLast, then FetchRecord(gmPrior) filling from the end;
//   - Next/Prior at the edge of the ring: the ring scrolls by one and the
//     cursor is first put back on the edge buffer's record (SeekBufferRecord
//     of that buffer, then FetchRecord(gmNext/gmPrior));
//   - Resync (after a post, a delete, MoveToRecNo, ShowDeleted): the current
//     record is fetched with gmCurrent; if that fails, gmNext and then
//     gmPrior are tried; then the ring is filled around it with gmPrior and
//     gmNext (rmCenter puts the record in the middle of the ring; otherwise
//     it keeps its row where possible). When nothing can be fetched the
//     data set is empty (Eof and Bof). Which record is current: after
//     CursorPosChanged (the descendant moved the cursor on purpose:
//     MoveToRecNo, a found record, PostRecord of a new record) the one the
//     cursor stands on; otherwise the active buffer's record, through
//     SeekBookmark of its bookmark. rmExact raises "Record not found"
//     instead of trying neighbours.
// Every filled buffer passes through the CalcFields step (ClearCalcArea,
// then OnCalcFields with the state dsCalcFields), which is what the
// descendant asks for with CalculateFields (FetchRecord does, for a record
// it returns with grOK).
//
// Cursor and hooks. The framework puts the descendant's cursor on a
// buffer's record with SeekBufferRecord before it fetches next to it (and
// before BeginEdit, DeleteCurrentRecord and CancelRecord of an edit, so
// that the cursor stands on the active record then). PostRecord of a new
// record leaves the cursor on the stored record (the framework then
// re-reads around it); BeginInsert need not move the cursor.
//
// Editing. Edit (nothing in edit/insert state; Insert in an empty data
// set): CheckBrowseMode, CanModify check ("Cannot modify a read-only
// dataset"), BeforeEdit, BeginEdit (may throw: OnEditError decides
// fail/abort/retry; on failure the state stays dsBrowse), the active
// buffer's calculated fields, state dsEdit, deRecordChange, AfterEdit.
// Insert/Append: CheckBrowseMode, CanModify check, BeforeInsert, a buffer
// is made blank (BlankRecordBuffer, ClearCalcArea, bookmark flag
// bfInserted) at the active row, the rows below moving down (Append: after
// the last record, the ring re-filled from SeekAfterLast, which is where
// the cursor is left), BeginInsert, state dsInsert, OnNewRecord (state
// dsNewValue around it is not used; the record's Modified flag stays false
// after it), deDataSetChange, AfterInsert. Post: links store their edits
// (deUpdateRecord), required fields are checked ("Field '%s' must have a
// value"), BeforePost, PostRecord (may throw: OnPostError decides; the
// state stays edit/insert on failure), state dsBrowse, Resync, AfterPost.
// Cancel: BeforeCancel, CancelRecord, state dsBrowse, the ring re-read (an
// insert's buffer removed), AfterCancel. Delete: a record must be present ("Cannot perform this operation on an empty dataset"),
// CanModify check; in insert state it is Cancel, in edit state the edit is
// cancelled first; BeforeDelete, BeforeScroll, DeleteCurrentRecord
// (OnDeleteError; a state the hook switched to is undone on failure), state
// dsBrowse, Resync, AfterDelete, AfterScroll.
// CheckBrowseMode: in edit/insert, links finish (deCheckBrowseMode); a
// Modified record is posted, an unmodified one cancelled.
//
// All navigation (First, Last, Next, Prior, MoveBy, GotoBookmark, RecNo)
// runs CheckBrowseMode first and raises BeforeScroll/AfterScroll.
//
// The error handlers: daFail lets the error propagate, daRetry runs the
// hook again, daAbort raises the silent EAbort instead.
//
// Every failure the framework raises itself is an EDatabaseError with the
// framework's text: "Cannot perform this operation on an open dataset",
// "Cannot perform this operation on a closed dataset", "Dataset not in edit
// or insert mode", "Cannot modify a read-only dataset", "Field '%s' not
// found", "Type mismatch for field '%s', expecting: %s actual: %s", "Size
// mismatch for field '%s', expecting: %d actual: %d", "Circular datalinks
// are not allowed", "Field '%s' must have a value", "Cannot perform this
// operation on an empty dataset", "Field '%s' cannot be modified",
// "Duplicate field name '%s'", "Record not found", "Invalid bookmark".
#ifndef RECORDSET_DATASET_H_
#define RECORDSET_DATASET_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "recordset/dataset_types.h"
#include "recordset/field_defs.h"
#include "recordset/fields.h"
#include "recordset/record_ring.h"
#include "vocabulary/database_error.h"

class TDataSource;
class TDataLink;

class TDataSet {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, EDatabaseError&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  // A descendant's destructor must call Destroying() first, so that an open
  // data set is closed while the descendant's hooks still exist: the base
  // destructor cannot call them, and record buffers still held then are
  // not freed. The base destructor detaches the data sources.
  virtual ~TDataSet();

  // --- Opening and closing ---
  // Active true: BeforeOpen, state dsOpening, ActivateTable (the descendant
  // opens, updates FieldDefs and binds or creates fields through
  // FieldDefs().Update / CreateFields / BindFields), the ring is sized and
  // filled from the first record, state dsBrowse, AfterOpen (and
  // AfterScroll when there is a record). If ActivateTable throws or leaves
  // no open cursor (HasOpenCursor false: a quiet abort, Open then returns
  // normally with Active false) the data set is closed again
  // (DeactivateTable, which must cope with a half-done open); the exception
  // propagates.
  // Active false: BeforeClose, state dsInactive (a pending edit or insert is
  // dropped, not posted), DeactivateTable, buffers freed, AfterClose.
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
  void SetActive(bool active);
  TDataSetState State() const { return state_; }

  // --- Navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records (negative: backwards); the records moved.
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const;
  // The active record's sequential number (ReadRecNo); -1 when unknown.
  int32_t RecNo();
  void SetRecNo(int32_t rec_no);  // MoveToRecNo
  int32_t RecordCount();          // CountRecords
  void Refresh();                 // CheckBrowseMode, then Resync
  void Resync(TResyncModes modes);
  // Puts the descendant's cursor on the active record (SeekBufferRecord)
  // when the framework knows it moved away.
  void UpdateCursorPos();
  // The cursor no longer stands on the active record.
  void CursorPosChanged() { ring_.SetCursor(RecordRing::kCursorMoved); }

  // --- Bookmarks ---
  TBookmark GetBookmark();  // empty without a current record
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkValid(const TBookmark& bookmark);
  int CompareBookmarks(const TBookmark& a, const TBookmark& b);
  int32_t BookmarkSize() const { return bookmark_size_; }

  // --- Editing ---
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  // Links store pending edits into the fields (deUpdateRecord).
  void UpdateRecord();
  bool Modified() const { return modified_; }
  bool CanModify() { return CanModifyTable(); }
  // Whether the state is dsEdit or dsInsert.
  bool Editing() const { return state_ == dsEdit || state_ == dsInsert; }

  // --- Fields ---
  TFields& Fields() { return fields_; }
  TFieldDefs& FieldDefs() { return field_defs_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField& FieldByName(const std::string& name) const;  // "Field '%s' not found"
  // Adds a persistent field (REQUIRES: closed); the data set owns it.
  TField& AddField(std::unique_ptr<TField> field);
  template <typename F, typename... Args>
  F& AddField(const std::string& name, Args&&... args) {
    auto f = std::make_unique<F>(std::forward<Args>(args)...);
    f->SetFieldName(name);
    F& ref = *f;
    AddField(std::move(f));
    return ref;
  }
  bool DefaultFields() const { return default_fields_; }
  // A stream over a blob field's content (OpenBlobStream); bmWrite and
  // bmReadWrite require edit or insert state.
  std::unique_ptr<platform::Stream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // Native-form exchange used by the fields (ReadFieldValue /
  // WriteFieldValue). SetFieldData requires edit or insert state (or
  // dsCalcFields for calculated fields, dsNewValue, dsFilter) and raises the
  // field-change notice through the hook.
  bool GetFieldData(const TField& field, void* buffer);
  void SetFieldData(TField& field, const void* buffer);
  // Raised by a field after its value changed: marks the record modified,
  // runs the field's OnChange and tells the links (deFieldChange).
  void FieldChanged(TField& field);

  // --- Data links ---
  void DisableControls();
  void EnableControls();  // when the count returns to 0 the links refresh
  bool ControlsDisabled() const { return disable_count_ > 0; }
  const std::vector<TDataSource*>& DataSources() const { return data_sources_; }
  // Whether this data set reaches `source` through master sources (used to
  // refuse circular links).
  bool IsLinkedTo(TDataSource* source);

  // --- Filter (the descendant reacts through ApplyFiltered / ApplyFilterText) ---
  // Setting Filtered: CheckBrowseMode, store, ApplyFiltered, and when open
  // the buffers are re-read (Resync).
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  // Setting Filter: nothing for the same text; else ApplyFilterText (which
  // may throw: the text is then not stored), store, and when open and
  // Filtered the buffers are re-read (Resync).
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(const std::string& text);
  TFilterOptions FilterOptions() const { return filter_options_; }
  void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }
  // LocateRecord with sync_cursor true.
  bool Locate(const std::string& key_fields, const std::vector<TVariant>& key_values,
              TLocateOptions options);
  // The next record that passes the filter (also while Filtered is false),
  // through FindFilteredRecord: from the start or the end (First, Last) or
  // from the active record on (Next, Prior). Whether one was found.
  bool FindFirst() { CheckActive(); return FindFilteredRecord(true, true); }
  bool FindLast() { CheckActive(); return FindFilteredRecord(true, false); }
  bool FindNext() { CheckActive(); return FindFilteredRecord(false, true); }
  bool FindPrior() { CheckActive(); return FindFilteredRecord(false, false); }

  // --- Events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;

  // Raises the scroll events (also for descendants that move by themselves).
  void DoBeforeScroll();
  void DoAfterScroll();

  // The conversion the string and memo fields use when Transliterate is
  // set: `to_table` from the system ANSI code page into the table's, else
  // back. `src` is zero-terminated; `dest` has room for as many bytes (the
  // code pages are single-byte). Returns the length of the result. The
  // framework's own copies the text unchanged.
  virtual int ConvertText(const char* src, char* dest, bool to_table);

 protected:
  // --- For descendants ---
  // Closes an open data set, without BeforeClose/AfterClose and swallowing
  // a failure; see the destructor.
  void Destroying();
  TRecordBuffer ActiveBuffer() const;  // null when the ring holds no record
  // The buffer whose calculated fields are being computed; otherwise the
  // active buffer.
  TRecordBuffer CalcBuffer() const { return calc_buffer_ ? calc_buffer_ : ActiveBuffer(); }
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  void SetBookmarkSize(int32_t size) { bookmark_size_ = size; }
  // Switches to `state` for a moment (dsCalcFields, dsFilter, dsNewValue;
  // dsEdit inside DeleteCurrentRecord) without telling the links; returns
  // the state to restore. In dsCalcFields, dsFilter and dsNewValue the
  // links are told nothing at all.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state);
  // Computes the calculated fields of `buffer` (ClearCalcArea, then
  // OnCalcFields in dsCalcFields).
  void CalculateFields(TRecordBuffer buffer);
  void CheckInactive();  // "Cannot perform this operation on an open dataset"
  void CheckActive();    // "Cannot perform this operation on a closed dataset"
  // Makes default fields from FieldDefs when there are no persistent
  // fields, then binds every field to its definition by name (the three
  // binding errors), computing the calculated-fields area.
  void CreateFields();
  // true: binds as CreateFields does (persistent fields only); false:
  // unbinds every field. Both may be repeated.
  void BindFields(bool binding);
  void DestroyFields();  // default fields only
  // Fills FieldDefs from the persistent data fields (name, type, size,
  // required), for a descendant that creates a table from its fields.
  void InitFieldDefsFromFields();
  void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);
  void SetModified(bool modified) { modified_ = modified; }
  // The filter as the framework runs it on a record while in dsFilter:
  // OnFilterRecord when set; true otherwise.
  bool RunFilterRecordEvent();

  // --- Hooks, in slot order ---
  virtual void ClearCalcArea(TRecordBuffer buffer) = 0;
  virtual void MarkDefsChanged() {}
  virtual bool FindFilteredRecord(bool /*restart*/, bool /*go_forward*/) { return false; }
  virtual bool CanModifyTable() { return true; }
  virtual TDataSource* MasterDataSource() { return nullptr; }
  virtual int32_t CountRecords() { return -1; }
  virtual int32_t ReadRecNo() { return -1; }
  // First form: the framework's definition refresh (FieldDefs().Update)
  // calls this; it calls the second form.
  virtual void LoadFieldDefs() { LoadFieldDefs(field_defs_); }
  virtual void CancelRecord() = 0;
  virtual void BeginEdit() = 0;
  virtual void BeginInsert() = 0;
  virtual void ApplyFiltered(bool /*filtered*/) {}          // setting Filtered
  virtual void ApplyFilterText(const std::string& /*text*/) {}  // setting Filter
  virtual void MoveToRecNo(int32_t rec_no) = 0;
  virtual void RefreshIndexDefs() {}
  virtual TRecordBuffer NewRecordBuffer() = 0;
  virtual void DisposeRecordBuffer(TRecordBuffer buffer) = 0;
  virtual void ReadBookmark(TRecordBuffer buffer, void* dest) = 0;
  virtual TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual uint16_t RecordImageLength() = 0;
  virtual void AppendRecordImage(TRecordBuffer buffer) = 0;
  virtual void DeleteCurrentRecord() = 0;
  virtual void SeekBeforeFirst() = 0;
  virtual void SeekBookmark(const void* bookmark) = 0;
  virtual void BlankRecordBuffer(TRecordBuffer buffer) = 0;
  virtual void SeekAfterLast() = 0;
  virtual void PostRecord() = 0;
  virtual void SeekBufferRecord(TRecordBuffer buffer) = 0;
  virtual void StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void StoreBookmark(TRecordBuffer buffer, const void* bookmark) = 0;
  virtual void WriteFieldValue(TField& field, const void* source) = 0;
  virtual void WriteFieldValue(TField& field, const void* source, bool /*native*/) {
    WriteFieldValue(field, source);
  }
  virtual TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) = 0;
  virtual void DeactivateTable() = 0;
  // Shows the pending exception (the application's error display).
  virtual void ReportError(const std::exception& error);
  virtual void LoadFieldDefs(TFieldDefs& defs) = 0;
  virtual void ActivateTable() = 0;
  virtual bool HasOpenCursor() = 0;
  virtual int CompareBookmarkValues(const void* a, const void* b) = 0;
  virtual std::unique_ptr<platform::Stream> OpenBlobStream(TField& field, TBlobStreamMode mode);
  virtual bool ReadFieldValue(const TField& field, void* dest) = 0;
  virtual bool ReadFieldValue(const TField& field, void* dest, bool /*native*/) {
    return ReadFieldValue(field, dest);
  }
  virtual bool LocateRecord(const std::string& /*key_fields*/,
                            const std::vector<TVariant>& /*key_values*/,
                            TLocateOptions /*options*/, bool /*sync_cursor*/) {
    return false;
  }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TFieldDefs;
  friend class TField;
  friend class TFieldDataLink;

  // The ring's cursor when it stands on no buffer of the ring.
  static constexpr int kCursorMoved = RecordRing::kCursorMoved;
  static constexpr int kCursorLost = RecordRing::kCursorLost;

  void SetState(TDataSetState state);
  // "Dataset not in edit or insert mode" / "Field '%s' cannot be modified".
  void CheckFieldWritable(const TField& field);
  int LinkBufferCount() const;
  void UpdateBufferCount();  // resizes the ring of an open data set
  void ResizeRing(int count);
  void FreeBuffers();
  void ClearBuffers();  // the ring holds no record
  void SetCurrentRecord(int index);
  TGetResult Fetch(TRecordBuffer buffer, TGetMode mode, bool check);
  // Fetch the record after the ring's last (before its first) into the
  // free buffer and take it into the ring; `shift` gets the move of the
  // ring's records (-1 / +1) when one had to leave the ring.
  bool GetNextRecord(int* shift);
  bool GetPriorRecord(int* shift);
  void GetNextRecords();
  int GetPriorRecords(int limit);  // the shift
  void InitInsertedBuffer(TRecordBuffer buffer);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DropInsertedBuffer();
  void CloseAfterFailedOpen();
  void RunWithErrorEvent(const std::function<void()>& op, const TDataSetErrorEvent& handler);

  // Implementation state of the ring, states and links (see the source).
  TDataSetState state_ = dsInactive;
  RecordRing ring_;  // sized while open
  TRecordBuffer calc_buffer_ = nullptr;
  int32_t calc_fields_size_ = 0;
  int32_t bookmark_size_ = 0;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool default_fields_ = false;
  bool has_calc_fields_ = false;
  bool filtered_ = false;
  std::string filter_text_;
  TFilterOptions filter_options_;
  int disable_count_ = 0;
  TDataEvent disabled_event_ = deDataSetChange;  // strongest event while disabled
  bool disabled_event_pending_ = false;
  TDataSetState notified_state_ = dsInactive;  // the state the sources last heard of
  TFieldDefs field_defs_{this};
  TFields fields_;
  std::vector<TDataSource*> data_sources_;  // not owned
  bool destroying_ = false;
};

#endif  // RECORDSET_DATASET_H_
