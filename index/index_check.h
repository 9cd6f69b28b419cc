// What the tags of an index file hold, and whether it is what the table's
// records call for.
//
// DescribeTags reads each tag's header and the leftmost path of its tree.
// CheckTags reads every page of every tag as bytes (not through the tree
// code, so that a damaged page is a finding rather than an error) and
// compares the entries with the keys the records give:
//   - pages inside the file, each reached once, at one depth, with a count
//     that fits the page;
//   - every inner key equal to the largest key below it;
//   - keys in the tag's order (by its collation and direction); a tag in
//     byte order under a language driver that names a collation is one
//     finding, not one per key;
//   - one entry per record, holding the key the expression computes for it
//     (deleted records included; a distinct tag may have let theirs go),
//     and no entry for a record the table does not have; a unique tag holds
//     one record of each key.
//
//   std::vector<TagCheck> checks = CheckTags(index, table);
//   for (const TagCheck& c : checks) for (const IndexFinding& f : c.findings) ...
//
// Texts are UTF-8; keys are shown as a person reads them.
#ifndef INDEX_INDEX_CHECK_H_
#define INDEX_INDEX_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

class TDbfFile;
class TIndexFile;

struct TagInfo {
  std::string name;        // the tag's name; an NDX: its file name without folder
  std::string expression;  // as stored
  char key_type = 'C';     // 'C', 'N', 'F' or 'D', as the tag header says
  int32_t key_length = 0;
  int32_t keys_per_page = 0;
  bool descending = false;
  bool unique = false;    // the first record of each key only
  bool distinct = false;  // a second record of a key is refused
  int32_t depth = 0;      // levels from the root to the leaves; 0 when unreadable
  int32_t root_page = 0;
};

struct IndexFinding {
  // A fixed word for scripts:
  //   index-page       a page outside the file, reached twice, or deeper
  //                    than a tree can be
  //   index-count      a page whose key count does not fit the page
  //   index-depth      leaves at different depths
  //   index-inner-key  an inner key that is not the largest key below it
  //   index-order      keys out of the tag's order
  //   index-collation  keys in byte order under a tag that collates by a
  //                    language driver's locale
  //   index-duplicate  a key twice in a unique or distinct tag, or a
  //                    record with more than one entry
  //   index-missing    a record without its entry
  //   index-extra      an entry for a record the table does not have
  //   index-uncounted  (a note) whole records past the header's count,
  //                    which may have their entries or not
  //   index-key        an entry whose key is not the one its record gives
  //   index-date-keys  (a note) date keys in another program's form, not
  //                    compared with the records
  //   index-unique-gap (a note) a key of the records that a unique tag no
  //                    longer holds: the record that stood for it changed
  std::string code;
  int32_t record = 0;  // the record concerned, from 1; 0 for none
  std::string text;
  // A note is worth knowing but says nothing is wrong.
  bool note = false;
};

struct TagCheck {
  TagInfo info;
  int64_t entries = 0;  // leaf entries read
  int64_t pages = 0;    // pages read
  std::vector<IndexFinding> findings;
};

// Every tag of `index`, opened over `table`. Leaves no tag selected (an MDX)
// or the one tag (an NDX).
std::vector<TagInfo> DescribeTags(TIndexFile& index);

// Checks every tag of `index` against the records of `table` (which must
// be the table the index was opened for).
std::vector<TagCheck> CheckTags(TIndexFile& index, TDbfFile& table);

#endif  // INDEX_INDEX_CHECK_H_
