// The order of the table component's records: physical order through the
// table file's cursor, an index order chosen by IndexName or
// IndexFieldNames, searches for a key of that order, key ranges and a
// master's range for a detail table, and the tags made and removed through
// the component.
//
// An index order walks the selected tag of one index file (TIndexCursor):
// whatever selects another tag of that file (key maintenance, describing
// tags) selects this one again before it returns, and making or removing a
// tag applies the order anew.
#include "dataset/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "dataset/master_link.h"
#include "dbf/common.h"
#include "dbf/dbf_cursor.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/messages.h"
#include "expr/dbf_parser.h"
#include "platform/codepage.h"
#include "platform/locale_format.h"
#include "recordset/data_source.h"

namespace {

// An expression's result as a variant (a text as it stands).
TVariant ValueOf(const char* value, TValueKind kind) {
  switch (kind) {
    case vkInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return int64_t{v};
    }
    case vkLargeInt: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case vkFloat:
    case vkDateTime: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case vkBoolean:
      return value[0] != 0;
    default:
      return std::string(value);
  }
}

// Index definitions hold their names in upper case.
std::string UpperName(const std::string& name) {
  std::string upper = name;
  platform::AnsiUpperBuff(upper.data(), static_cast<int>(upper.size()));
  return upper;
}

}  // namespace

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

TIndexFile* TDbfTable::IndexFileOf(TableIndex* index) { return dynamic_cast<TIndexFile*>(index); }

// ---- Index order ------------------------------------------------------------------

int32_t TDbfTable::ActiveRecNo() {
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr || ReadBookmarkFlag(active) != bfCurrent) return 1;
  int32_t rec_no = 0;
  std::memcpy(&rec_no, active + kBookmarkOffset, sizeof rec_no);
  return rec_no > 0 ? rec_no : 1;
}

void TDbfTable::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (!dbf_file_ || !dbf_file_->Active()) return;
  CheckBrowseMode();
  ApplyIndexName(ActiveRecNo());
}

void TDbfTable::ApplyIndexName(int32_t rec_no) {
  const std::string trimmed = Trim(index_name_);
  const std::string name = ResolveIndexName(trimmed);
  TIndexFile* index = name.empty() ? nullptr : IndexFileOf(dbf_file_->GetIndexByName(name));
  // A name the file lists no more (a tag removed) names no order.
  if (index != nullptr && index->IsMdx() && index->FindTag(name) < 0) index = nullptr;
  // A key range belongs to the order it was set in; a detail's master sets
  // its range again below.
  if (current_index_file_ != nullptr) current_index_file_->CancelRange();
  cursor_.reset();
  current_index_file_ = index;
  if (index != nullptr) {
    cursor_ = index->MakeCursor();
    index->SelectTagByName(name);
    ApplyMasterRange();
  } else {
    cursor_ = std::make_unique<TDbfCursor>(dbf_file_.get());
    index_name_.clear();
  }
  cursor_->SetPhysicalRecNo(rec_no);
  if (State() == dsBrowse) {
    CursorPosChanged();
    Resync({});
  }
  if (!trimmed.empty() && index == nullptr) throw EDbfError(MsgIndexNotExist, name);
}

void TDbfTable::RefreshIndexDefs() { FieldDefs().Update(); }

// ---- Searching a key -----------------------------------------------------------------

IndexKeyBuffer TDbfTable::IndexKeyOf(const TVariant& value) {
  IndexKeyBuffer key{};
  TIndexFile* index = current_index_file_;
  if (index == nullptr) return key;
  const bool character = IndexKeyType(*index) == 'C';
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && character) {
    // Texts come in the system's ANSI code page, as field values do.
    std::string converted(text->size() + 1, '\0');
    ConvertText(text->c_str(), converted.data(), /*to_table=*/true);
    converted.resize(std::strlen(converted.c_str()));
    VariantToIndexKey(*index, converted, key.data());
  } else {
    VariantToIndexKey(*index, value, key.data());
  }
  if (character) {
    IndexKeyBuffer collated{};
    index->TranslateKey(key.data(), collated.data());
    key = collated;
  }
  return key;
}

bool TDbfTable::SeekIndexKey(const uint8_t* key, TIndexSearchMode mode) {
  if (current_index_file_ == nullptr || !cursor_) return false;
  CheckBrowseMode();
  if (!current_index_file_->SearchKey(key, mode)) return false;
  CursorPosChanged();
  Resync({});
  if (IsEmpty()) return false;
  // The record shown may lie beyond the one found (deleted and hidden, or
  // filtered out): what counts is the key of the one shown.
  UpdateCursorPos();
  const int32_t c = current_index_file_->CompareKeyWithCurrent(key);
  switch (mode) {
    case smExact:
      return c == 0;
    case smNearest:
      return !Eof() && c <= 0;
    case smAfter:
      return !Eof() && c < 0;
  }
  return false;
}

bool TDbfTable::SeekIndexValue(const TVariant& value, bool partial) {
  if (current_index_file_ == nullptr || std::holds_alternative<std::monostate>(value)) return false;
  const IndexKeyBuffer key = IndexKeyOf(value);
  return SeekIndexKey(key.data(), partial ? smNearest : smExact);
}

// ---- Key ranges and master/detail ------------------------------------------------------

void TDbfTable::SetKeyRange(const uint8_t* low_key, const uint8_t* high_key) {
  if (current_index_file_ == nullptr) return;
  current_index_file_->SetRange(low_key, high_key);
  if (Active()) First();
}

void TDbfTable::CancelKeyRange() {
  if (current_index_file_ == nullptr) return;
  current_index_file_->CancelRange();
  if (Active()) Resync({});
}

void TDbfTable::MasterChanged() {
  CheckBrowseMode();
  ApplyMasterRange();
}

void TDbfTable::MasterDisabled() { CancelKeyRange(); }

void TDbfTable::ApplyMasterRange() {
  // Without an index order a detail shows every record.
  if (master_link_->Active() && master_link_->ExpressionValid() && current_index_file_ != nullptr) {
    SetMasterRange();
  }
}

void TDbfTable::SetMasterRange() {
  TDbfTable* master = master_link_->Master();
  if (master == nullptr || master->DbfFile() == nullptr) return;
  TDbfFile& master_file = *master->DbfFile();
  // A master without records stands for the blank record.
  std::vector<uint8_t> blank;
  const uint8_t* image = master->CurrentRecordImage();
  if (image == nullptr) {
    blank.resize(static_cast<size_t>(std::max(master_file.RecordSize(), 1)));
    master_file.InitRecord(blank.data());
    image = blank.data();
  }
  TDbfParser& parser = master_link_->MasterParser();
  const char* value = parser.Evaluate(image);
  const TValueKind kind = parser.ResultKind();

  TIndexFile& index = *current_index_file_;
  const int32_t length = std::clamp(index.GetKeyLength(), 0, index_format::kMaxKeyLength);
  IndexKeyBuffer key{};
  if (IndexKeyType(index) == 'C') {
    std::string text;
    if (kind == vkString) {
      // As a key is taken from a text result: a field in place as it stands
      // (in the master's code page), a computed text to its zero byte.
      const size_t taken = parser.IsCompound() || !parser.UseRawStrings()
                               ? strnlen(value, static_cast<size_t>(length))
                               : static_cast<size_t>(std::min(length, parser.ValueLength()));
      text.assign(value, taken);
      if (master_file.UseCodePage() != dbf_file_->UseCodePage() && !text.empty()) {
        std::string converted(text.size(), '\0');
        TranslateText(master_file.UseCodePage(), dbf_file_->UseCodePage(), text.data(),
                      converted.data(), static_cast<int>(text.size()));
        text = converted;
      }
    } else {
      text = VariantText(ValueOf(value, kind));
    }
    VariantToIndexKey(index, text, key.data());
    IndexKeyBuffer collated{};
    index.TranslateKey(key.data(), collated.data());
    key = collated;
  } else if (kind == vkString) {
    double number = 0;
    platform::TryStrToFloat(Trim(std::string(value, strnlen(value, static_cast<size_t>(
                                                                parser.ValueLength())))),
                            &number);
    VariantToIndexKey(index, number, key.data());
  } else {
    std::memcpy(key.data(), index.ConvertToIndexKey(value, kind), static_cast<size_t>(length));
  }
  SetKeyRange(key.data(), key.data());
}

// ---- Tags --------------------------------------------------------------------------------

void TDbfTable::AddIndex(const std::string& name, const std::string& expression,
                         TIndexOptions options) {
  CheckActive();
  CheckBrowseMode();
  dbf_file_->CheckExclusiveAccess();
  const int32_t rec_no = ActiveRecNo();
  const std::string resolved = ResolveIndexName(Trim(name));
  dbf_file_->OpenIndex(resolved, expression, options, /*create=*/true);
  // The table file cleans up after a failed tag and keeps the reason.
  if (!dbf_file_->IndexError().empty()) {
    const std::string reason = dbf_file_->IndexError();
    ApplyIndexName(rec_no);
    throw EDbfError(reason);
  }
  // A replaced tag is described anew.
  for (int i = indexes_->Count() - 1; i >= 0; --i) {
    const TDbfIndexDef& def = indexes_->Items(i);
    if (def.FromIndexFile() && def.IndexFile() == UpperName(Trim(name))) {
      indexes_->Delete(i);
    }
  }
  DescribeProductionIndex();
  // Making the tag selected it: the order follows its own tag again.
  ApplyIndexName(rec_no);
}

void TDbfTable::DeleteIndex(const std::string& name) {
  CheckActive();
  CheckBrowseMode();
  dbf_file_->CheckExclusiveAccess();
  const int32_t rec_no = ActiveRecNo();
  const std::string resolved = ResolveIndexName(Trim(name));
  TIndexFile* index = IndexFileOf(dbf_file_->GetIndexByName(resolved));
  if (index == nullptr) throw EDbfError(MsgIndexNotExist, resolved);
  index->DeleteTag(resolved);
  for (int i = indexes_->Count() - 1; i >= 0; --i) {
    const TDbfIndexDef& def = indexes_->Items(i);
    if (def.FromIndexFile() && def.IndexFile() == UpperName(Trim(name))) {
      indexes_->Delete(i);
    }
  }
  // The order that followed the tag is physical order now.
  if (UpperName(ResolveIndexName(Trim(index_name_))) == UpperName(resolved)) index_name_.clear();
  ApplyIndexName(rec_no);
}
