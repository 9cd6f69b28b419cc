// The table component's filters (a dBase expression, OnFilterRecord) and
// searching: FindFirst and friends, Locate.
#include "dataset/dbf_table.h"

#include <cstdio>
#include <cstring>
#include <variant>

#include "dbf/dbf_file.h"
#include "dbf/virtual_cursor.h"
#include "expr/dbf_parser.h"
#include "platform/codepage.h"

namespace {

// Equal only when the user's default locale, ignoring case, compares the two texts as equal. Both
// lengths are passed explicitly.
bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return platform::CompareLocaleText(platform::UserDefaultLocale(), platform::kCompareIgnoreCase,
                                     a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size())) == 0;
}

}  // namespace

// ---- Filters and searching -----------------------------------------------------------

void TDbfTable::CompileFilter(const std::string& text) {
  // An empty text leaves the parser as it is. PassesFilter skips the expression once Filter() is
  // empty.
  if (text.empty()) return;
  // The parser is made only once the table file is open, so a text given before that is not
  // compiled.
  if (!filter_parser_ && dbf_file_ && dbf_file_->Active()) {
    filter_parser_ = std::make_unique<TDbfParser>(dbf_file_.get());
    filter_parser_->SetUseRawStrings(false);
  }
  if (!filter_parser_) return;
  // The filter options are read on each compile, so changing FilterOptions affects only texts
  // compiled afterwards.
  filter_parser_->SetAllowPartialMatch(!FilterOptions().Contains(foNoPartialCompare));
  filter_parser_->SetIgnoreCase(FilterOptions().Contains(foCaseInsensitive));
  filter_parser_->Parse(text);
}

// accept carries the caller's verdict. The expression overrides it only when a filter text is set
// and the parser holds a compiled expression, and a nonzero first result byte means the record
// passes. OnFilterRecord runs only for records still accepted.
bool TDbfTable::PassesFilter(bool accept) {
  if (!Filter().empty() && filter_parser_ && !filter_parser_->ExpressionText().empty()) {
    accept = filter_parser_->Evaluate(filter_record_)[0] != 0;
  }
  if (accept && OnFilterRecord) accept = RunFilterRecordEvent();
  return accept;
}

void TDbfTable::ApplyFilterText(const std::string& text) {
  // The same text as the filter in force is not compiled again.
  if (text == Filter()) return;
  const std::string previous = Filter();
  try {
    CompileFilter(text);
  } catch (...) {
    // The filter in force stays the previous one.
    if (filter_parser_) {
      try {
        if (previous.empty()) {
          filter_parser_->Reset();
        } else {
          filter_parser_->Parse(previous);
        }
      } catch (...) {
        // With the parser dropped, no expression applies until a later compile makes a new one.
        // The original exception is still rethrown below.
        filter_parser_.reset();
      }
    }
    throw;
  }
}

void TDbfTable::ApplyFiltered(bool /*filtered*/) {
  // Without a cursor (table closed) there is no position to re-read.
  if (!cursor_) return;
  // The framework re-reads its buffers next, from the active record.
  UpdateCursorPos();
  CursorPosChanged();
}

bool TDbfTable::FindFilteredRecord(bool restart, bool go_forward) {
  if (!cursor_) return false;
  CheckBrowseMode();
  DoBeforeScroll();
  // The starting record number is kept so a failed search can put the cursor back on it.
  const int32_t start = ReadRecNo();
  // Searching on from where the user is, not from where filling the ring
  // left the cursor.
  if (!restart) UpdateCursorPos();
  // The flag is raised only around the fetch and lowered on both the normal and the exception
  // path.
  find_filtering_ = true;
  bool found = false;
  try {
    if (go_forward) {
      if (restart) cursor_->First();
      found = FetchRecord(temp_buffer_, gmNext, true) == grOK;
    } else {
      if (restart) cursor_->Last();
      found = FetchRecord(temp_buffer_, gmPrior, true) == grOK;
    }
  } catch (...) {
    find_filtering_ = false;
    throw;
  }
  find_filtering_ = false;
  // Nothing found: the cursor returns to the record the user was on before Resync re-reads the
  // buffers.
  if (!found) cursor_->SetSequentialRecNo(start);
  CursorPosChanged();
  Resync({});
  return found;
}

bool TDbfTable::LocateRecord(const std::string& key_fields,
                             const std::vector<TVariant>& key_values, TLocateOptions options,
                             bool /*sync_cursor*/) {
  // Controls stay disabled during the scan and are enabled again on both paths. A failed search
  // returns to the bookmark taken first, and DoAfterScroll runs only on success.
  DoBeforeScroll();
  DisableControls();
  bool found = false;
  try {
    const TBookmark start = GetBookmark();
    found = FindMatchingRecord(key_fields, key_values, options);
    if (found) {
      DoAfterScroll();
    } else {
      GotoBookmark(start);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

bool TDbfTable::FindMatchingRecord(const std::string& key_fields,
                                   const std::vector<TVariant>& key_values,
                                   TLocateOptions options) {
  CheckBrowseMode();
  // An index order whose key is the one field searched finds the record by
  // its key. Its keys compare case and all: a search without regard to
  // case reads the records instead.
  if (current_index_file_ != nullptr && key_values.size() == 1 &&
      !options.Contains(loCaseInsensitive) && current_index_file_->GetExpression() == key_fields) {
    // Index expression and key_fields must match as exact strings, with one value and a
    // case-sensitive search.
    const bool partial = options.Contains(loPartialKey);
    bool found = SeekIndexValue(key_values[0], partial);
    if (found && partial) {
      // The nearest key must begin with the text.
      std::string text = VariantText(key_values[0]);
      // One extra byte holds the terminator; the buffer is then cut at its first zero byte. With
      // key length 10, "SMI" converts to 3 bytes and matches a key starting "SMI"; a text longer
      // than the key never matches.
      std::string converted(text.size() + 1, '\0');
      ConvertText(text.c_str(), converted.data(), /*to_table=*/true);
      converted.resize(std::strlen(converted.c_str()));
      const uint8_t* key = current_index_file_->KeyOfRecord(CurrentRecordImage());
      found = converted.size() <= static_cast<size_t>(current_index_file_->GetKeyLength()) &&
              std::memcmp(key, converted.data(), converted.size()) == 0;
    }
    return found;
  }
  CursorPosChanged();
  std::vector<TField*> fields;
  size_t start = 0;
  for (;;) {
    // Names split at ';' and are trimmed: "NAME; CITY" gives NAME and CITY.
    const size_t end = key_fields.find(';', start);
    const std::string name = Trim(key_fields.substr(start, end - start));
    fields.push_back(&FieldByName(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A value count that differs from the field count fails before the cursor moves.
  if (key_values.size() != fields.size()) return false;
  bool found = false;
  // The scan starts at First, so the first match in the current order and filter wins. When
  // nothing matches, the table ends at Eof.
  First();
  while (!Eof() && !found) {
    found = true;
    for (size_t i = 0; i < fields.size() && found; ++i) {
      found = MatchFieldValue(*fields[i], key_values[i], i + 1 == fields.size(), options);
    }
    if (!found) Next();
  }
  return found;
}

bool TDbfTable::MatchFieldValue(TField& field, const TVariant& value, bool last_key,
                                TLocateOptions options) {
  // A partial key applies only to the last field of the list.
  const bool partial = options.Contains(loPartialKey) && last_key;
  if (field.DataType() == ftString) {
    const std::string wanted = VariantText(value);
    const std::string text = field.AsString();
    const bool ignore_case = options.Contains(loCaseInsensitive);
    const bool same = ignore_case ? SameTextIgnoringCase(text, wanted) : text == wanted;
    // Equality decides unless partial and the field text is longer. With partial on, wanted "SM"
    // against "SMITH" compares head "SM" and matches; an empty wanted matches any text.
    if (same || !partial || text.size() <= wanted.size()) return same;
    if (wanted.empty()) return true;
    const std::string head = text.substr(0, wanted.size());
    return ignore_case ? SameTextIgnoringCase(head, wanted) : head == wanted;
  }
  // Non-text fields: an empty variant matches only a null field. Integers and doubles compare
  // through AsFloat as doubles. A text value compares with AsString exactly, null field or not.
  struct Visitor {
    TField& field;
    bool operator()(std::monostate) const { return field.IsNull(); }
    bool operator()(bool b) const { return !field.IsNull() && field.AsBoolean() == b; }
    bool operator()(int64_t i) const {
      return !field.IsNull() && field.AsFloat() == static_cast<double>(i);
    }
    bool operator()(double d) const { return !field.IsNull() && field.AsFloat() == d; }
    bool operator()(const std::string& s) const { return field.AsString() == s; }
  };
  return std::visit(Visitor{field}, value);
}
