// TDbfMasterLink: how a detail table follows the current record of a master
// table. The link watches the master's data source; MasterFields, an
// expression over the master's fields, gives the key the detail's index
// order is restricted to. The master must be a TDbfTable: the expression is
// evaluated on its table file and active record.
#ifndef DATASET_MASTER_LINK_H_
#define DATASET_MASTER_LINK_H_

#include <functional>
#include <memory>
#include <string>

#include "recordset/data_source.h"

class TDbfParser;
class TDbfTable;

class TDbfMasterLink : public TDataLink {
 public:
  // `detail` owns the link and outlives it.
  explicit TDbfMasterLink(TDbfTable* detail);
  ~TDbfMasterLink() override;

  TDbfTable* Detail() const { return detail_; }
  const std::string& FieldsExpression() const { return fields_expression_; }
  // Stores a different text and re-runs the active-changed notice.
  void SetFieldsExpression(const std::string& expression);
  // The parser holds the compiled FieldsExpression.
  bool ExpressionValid() const { return expression_valid_; }
  TDbfParser& MasterParser() const { return *master_parser_; }
  // The master table, when the data source's data set is a TDbfTable.
  TDbfTable* Master() const;

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDbfTable* detail_;  // not owned
  std::unique_ptr<TDbfParser> master_parser_;
  std::string fields_expression_;
  bool expression_valid_ = false;
};

#endif  // DATASET_MASTER_LINK_H_
