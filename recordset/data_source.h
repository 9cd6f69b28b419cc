// Data sources and data links: how controls (grid, memo editor, navigator)
// and detail data sets follow a data set. A data set tells every link of
// every data source attached to it what happened (a TDataEvent); a link
// turns that into the calls below. A link also asks the data set for a
// window of records: its BufferCount (the grid's visible rows) sizes the
// data set's ring of record buffers, and ActiveRecord moves within it.
#ifndef RECORDSET_DATA_SOURCE_H_
#define RECORDSET_DATA_SOURCE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recordset/dataset_types.h"

class TDataSet;
class TDataSource;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;
  virtual ~TDataLink();  // detaches from its data source

  TDataSource* DataSource() const { return data_source_; }
  // Attaches to `source` (null detaches); the link becomes active when the
  // source's data set is open.
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;  // the source's data set, or null
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only);

  // Records this link shows at once; the data set keeps at least as many
  // buffers as the largest BufferCount of its links. At least 1.
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int count);
  // Index, within this link's window, of the data set's active record.
  int ActiveRecord() const;
  // Makes row `index` of the window the data set's active buffer for a
  // moment, to read its fields (drawing a grid row); no event is raised and
  // the cursor does not move. Put the old value back afterwards. To move
  // the current record use the data set's MoveBy. Ignored for a row that
  // holds no record. REQUIRES: Active()
  void SetActiveRecord(int index);
  int RecordCount() const;  // records in this link's window (<= BufferCount)
  bool Eof() const;
  bool Bof() const;

  // Puts the data set into edit state (if the source allows AutoEdit and
  // the link is not read-only); whether it is now editing.
  bool Edit();
  // Asks this link to store its pending change into the field(s) (the data
  // set's UpdateRecord calls UpdateData on every link).
  void UpdateRecord();

 protected:
  // Notifications, in the order a data set may send them.
  virtual void ActiveChanged() {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The active record moved; the window scrolled by `distance` records
  // (positive: towards the end; 0: only the active row changed).
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TField* /*field*/) {}

 private:
  friend class TDataSource;
  friend class TDataSet;
  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();  // recomputes Active/Editing and notifies changes
  // Moves the window by `shift` buffers (the ring's records moved by that
  // much), then as little as needed to show the active record; with
  // `clamp_to_records` also so that it does not reach past the last record
  // when it could show more.
  void AdjustWindow(int shift, bool clamp_to_records);

  TDataSource* data_source_ = nullptr;  // not owned
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;  // within UpdateRecord
  int buffer_count_ = 1;
  int first_record_ = 0;  // data set's buffer index shown as this link's row 0
};

// A link to one field of the data set, by name (memo editors, edits).
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }  // null when unbound or closed
  bool Modified() const { return modified_; }
  // The control changed its text: puts the data set into edit state (see
  // Edit) and marks the link modified; false if editing is not possible.
  // What Edit raises (a record locked by another program) propagates.
  bool MarkModified();
  // Drops a pending change and re-reads the field (OnDataChange).
  void Reset();
  // Whether the field can be edited through this link now.
  bool CanModify() const;

  // The field's value changed (move, edit, post, cancel) or the link was
  // (un)bound.
  std::function<void()> OnDataChange;
  // Store the control's text into the field now (before a post).
  std::function<void()> OnUpdateData;
  std::function<void()> OnEditingChange;
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;
  void UpdateData() override;
  void FocusControl(TField* field) override;

 private:
  void UpdateField();
  std::string field_name_;
  TField* field_ = nullptr;  // not owned
  bool modified_ = false;
};

class TDataSource {
 public:
  TDataSource() = default;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  ~TDataSource();  // detaches its links and leaves its data set

  TDataSet* DataSet() const { return data_set_; }
  // Follows `data_set` (null: none). A data set whose master chain leads
  // back to this source raises "Circular datalinks are not allowed".
  void SetDataSet(TDataSet* data_set);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Whether a link may put the data set into edit state by itself (typing
  // into a bound control). Default true.
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool auto_edit) { auto_edit_ = auto_edit; }
  // The data set's state, or dsInactive without an enabled, open one.
  TDataSetState State() const;
  // Puts the data set into edit state when AutoEdit allows and it is
  // browsing.
  void Edit();
  // Whether `data_set` is this source's data set or reaches it through
  // master sources.
  bool IsLinkedTo(TDataSet* data_set) const;

  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

  const std::vector<TDataLink*>& DataLinks() const { return data_links_; }

 private:
  friend class TDataLink;
  friend class TDataSet;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, TField* field, int info);  // from the data set

  TDataSet* data_set_ = nullptr;  // not owned
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> data_links_;  // not owned; links detach themselves
};

#endif  // RECORDSET_DATA_SOURCE_H_
