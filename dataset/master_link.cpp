/*
 * Links a detail table to a master data set. Whenever activity or layout changes, the link parses
 * its fields expression against the master's table. Master changes reach the detail through the
 * OnMasterChange and OnMasterDisable callbacks, and only while the detail is active.
 */
#include "dataset/master_link.h"

#include "dataset/dbf_table.h"
#include "expr/dbf_parser.h"

TDbfMasterLink::TDbfMasterLink(TDbfTable* detail)
    : detail_(detail), master_parser_(std::make_unique<TDbfParser>(nullptr)) {}

TDbfMasterLink::~TDbfMasterLink() = default;

TDbfTable* TDbfMasterLink::Master() const { return dynamic_cast<TDbfTable*>(DataSet()); }

void TDbfMasterLink::SetFieldsExpression(const std::string& expression) {
  if (expression == fields_expression_) return;
  fields_expression_ = expression;
  ActiveChanged();
}

void TDbfMasterLink::ActiveChanged() {
  TDbfTable* master = Master();
  if (Active() && !fields_expression_.empty() && master != nullptr &&
      master->DbfFile() != nullptr) {
    // Cleared first, so a Parse that throws leaves the expression marked invalid.
    expression_valid_ = false;
    master_parser_->SetTable(master->DbfFile());
    master_parser_->Parse(fields_expression_);
    expression_valid_ = true;
  } else {
    master_parser_->Reset();
    expression_valid_ = false;
  }
  if (!detail_->Active()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TDbfMasterLink::CheckBrowseMode() {
  if (detail_->Active()) detail_->CheckBrowseMode();
}

void TDbfMasterLink::LayoutChanged() { ActiveChanged(); }

void TDbfMasterLink::RecordChanged(TField* /*field*/) {
  // Changes made while the master's data source is in key-setting state are not forwarded.
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (detail_->Active() && OnMasterChange) OnMasterChange();
}
