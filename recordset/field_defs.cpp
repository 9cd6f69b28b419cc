/*
 * Keeps a data set's field definitions as owned objects whose references stay valid while the list
 * grows. Names are matched with SameFieldName. Add and Clear tell the owning data set that its
 * definitions changed, except while Update is running LoadFieldDefs. Update loads at most once,
 * until a load succeeds.
 */
#include "recordset/field_defs.h"

#include "platform/exception.h"
#include "recordset/dataset.h"
#include "recordset/names.h"

TFieldDef& TFieldDefs::Items(int index) {
  platform::CheckIndex(index, Count(), "field definition");
  return *items_[static_cast<size_t>(index)];
}

const TFieldDef& TFieldDefs::Items(int index) const {
  platform::CheckIndex(index, Count(), "field definition");
  return *items_[static_cast<size_t>(index)];
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

// Returns -1 when no name matches; with duplicate names the first one wins.
int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameFieldName(items_[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType data_type, int32_t size,
                           bool required) {
  // The new definition's number is its 1-based position.
  items_.push_back(std::make_unique<TFieldDef>(name, data_type, size, required, Count() + 1));
  if (!updating_ && data_set_ != nullptr) data_set_->MarkDefsChanged();
  return *items_.back();
}

void TFieldDefs::Clear() {
  const bool had_items = !items_.empty();
  items_.clear();
  if (had_items && !updating_ && data_set_ != nullptr) data_set_->MarkDefsChanged();
}

void TFieldDefs::Update() {
  if (updated_ || data_set_ == nullptr) return;
  updating_ = true;
  try {
    data_set_->LoadFieldDefs();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
  updated_ = true;
}
