// IndexSet: the index files a table has open, the names they are found by
// (file names and tag names, compared without regard to case), which of
// them is the production index, and key maintenance over all of them.
//
// Maintenance is all or nothing: when one index throws or cannot write,
// the indexes that took the change before it take it back, and so does the
// failing one when its change is in memory (a write error), so that every
// index holds the keys it held before. Then the failure is raised: what the
// index threw, or EDbfWriteError MsgWriteIndexError for a write error.
//
// The undo calls (DeleteKeys, RevertUpdate, UndoRecordDeleted) are the
// table's own undo after a failed write: they never throw, clear the write
// errors they meet, and say whether every index took the undo back.
#ifndef DBF_INDEX_SET_H_
#define DBF_INDEX_SET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/table_index.h"

class IndexSet {
 public:
  IndexSet() = default;
  IndexSet(const IndexSet&) = delete;
  IndexSet& operator=(const IndexSet&) = delete;

  // ---- Members
  const std::vector<std::unique_ptr<TableIndex>>& Files() const { return files_; }
  TableIndex* Production() const { return production_; }
  // REQUIRES: `index` is one of Files(), or null.
  void SetProduction(TableIndex* index) { production_ = index; }
  // Takes `file` into the set and returns it.
  TableIndex* Add(std::unique_ptr<TableIndex> file);
  void AddName(const std::string& name, TableIndex* index);
  // Forgets `name` as a name of `index`.
  void RemoveName(const std::string& name, TableIndex* index);
  // The index registered under `name`, or null.
  TableIndex* Find(const std::string& name) const;
  // Frees `index` and forgets its names.
  void Drop(TableIndex* index);
  static bool SameName(const std::string& a, const std::string& b);

  // ---- Key maintenance, all or nothing (see above)
  // Raises the key violation of the first index that finds one.
  void CheckKeyViolation(const uint8_t* record);
  void InsertKeys(int32_t rec_no, const uint8_t* record);
  void UpdateKeys(int32_t rec_no, const uint8_t* old_record, const uint8_t* new_record);
  void RecordDeleted(int32_t rec_no, const uint8_t* record);

  // ---- Undo after the table failed to write; false when an index failed.
  bool DeleteKeys(int32_t rec_no, const uint8_t* record);
  bool RevertUpdate(int32_t rec_no, const uint8_t* old_record, const uint8_t* new_record);
  bool UndoRecordDeleted(int32_t rec_no, const uint8_t* record);

  // ---- Write order
  // Puts every index's keys of records 1..record_count, and its pages and
  // headers still in memory, on the disk (TableIndex::WriteOutKeys). Never
  // throws; false when an index could not be written (its write error
  // stays set for the table to report).
  bool WriteOut(int32_t record_count);
  // Record `rec_no`, whole past the count the header had at opening, is
  // counted now: every index gets the keys it lacks.
  void AdoptRecord(int32_t rec_no, const uint8_t* record);

 private:
  struct Name {
    std::string name;
    TableIndex* index;
  };

  // Applies `change` to every index in turn; on a failure takes it back
  // with `undo` as described above and raises.
  template <typename Change, typename Undo>
  void AllOrNothing(Change&& change, Undo&& undo);
  // Applies `undo` to the first `count` indexes, whatever each does.
  template <typename Undo>
  bool UndoOn(size_t count, Undo&& undo);

  std::vector<std::unique_ptr<TableIndex>> files_;
  std::vector<Name> names_;
  TableIndex* production_ = nullptr;
};

#endif  // DBF_INDEX_SET_H_
