// Index definitions of a table component: which index files and
// production-index tags the component opens with its table, and the key
// expression of each. The component keeps them in one TDbfIndexDefs
// collection (its `Indexes` / `IndexDefs`); items filled from the tags of a
// production index carry FromIndexFile and are dropped again when the table
// closes.
#ifndef DATASET_INDEX_DEFS_H_
#define DATASET_INDEX_DEFS_H_

#include <memory>
#include <string>
#include <vector>

#include "vocabulary/index_options.h"

class TDbfTable;
class TIndexFile;

class TDbfIndexDef {
 public:
  TDbfIndexDef() = default;
  TDbfIndexDef(const TDbfIndexDef&) = delete;
  TDbfIndexDef& operator=(const TDbfIndexDef&) = delete;

  // A tag name of the production index (no extension) or an index file name
  // (with one). Stored trimmed and in upper case (the ANSI code page's
  // casing).
  const std::string& IndexFile() const { return index_file_; }
  void SetIndexFile(const std::string& value);
  // The key expression; stored trimmed and in upper case.
  const std::string& SortField() const { return sort_field_; }
  void SetSortField(const std::string& value);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; }
  // Set when the item was filled from a tag of the production index.
  bool FromIndexFile() const { return from_index_file_; }
  void SetFromIndexFile(bool from) { from_index_file_ = from; }

  // Copies IndexFile, SortField and Options (not FromIndexFile).
  void Assign(const TDbfIndexDef& source);

 private:
  std::string index_file_;
  std::string sort_field_;
  TIndexOptions options_;
  bool from_index_file_ = false;
};

class TDbfIndexDefs {
 public:
  // `owner` is the component the collection belongs to (may be null).
  explicit TDbfIndexDefs(TDbfTable* owner = nullptr) : owner_(owner) {}
  TDbfIndexDefs(const TDbfIndexDefs&) = delete;
  TDbfIndexDefs& operator=(const TDbfIndexDefs&) = delete;
  // Frees the items from the last to the first.
  ~TDbfIndexDefs();

  TDbfTable* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // A new, empty item at the end; owned by the collection.
  TDbfIndexDef& Add();
  // Raises platform::InternalError unless 0 <= index < Count().
  TDbfIndexDef& Items(int index) const;
  void Delete(int index);
  void Clear();  // from the last item to the first
  // Replaces every item by a copy of `source`'s (Assign of each).
  void Assign(const TDbfIndexDefs& source);

  // The first item whose IndexFile equals `name` exactly (case counts), or
  // null.
  TDbfIndexDef* FindByIndexFile(const std::string& name) const;
  // Null for a text that is empty after trimming blanks; else the first item
  // whose SortField, trimmed and upper-cased, equals the text trimmed and
  // upper-cased.
  TDbfIndexDef* FindBySortField(const std::string& expression) const;

 private:
  TDbfTable* owner_;  // not owned
  std::vector<std::unique_ptr<TDbfIndexDef>> items_;
};

// Describes tag `tag_name` of `index` in `def`: IndexFile the tag name,
// SortField its key expression as the tag header holds it, Options
// ixExpression plus ixDescending for a descending tag, and ixUnique for a
// unique tag or ixPrimary (alone) for a distinct one; FromIndexFile set.
// The tag selected before stays selected; when none was, the described tag
// is selected afterwards.
void FillIndexDef(TIndexFile& index, const std::string& tag_name, TDbfIndexDef& def);

#endif  // DATASET_INDEX_DEFS_H_
