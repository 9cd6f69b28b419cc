// TableIndex: what the table file needs from an index file (MDX or NDX).
//
// The table file keeps every open index up to date on each append, update
// and deletion, opens the production index with the table and builds new
// tags. It reaches the index files only through this interface; the index
// module implements it. Whoever opens a table gives it a factory of index
// files (TDbfFile::SetIndexFactory); a table without one works without
// indexes, and a production index is then treated as unusable.
//
// Key maintenance is all or nothing per call. A call that throws has
// changed no tag (the index undoes what it did before the failure). A write
// that stores nothing sets the paged file's WriteError() and is not an
// exception: the change is then made in memory, and the table undoes it
// with the opposite call (DeleteKeys after InsertKeys, UpdateKeys with the
// images swapped, UndoRecordDeleted after RecordDeleted). An index that
// cannot grow its file (a full disk) refuses the change before making it
// and raises EDbfWriteError.
#ifndef DBF_TABLE_INDEX_H_
#define DBF_TABLE_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/paged_file.h"
#include "dbf/virtual_cursor.h"
#include "vocabulary/index_options.h"

class TDbfFile;

enum class IndexUpdateMode {
  kAllTags,      // key maintenance touches every tag of the file
  kSelectedTag,  // only the selected tag (while one tag is being built)
};

class TableIndex : public TPagedFile {
 public:
  // ---- Opening. OpenIndexFile() may find the file unusable (its collation
  // is not available here): IgnoreIndex() then tells the table to free it.
  // A damaged file raises EDbfError naming the file.
  virtual void OpenIndexFile() = 0;
  virtual void CloseIndexFile() = 0;
  virtual bool IgnoreIndex() const = 0;
  // True when the last OpenIndexFile created the file.
  virtual bool Created() const = 0;

  // ---- Key maintenance; `record` is a record image of the table.
  // True when inserting the record's keys would break a distinct tag.
  virtual bool CheckKeyViolation(const uint8_t* record) = 0;
  // Raises EDbfError with the key-violation text for the key found by the
  // last CheckKeyViolation.
  [[noreturn]] virtual void RaiseKeyViolation() = 0;
  virtual void InsertKeys(int32_t rec_no, const uint8_t* record) = 0;
  virtual void DeleteKeys(int32_t rec_no, const uint8_t* record) = 0;
  // Raises the key violation before any tag changes when a distinct tag
  // holds the new key already.
  virtual void UpdateKeys(int32_t rec_no, const uint8_t* old_record,
                          const uint8_t* new_record) = 0;
  // The record's status byte already says deleted: distinct tags lose its
  // key, the others keep it.
  virtual void RecordDeleted(int32_t rec_no, const uint8_t* record) = 0;
  // Takes back RecordDeleted of a deletion that could not be written:
  // distinct tags get the record's key again.
  virtual void UndoRecordDeleted(int32_t rec_no, const uint8_t* record) = 0;

  // ---- Tags
  virtual std::vector<std::string> TagNames() const = 0;
  virtual int FindTag(const std::string& name) const = 0;  // -1 when missing
  virtual void CreateTag(const std::string& expression, const std::string& name,
                         TIndexOptions options) = 0;
  virtual void DeleteTag(const std::string& name) = 0;
  virtual void SelectTagByName(const std::string& name) = 0;
  virtual std::string SelectedTagName() const = 0;
  virtual void ClearIndex() = 0;  // every tag empty
  virtual void ClearTag() = 0;    // the selected tag empty
  virtual IndexUpdateMode UpdateMode() const = 0;
  virtual void SetUpdateMode(IndexUpdateMode mode) = 0;

  // ---- Filling and walking
  // Record image `rec_no` of the table; valid until the next call.
  using RecordReader = std::function<const uint8_t*(int32_t rec_no)>;
  // Gives the tags being rebuilt (every tag, or the selected one with
  // kSelectedTag) the keys of records 1..record_count: the same entries as
  // InsertKeys of each record in turn. An index may gather and sort the keys
  // first and build its pages from the bottom up.
  virtual void InsertAllKeys(int32_t record_count, const RecordReader& read_record) {
    for (int32_t n = 1; n <= record_count; ++n) InsertKeys(n, read_record(n));
  }
  // ---- Write order
  // Puts on the disk the keys of records 1..record_count (the records
  // whole in the table file) and every page and header still in memory,
  // so that the table may then count those records. An index may hold
  // keys of later records back. False when the index could not be written
  // (its WriteError() set). Never throws.
  virtual bool WriteOutKeys(int32_t record_count) {
    (void)record_count;
    try {
      Flush();
    } catch (...) {
      return false;
    }
    return WriteOut();
  }
  // Record `rec_no`, whole in the file past the count the header had,
  // becomes a counted record (a process was killed between writing it and
  // counting it): the tags that lack its key get it. Throws what key
  // maintenance throws.
  virtual void AdoptRecord(int32_t rec_no, const uint8_t* record) {
    (void)rec_no;
    (void)record;
  }

  // A cursor over the selected tag's order; the index file must outlive it,
  // and keep that tag selected while the cursor is used.
  virtual std::unique_ptr<TVirtualCursor> MakeCursor() = 0;
};

// Makes an index file object for `table` (not yet opened): a production
// index when the name ends in ".mdx", else a single-index file. It takes the
// table's code page and locale-error handler.
using TableIndexFactory =
    std::function<std::unique_ptr<TableIndex>(TDbfFile& table, const std::string& file_name)>;

#endif  // DBF_TABLE_INDEX_H_
