// Shared pieces of the index tests: small tables to index, an index file
// opened over them, walks in key order, and an independent reader of index
// file bytes that checks a tree's shape without the engine's page code.
#ifndef TESTS_INDEX_INDEX_TEST_SUPPORT_H_
#define TESTS_INDEX_INDEX_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "dbf/new_table.h"
#include "index/index_file.h"
#include "tests/support/temp_dir.h"

namespace index_test {

using FieldSpec = FieldRow;

// A new table at `path`, open exclusively, its fields as the file holds
// them. `lang_id` 0 leaves the table without a language driver (its indexes
// collate by byte).
inline std::unique_ptr<TDbfFile> CreateTable(const std::string& path, TTableFormat format,
                                             const std::vector<FieldSpec>& fields,
                                             uint8_t lang_id = 0) {
  auto table = std::make_unique<TDbfFile>();
  table->SetFileName(path);
  table->SetMode(amExclusiveCreate);
  table->SetTableFormat(format);
  if (lang_id != 0) table->SetFileLangId(lang_id);
  ::CreateTable(*table, fields);
  table->Close();
  if (lang_id == 0 && format != tfDBase7) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(29);
    file.put('\0');
  }
  table->SetMode(amExclusiveOpen);
  table->Open();
  return table;
}

// A record image with `text` in character field `column` (and nothing else).
inline std::vector<uint8_t> TextRecord(TDbfFile& table, int column, const std::string& text) {
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.InitRecord(record.data());
  table.SetFieldData(column, ftString, text.c_str(), record.data());
  return record;
}

inline std::vector<uint8_t> NumberRecord(TDbfFile& table, int column, double value) {
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  table.InitRecord(record.data());
  table.SetFieldData(column, ftFloat, &value, record.data());
  return record;
}

inline std::unique_ptr<TIndexFile> OpenIndex(TDbfFile& table, const std::string& path,
                                             TFileAccessMode mode, bool auto_create = false) {
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(path);
  index->SetMode(mode);
  index->SetAutoCreate(auto_create);
  index->SetTableCodePage(table.UseCodePage());
  index->OpenIndexFile();
  return index;
}

// Record numbers of the selected tag in key order (at most `limit`).
inline std::vector<int32_t> Walk(TIndexFile& index, size_t limit = 10'000'000) {
  std::vector<int32_t> order;
  index.GoBeforeFirst();
  while (order.size() < limit && index.StepNext()) order.push_back(index.GetPhysicalRecNo());
  return order;
}

inline std::vector<int32_t> WalkBackward(TIndexFile& index) {
  std::vector<int32_t> order;
  index.GoAfterLast();
  while (index.StepPrev()) order.push_back(index.GetPhysicalRecNo());
  return order;
}

// Fills the selected tag (or every tag) from all records of `table`.
inline void FillFromTable(TIndexFile& index, TDbfFile& table) {
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  index.InsertAllKeys(table.GetRecordCount(), [&](int32_t n) {
    table.ReadRecord(n, record.data());
    return record.data();
  });
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- An independent reader of index bytes -------------------------------------

struct TreeEntry {
  int32_t rec_no;
  std::string key;
};

struct Tree {
  std::vector<TreeEntry> entries;  // in page order
  int depth = 0;
  int pages = 0;
  std::vector<std::string> problems;
};

struct TagBytes {
  std::string name;
  int32_t header_offset;  // byte offset of the tag header
};

inline bool IsMdxName(const std::string& path) {
  std::string ext = path.substr(path.size() >= 4 ? path.size() - 4 : 0);
  for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return ext == ".MDX";
}

// The tags of an MDX (dBase IV descriptors) or the one key of an NDX.
inline std::vector<TagBytes> TagsOf(const std::string& bytes, bool mdx) {
  std::vector<TagBytes> tags;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!mdx) {
    tags.push_back({"", 0});
    return tags;
  }
  const int d = b[26];
  const int count = ReadLE16(b + 28);
  const int name_length = b[0] == 3 ? 32 : 10;
  for (int i = 0; i < count; ++i) {
    const uint8_t* desc = b + 512 + d * (i + 1);
    std::string name;
    for (int k = 0; k <= name_length && desc[4 + k] != 0; ++k) name.push_back(static_cast<char>(desc[4 + k]));
    tags.push_back({name, static_cast<int32_t>(ReadLE32(desc) * 512)});
  }
  return tags;
}

// Reads a tag's tree from the file bytes. Checks: every page inside the
// file and visited once, counts within the page, leaves all at one depth,
// inner keys equal to the largest key of their child (when `compare` is
// given, also keys in order under it).
inline Tree ReadTree(const std::string& bytes, bool mdx, int32_t header_offset,
                     int (*compare)(const std::string&, const std::string&) = nullptr) {
  Tree tree;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* h = b + header_offset;
  const int key_length = ReadLE16(h + 12);
  const int keys_per_page = ReadLE16(h + 14);
  const int entry_size = ReadLE16(h + 18);
  const int page_size = mdx ? 1024 : 512;
  const int page_header = mdx ? 8 : 4;
  const int key_at = mdx ? 4 : 8;
  std::set<int64_t> seen;
  int leaf_depth = -1;
  // Returns the largest key of the subtree.
  std::function<std::string(int64_t, int)> visit = [&](int64_t page, int depth) -> std::string {
    if (page <= 0 || page * 512 + page_size > static_cast<int64_t>(bytes.size())) {
      tree.problems.push_back("page " + std::to_string(page) + " outside the file");
      return {};
    }
    if (!seen.insert(page).second) {
      tree.problems.push_back("page " + std::to_string(page) + " visited twice");
      return {};
    }
    ++tree.pages;
    const uint8_t* p = b + page * 512;
    const int n = static_cast<int>(ReadLE32(p));
    if (n < 0 || n > keys_per_page) {
      tree.problems.push_back("page " + std::to_string(page) + " counts " + std::to_string(n));
      return {};
    }
    auto entry = [&](int i) { return p + page_header + i * entry_size; };
    bool inner;
    if (mdx) {
      const int at = page_header + n * entry_size;
      inner = at + 4 <= page_size && ReadLE32(p + at) != 0;
    } else {
      inner = ReadLE32(entry(0)) != 0;
    }
    if (!inner) {
      if (leaf_depth < 0) leaf_depth = depth;
      if (leaf_depth != depth) tree.problems.push_back("leaves at two depths");
      std::string last;
      for (int i = 0; i < n; ++i) {
        const int32_t rec = static_cast<int32_t>(ReadLE32(entry(i) + (mdx ? 0 : 4)));
        std::string key(reinterpret_cast<const char*>(entry(i) + key_at), key_length);
        tree.entries.push_back({rec, key});
        last = key;
      }
      return last;
    }
    std::string largest;
    for (int i = 0; i <= n; ++i) {
      const int64_t child = ReadLE32(entry(i));
      const std::string child_largest = visit(child, depth + 1);
      if (i < n) {
        std::string key(reinterpret_cast<const char*>(entry(i) + key_at), key_length);
        if (key != child_largest) {
          tree.problems.push_back("inner key " + std::to_string(i) + " of page " +
                                  std::to_string(page) + " is not its child's largest");
        }
      }
      largest = child_largest;
    }
    return largest;
  };
  visit(ReadLE32(h), 1);
  tree.depth = leaf_depth;
  if (compare != nullptr) {
    for (size_t i = 1; i < tree.entries.size(); ++i) {
      const int c = compare(tree.entries[i - 1].key, tree.entries[i].key);
      if (c > 0 || (c == 0 && tree.entries[i - 1].rec_no > tree.entries[i].rec_no)) {
        tree.problems.push_back("entries " + std::to_string(i - 1) + " and " +
                                std::to_string(i) + " out of order");
        break;
      }
    }
  }
  return tree;
}

inline int CompareBytes(const std::string& a, const std::string& b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

inline std::vector<int32_t> RecNos(const Tree& tree) {
  std::vector<int32_t> out;
  for (const TreeEntry& e : tree.entries) out.push_back(e.rec_no);
  return out;
}

}  // namespace index_test

#endif  // TESTS_INDEX_INDEX_TEST_SUPPORT_H_
