// TableIndex: what the table file needs from an index file (MDX or NDX).
//
// The table file keeps every open index up to date on each append, update
// and deletion, opens the production index with the table and builds new
// tags. It reaches the index files only through this interface; the index
// module implements it, and registers a factory (SetTableIndexFactory) so
// that the table file can open index files it finds. Without a factory the
// table works without indexes: a production index is treated as unusable.
#ifndef DBF_TABLE_INDEX_H_
#define DBF_TABLE_INDEX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/paged_file.h"
#include "vocabulary/index_options.h"

class TDbfFile;

enum class IndexUpdateMode {
  kAllTags,      // key maintenance touches every tag of the file
  kSelectedTag,  // only the selected tag (while one tag is being built)
};

class TableIndex : public TPagedFile {
 public:
  // ---- Opening. Open() may find the file unusable (a foreign or damaged
  // index): IgnoreIndex() then tells the table to free it.
  virtual void OpenIndexFile() = 0;
  virtual void CloseIndexFile() = 0;
  virtual bool IgnoreIndex() const = 0;
  // True when the last OpenIndexFile created the file.
  virtual bool Created() const = 0;

  // ---- Key maintenance; `record` is a record image of the table.
  // True when inserting the record's keys would break a unique tag.
  virtual bool CheckKeyViolation(const uint8_t* record) = 0;
  // Raises EDbfError with the key-violation text for the key found by the
  // last CheckKeyViolation.
  [[noreturn]] virtual void RaiseKeyViolation() = 0;
  virtual void InsertKeys(int32_t rec_no, const uint8_t* record) = 0;
  virtual void DeleteKeys(int32_t rec_no, const uint8_t* record) = 0;
  virtual void UpdateKeys(int32_t rec_no, const uint8_t* old_record,
                          const uint8_t* new_record) = 0;
  // The record's status byte already says deleted.
  virtual void RecordDeleted(int32_t rec_no, const uint8_t* record) = 0;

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
};

// Makes an index file object for `table` (not yet opened): a production
// index when the name ends in ".mdx", else a single-index file.
using TableIndexFactory =
    std::function<std::unique_ptr<TableIndex>(TDbfFile& table, const std::string& file_name)>;

void SetTableIndexFactory(TableIndexFactory factory);
const TableIndexFactory& GetTableIndexFactory();

#endif  // DBF_TABLE_INDEX_H_
