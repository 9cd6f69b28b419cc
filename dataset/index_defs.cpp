/*
 * Index definitions and their owning collection: the setters trim spaces and upper-case in the
 * ANSI code page, and the collection owns its items through unique pointers. FillIndexDef reads
 * one tag of an index file into a definition. It has to select that tag to read its header, so it
 * restores the previously selected tag afterwards when there was one.
 */
#include "dataset/index_defs.h"

#include <cstring>

#include "index/index_file.h"
#include "index/index_format.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace {

// Only spaces are trimmed, not tabs; an empty or all-space text yields an empty string.
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string TrimUpper(const std::string& text) {
  std::string result = Trim(text);
  platform::AnsiUpperBuff(result.data(), static_cast<int>(result.size()));
  return result;
}

}  // namespace

void TDbfIndexDef::SetIndexFile(const std::string& value) { index_file_ = TrimUpper(value); }

void TDbfIndexDef::SetSortField(const std::string& value) { sort_field_ = TrimUpper(value); }

void TDbfIndexDef::Assign(const TDbfIndexDef& source) {
  index_file_ = source.index_file_;
  sort_field_ = source.sort_field_;
  options_ = source.options_;
}

TDbfIndexDefs::~TDbfIndexDefs() { Clear(); }

TDbfIndexDef& TDbfIndexDefs::Add() {
  items_.push_back(std::make_unique<TDbfIndexDef>());
  return *items_.back();
}

TDbfIndexDef& TDbfIndexDefs::Items(int index) const {
  platform::CheckIndex(index, Count(), "index definition");
  return *items_[static_cast<size_t>(index)];
}

void TDbfIndexDefs::Delete(int index) {
  // Items throws for an index out of range, so erase is never given a bad iterator.
  Items(index);  // range check
  items_.erase(items_.begin() + index);
}

void TDbfIndexDefs::Clear() {
  while (!items_.empty()) items_.pop_back();
}

void TDbfIndexDefs::Assign(const TDbfIndexDefs& source) {
  // Without this check, self-assignment would clear the source before copying from it.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) Add().Assign(*item);
}

TDbfIndexDef* TDbfIndexDefs::FindByIndexFile(const std::string& name) const {
  for (const auto& item : items_) {
    // Names are compared as stored, so a caller's name must already be trimmed and upper-cased to
    // match.
    if (item->IndexFile() == name) return item.get();
  }
  return nullptr;
}

TDbfIndexDef* TDbfIndexDefs::FindBySortField(const std::string& expression) const {
  const std::string wanted = TrimUpper(expression);
  // An empty wanted text would otherwise match every item whose expression is blank.
  if (wanted.empty()) return nullptr;
  for (const auto& item : items_) {
    if (TrimUpper(item->SortField()) == wanted) return item.get();
  }
  return nullptr;
}

void FillIndexDef(TIndexFile& index, const std::string& tag_name, TDbfIndexDef& def) {
  namespace fmt = index_format;
  const std::string selected = index.SelectedTagName();
  index.SelectTagByName(tag_name);
  def.SetIndexFile(tag_name);
  // The expression as the tag header holds it (up to 220 characters, ended
  // by a zero byte when shorter).
  if (const uint8_t* header = index.CurrentTagHeader()) {
    const char* text = reinterpret_cast<const char*>(header + fmt::kTagExpressionOffset);
    // strnlen stops at the capacity, so a full-length expression with no zero byte is cut there.
    def.SetSortField(std::string(text, strnlen(text, fmt::kTagExpressionCapacity)));
  }
  TIndexOptions options{ixExpression};
  if (index.Descending()) options.Include(ixDescending);
  // Distinct mode gives ixPrimary without ixUnique; keep mode gives ixUnique.
  if (index.UniqueMode() == fmt::kUniqueDistinct) {
    options.Include(ixPrimary);
  } else if (index.UniqueMode() == fmt::kUniqueKeep) {
    options.Include(ixUnique);
  }
  def.SetOptions(options);
  def.SetFromIndexFile(true);
  // An empty previous selection leaves the described tag selected.
  if (!selected.empty()) index.SelectTagByName(selected);
}
