// Data sources and links. A link's window over the data set's ring of
// record buffers starts at buffer `first_record_` and spans BufferCount
// buffers; it follows the ring as records scroll through it so that the
// active record always lies inside the window.
#include "recordset/data_source.h"

#include <algorithm>

#include "recordset/dataset.h"
#include "recordset/messages.h"

// ---- TDataLink ---------------------------------------------------------------

TDataLink::~TDataLink() {
  if (data_source_ == nullptr) return;
  // The source is kept in a local because DataSet() reads data_source_, which is cleared first so
  // that the link is already detached while the source drops it from its list.
  TDataSource* source = data_source_;
  data_source_ = nullptr;
  active_ = false;
  source->RemoveDataLink(this);
  try {
    // With this link gone, its BufferCount no longer counts towards the data set's ring, which may
    // now shrink.
    if (source->DataSet() != nullptr) source->DataSet()->UpdateBufferCount();
  } catch (...) {
    // Shrinking the ring reads nothing; a failure here has nowhere to go.
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == data_source_) return;
  // The old source is left, and its data set resized, before the new one is joined, so each data
  // set sees only its own links' buffer counts.
  if (data_source_ != nullptr) {
    TDataSource* old = data_source_;
    old->RemoveDataLink(this);
    data_source_ = nullptr;
    if (old->DataSet() != nullptr) old->DataSet()->UpdateBufferCount();
  }
  if (source != nullptr) {
    source->AddDataLink(this);
    data_source_ = source;
    if (source->DataSet() != nullptr) source->DataSet()->UpdateBufferCount();
  }
  // Recomputes Active and Editing against the new source and sends ActiveChanged or EditingChanged
  // where they changed.
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return data_source_ != nullptr ? data_source_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool read_only) {
  if (read_only_ == read_only) return;
  read_only_ = read_only;
  UpdateState();
}

void TDataLink::SetBufferCount(int count) {
  count = std::max(count, 1);
  if (count == buffer_count_) return;
  buffer_count_ = count;
  // An inactive link has no open data set to resize; its window is fitted when UpdateState
  // activates it.
  if (active_) {
    TDataSet* data_set = DataSet();
    data_set->UpdateBufferCount();
    // The window may have to move to keep the active record in view.
    AdjustWindow(0, true);
  }
}

int TDataLink::ActiveRecord() const {
  if (!active_) return 0;
  // The ring index of the active buffer less the window's start: active buffer 7 with
  // first_record_ 5 gives row 2.
  return DataSet()->ring_.Active() - first_record_;
}

void TDataLink::SetActiveRecord(int index) {
  TDataSet* data_set = DataSet();
  if (!active_ || data_set == nullptr) return;
  // Only for reading another row of the window (drawing a grid): no events,
  // the cursor does not move.
  const int target = first_record_ + index;
  // The target must be a ring index below Count(); on an empty ring only index 0 passes.
  if (target < 0 || target >= std::max(data_set->ring_.Count(), 1)) return;
  data_set->ring_.SetActive(target);
}

int TDataLink::RecordCount() const {
  if (!active_) return 0;
  // Count 12, first_record_ 5 and buffer_count_ 10 give 7 rows; a window past the last record
  // gives 0.
  return std::clamp(DataSet()->ring_.Count() - first_record_, 0, buffer_count_);
}

bool TDataLink::Eof() const { return active_ && DataSet()->Eof(); }
bool TDataLink::Bof() const { return active_ && DataSet()->Bof(); }

bool TDataLink::Edit() {
  if (!read_only_ && data_source_ != nullptr) data_source_->Edit();
  // Returns editing_ as UpdateState last set it, so this is true only once a state notice has
  // reached the link.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While updating_ is set, field and record notices caused by this link's own UpdateData do not
  // call RecordChanged; the flag is also cleared when UpdateData throws.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::AdjustWindow(int shift, bool clamp_to_records) {
  TDataSet* data_set = DataSet();
  int first = first_record_ + shift;
  if (clamp_to_records) {
    // With Count 12 and buffer_count_ 10 the start is held at 2 or less, so a full window shows
    // the last ten records rather than empty rows.
    first = std::min(first, std::max(0, data_set->ring_.Count() - buffer_count_));
  }
  first = std::max(first, 0);
  const int active = data_set->ring_.Active();
  // The window moves just enough to hold the active buffer: with buffer_count_ 10, first 0 and
  // active 14, the start becomes 5.
  if (active < first) {
    first = active;
  } else if (active > first + buffer_count_ - 1) {
    first = active - buffer_count_ + 1;
  }
  first_record_ = first;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // An inactive link passes on only state notices.
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      const int old_first = first_record_;
      // In dsSetKey the window stays where it is. A scroll shifts it without the clamp, so it
      // follows the records rather than the end of the ring.
      if (DataSource()->State() != dsSetKey) AdjustWindow(info, event != deDataSetScroll);
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        // The records moved by `info` buffers in the ring; what the window
        // scrolled by is the change of the first shown record.
        DataSetScrolled(first_record_ - (old_first + info));
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(field);
      break;
    case deUpdateState:
      break;
  }
}

void TDataLink::UpdateState() {
  TDataSet* data_set = DataSet();
  // A link is active only with a source that is enabled and whose data set exists and is open.
  const bool active = data_source_ != nullptr && data_source_->Enabled() && data_set != nullptr &&
                      data_set->Active();
  if (active != active_) {
    active_ = active;
    if (active) {
      // The window is reset and fitted to the active record before ActiveChanged, so the notice
      // sees a valid window.
      first_record_ = 0;
      AdjustWindow(0, true);
    }
    ActiveChanged();
  }
  const TDataSetState state = active ? data_set->State() : dsInactive;
  // Setting a key counts as editing, as do dsEdit and dsInsert.
  const bool editing = active && (state == dsEdit || state == dsInsert || state == dsSetKey);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

// ---- TFieldDataLink ---------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (name == field_name_) return;
  field_name_ = name;
  UpdateField();
}

bool TFieldDataLink::MarkModified() {
  // CanModify is checked before Edit, so a read-only link or field never puts the data set into
  // edit state; what Edit throws passes through.
  if (!CanModify() || !Edit()) return false;
  modified_ = true;
  return true;
}

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(TField* field) {
  // A null field stands for the whole record, which includes this link's field.
  if (field == nullptr || field == field_) {
    modified_ = false;
    if (OnDataChange) OnDataChange();
  }
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  if (field_ != nullptr && OnUpdateData) OnUpdateData();
  // The mark is cleared even when there is no field or handler, so the pending change is dropped.
  modified_ = false;
}

void TFieldDataLink::FocusControl(TField* /*field*/) {}

void TFieldDataLink::UpdateField() {
  TField* field = nullptr;
  // The field is looked up only while the link is active and has a name; otherwise the link is
  // unbound.
  if (Active() && !field_name_.empty()) field = DataSet()->FindField(field_name_);
  // The same field as before raises no OnDataChange and keeps a pending change.
  if (field == field_) return;
  field_ = field;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

// ---- TDataSource -----------------------------------------------------------

TDataSource::~TDataSource() {
  // The data set is left first so that its ring can shrink; each link is then cleared directly,
  // not through RemoveDataLink, since the list is emptied here.
  if (data_set_ != nullptr) {
    TDataSet* data_set = data_set_;
    auto& sources = data_set->data_sources_;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    data_set_ = nullptr;
    try {
      data_set->UpdateBufferCount();
    } catch (...) {
      // Shrinking the ring reads nothing.
    }
  }
  while (!data_links_.empty()) {
    TDataLink* link = data_links_.back();
    data_links_.pop_back();
    link->data_source_ = nullptr;
    try {
      // UpdateState now finds no source, so each link turns inactive and sends its notices.
      link->UpdateState();
    } catch (...) {
      // A control's notice has nowhere to report to during destruction.
    }
  }
}

void TDataSource::SetDataSet(TDataSet* data_set) {
  if (data_set == data_set_) return;
  // Refuses a data set whose master chain already leads back to this source, before any state is
  // touched.
  if (data_set != nullptr && data_set->IsLinkedTo(this)) {
    throw EDatabaseError(kMsgCircularDataLink);
  }
  if (data_set_ != nullptr) {
    TDataSet* old = data_set_;
    auto& sources = old->data_sources_;
    sources.erase(std::remove(sources.begin(), sources.end(), this), sources.end());
    data_set_ = nullptr;
    old->UpdateBufferCount();
  }
  if (data_set != nullptr) {
    data_set->data_sources_.push_back(this);
    data_set_ = data_set;
    data_set->UpdateBufferCount();
  }
  // Brings every link's Active and Editing up to date and raises OnStateChange if the source's
  // state changed.
  DataEvent(deUpdateState, nullptr, 0);
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  DataEvent(deUpdateState, nullptr, 0);
}

TDataSetState TDataSource::State() const {
  if (!enabled_ || data_set_ == nullptr) return dsInactive;
  return data_set_->Active() ? data_set_->State() : dsInactive;
}

void TDataSource::Edit() {
  // Only a browsing data set is put into edit state; one that is editing, inserting or closed is
  // left alone.
  if (auto_edit_ && State() == dsBrowse) data_set_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* data_set) const {
  if (data_set == nullptr) return false;
  TDataSet* current = data_set_;
  // A chain longer than this would already be circular.
  for (int steps = 0; current != nullptr && steps < 1000; ++steps) {
    if (current == data_set) return true;
    TDataSource* master = current->MasterDataSource();
    current = master != nullptr ? master->DataSet() : nullptr;
  }
  return false;
}

void TDataSource::AddDataLink(TDataLink* link) { data_links_.push_back(link); }

void TDataSource::RemoveDataLink(TDataLink* link) {
  data_links_.erase(std::remove(data_links_.begin(), data_links_.end(), link), data_links_.end());
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deUpdateState) {
    const TDataSetState state = State();
    // Every link is updated before OnStateChange runs, so its handler sees links that already
    // match the new state.
    for (size_t i = 0; i < data_links_.size(); ++i) data_links_[i]->UpdateState();
    if (state != state_) {
      state_ = state;
      if (OnStateChange) OnStateChange(*this);
    }
    return;
  }
  // A disabled source passes on only state notices.
  if (!enabled_) return;
  // By index: a notice may detach a link.
  for (size_t i = 0; i < data_links_.size(); ++i) data_links_[i]->DataEvent(event, field, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(*this, field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      // A scroll, a layout change or a change of the whole data set reports no single field.
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}
