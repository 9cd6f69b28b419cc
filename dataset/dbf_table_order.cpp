// The order of the table component's records: physical order through the
// table file's cursor, an index order chosen by IndexName or
// IndexFieldNames, and a master's range for a detail table.
#include "dataset/dbf_table.h"

#include "dataset/master_link.h"
#include "dbf/common.h"
#include "dbf/dbf_cursor.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/messages.h"
#include "recordset/data_source.h"

std::string TDbfTable::IndexFieldNames() const {
  const TDbfIndexDef* def = indexes_->FindByIndexFile(index_name_);
  return def != nullptr ? def->SortField() : std::string();
}

void TDbfTable::SetIndexFieldNames(const std::string& expression) {
  const TDbfIndexDef* def = indexes_->FindBySortField(expression);
  SetIndexName(def != nullptr ? def->IndexFile() : std::string());
}

TDataSource* TDbfTable::MasterSource() const { return master_link_->DataSource(); }

void TDbfTable::SetMasterSource(TDataSource* source) {
  if (source != nullptr && source->IsLinkedTo(this)) {
    throw EDatabaseError("Circular datalinks are not allowed");
  }
  master_link_->SetDataSource(source);
}

const std::string& TDbfTable::MasterFields() const { return master_link_->FieldsExpression(); }

void TDbfTable::SetMasterFields(const std::string& expression) {
  master_link_->SetFieldsExpression(expression);
}

std::string TDbfTable::ResolveIndexName(const std::string& name) const {
  if (!HasExtension(name)) return name;
  return ResolveFilePath(file_path_full_, name);
}

// ---- Index order ------------------------------------------------------------------

void TDbfTable::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (!dbf_file_ || !dbf_file_->Active()) return;
  int32_t rec_no = 1;
  if (cursor_) {
    UpdateCursorPos();
    rec_no = cursor_->GetPhysicalRecNo();
  }
  ApplyIndexName(rec_no);
}

void TDbfTable::ApplyIndexName(int32_t rec_no) {
  const std::string trimmed = Trim(index_name_);
  const std::string name = ResolveIndexName(trimmed);
  const bool found = !name.empty() && dbf_file_->GetIndexByName(name) != nullptr;
  cursor_.reset();
  // Every order is physical until index cursors exist; an index that is
  // found keeps its name for then.
  current_index_file_ = nullptr;
  cursor_ = std::make_unique<TDbfCursor>(dbf_file_.get());
  if (!found) index_name_.clear();
  cursor_->SetPhysicalRecNo(rec_no);
  if (State() == dsBrowse) Resync({});
  if (!trimmed.empty() && !found) throw EDbfError(MsgIndexNotExist, name);
}

void TDbfTable::RefreshIndexDefs() { FieldDefs().Update(); }

// ---- Master and detail ------------------------------------------------------------

void TDbfTable::MasterChanged() {
  CheckBrowseMode();
  // Restricting to the master's key needs an index order; in physical order
  // every record shows.
}

void TDbfTable::MasterDisabled() {}
