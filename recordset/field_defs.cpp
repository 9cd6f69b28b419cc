#include "recordset/field_defs.h"

#include "recordset/dataset.h"

namespace {

bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (EqualsIgnoreAsciiCase(items_[i]->Name(), name)) return static_cast<int>(i);
  }
  return -1;
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType data_type, int32_t size,
                           bool required) {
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
