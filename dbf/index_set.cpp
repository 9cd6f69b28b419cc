/*
 * Owns the table's open index files in files_, keeps a separate list of (name, index) pairs for
 * lookup, and holds a raw production pointer into files_. Key changes run over files_ in order
 * through AllOrNothing. If one index throws or reports a write error, it hands the earlier indexes
 * to UndoOn and then raises again. The public undo calls go straight to UndoOn over every file:
 * they swallow exceptions and clear write errors, reporting only success or failure.
 */
#include "dbf/index_set.h"

#include <algorithm>

#include "dbf/errors.h"
#include "dbf/messages.h"
#include "platform/codepage.h"

namespace {

// Upper takes its argument by value and upper-cases that copy in place, so the caller's string is
// left unchanged.
std::string Upper(std::string name) {
  platform::AnsiUpperBuff(name.data(), static_cast<int>(name.size()));
  return name;
}

}  // namespace

// The size test rejects most mismatches before the two upper-cased copies are made.
bool IndexSet::SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

TableIndex* IndexSet::Add(std::unique_ptr<TableIndex> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

// Duplicates are not checked: a name can be added twice, and Find returns the earliest entry.
void IndexSet::AddName(const std::string& name, TableIndex* index) {
  names_.push_back({name, index});
}

// Only entries that pair this name with this exact index go; the same name on another index stays.
void IndexSet::RemoveName(const std::string& name, TableIndex* index) {
  names_.erase(std::remove_if(names_.begin(), names_.end(),
                              [&](const Name& e) {
                                return e.index == index && SameName(e.name, name);
                              }),
               names_.end());
}

// A linear scan, where the first matching entry in insertion order wins.
TableIndex* IndexSet::Find(const std::string& name) const {
  for (const Name& entry : names_) {
    if (SameName(entry.name, name)) return entry.index;
  }
  return nullptr;
}

void IndexSet::Drop(TableIndex* index) {
  if (index == nullptr) return;
  // The production pointer and every name entry are dropped before the unique_ptr is erased, so no
  // stored raw pointer outlives the index.
  if (production_ == index) production_ = nullptr;
  names_.erase(std::remove_if(names_.begin(), names_.end(),
                              [&](const Name& e) { return e.index == index; }),
               names_.end());
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [&](const std::unique_ptr<TableIndex>& f) {
                                return f.get() == index;
                              }),
               files_.end());
}

// ---- Key maintenance ----------------------------------------------------

template <typename Undo>
bool IndexSet::UndoOn(size_t count, Undo&& undo) {
  bool all_undone = true;
  // Bounded by both count and files_.size(), so a count larger than the set is harmless.
  for (size_t k = 0; k < count && k < files_.size(); ++k) {
    TableIndex& index = *files_[k];
    try {
      undo(index);
    } catch (...) {
      // Its keys are what they are now; the caller says the indexes are
      // probably corrupted.
      all_undone = false;
    }
    // An index that kept the undo only in memory counts as not undone, and its flag is cleared
    // here.
    if (index.WriteError()) {
      index.ResetError();
      all_undone = false;
    }
  }
  return all_undone;
}

template <typename Change, typename Undo>
void IndexSet::AllOrNothing(Change&& change, Undo&& undo) {
  for (size_t k = 0; k < files_.size(); ++k) {
    TableIndex& index = *files_[k];
    try {
      change(index);
    } catch (...) {
      // The index took nothing of this change: the ones before it give
      // theirs back.
      if (index.WriteError()) index.ResetError();
      // The throwing index took nothing, so only indexes 0..k-1 are undone: a throw at k = 2
      // undoes indexes 0 and 1.
      UndoOn(k, undo);
      throw;
    }
    if (index.WriteError()) {
      // A write error leaves index k holding the change in memory, so it is undone too: k = 2
      // undoes 0, 1 and 2.
      UndoOn(k + 1, undo);
      throw EDbfWriteError(MsgWriteIndexError);
    }
  }
}

void IndexSet::CheckKeyViolation(const uint8_t* record) {
  for (const auto& index : files_) {
    if (index->CheckKeyViolation(record)) index->RaiseKeyViolation();
  }
}

void IndexSet::InsertKeys(int32_t rec_no, const uint8_t* record) {
  // An insert is undone by deleting the same keys.
  AllOrNothing([&](TableIndex& index) { index.InsertKeys(rec_no, record); },
               [&](TableIndex& index) { index.DeleteKeys(rec_no, record); });
}

void IndexSet::UpdateKeys(int32_t rec_no, const uint8_t* old_record,
                          const uint8_t* new_record) {
  AllOrNothing([&](TableIndex& index) { index.UpdateKeys(rec_no, old_record, new_record); },
               [&](TableIndex& index) { index.UpdateKeys(rec_no, new_record, old_record); });
}

void IndexSet::RecordDeleted(int32_t rec_no, const uint8_t* record) {
  AllOrNothing([&](TableIndex& index) { index.RecordDeleted(rec_no, record); },
               [&](TableIndex& index) { index.UndoRecordDeleted(rec_no, record); });
}

bool IndexSet::DeleteKeys(int32_t rec_no, const uint8_t* record) {
  return UndoOn(files_.size(), [&](TableIndex& index) { index.DeleteKeys(rec_no, record); });
}

bool IndexSet::RevertUpdate(int32_t rec_no, const uint8_t* old_record,
                            const uint8_t* new_record) {
  return UndoOn(files_.size(), [&](TableIndex& index) {
    index.UpdateKeys(rec_no, new_record, old_record);
  });
}

bool IndexSet::UndoRecordDeleted(int32_t rec_no, const uint8_t* record) {
  return UndoOn(files_.size(),
                [&](TableIndex& index) { index.UndoRecordDeleted(rec_no, record); });
}

bool IndexSet::WriteOut(int32_t record_count) {
  bool written = true;
  // `written` stays on the right of &&, so every index still writes after one has failed.
  for (const auto& index : files_) written = index->WriteOutKeys(record_count) && written;
  return written;
}

void IndexSet::AdoptRecord(int32_t rec_no, const uint8_t* record) {
  // No rollback here: if one index throws, the earlier ones keep the record they adopted.
  for (const auto& index : files_) index->AdoptRecord(rec_no, record);
}
