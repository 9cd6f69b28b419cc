// Filling new tags from all records at once.
//
// Inserting the records one by one in record-number order would descend to
// a different leaf almost every time; instead every key is computed first,
// the (key, record number) pairs are sorted in the tag's order (equal keys
// by record number, as insertions in record-number order leave them), and
// the tree is built from the bottom up:
//
//   - leaves hold keys-per-page entries each, in key order (the last leaf
//     the rest); the first leaf takes the empty root page that clearing the
//     tag made, every other page is allocated at the end of the file;
//   - each level above holds at most keys-per-page children per page (one
//     entry stays the last child pointer), spread evenly so that no page
//     but a lone root has a single child; an entry's key is the largest key
//     of its child, the last pointer's included;
//   - the top page becomes the root.
//
// The result holds the same entries as the insertions would, in pages laid
// out as every other page of the file. A unique tag keeps the first record
// of each key; a distinct tag that meets a key twice raises the violation
// the insertions would have met first and stays empty.
//
// Character keys under a locale's collation are sorted by collation keys
// (one conversion per key instead of one per comparison), which order the
// texts as the comparison itself does.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "dbf/byte_order.h"
#include "expr/dbf_parser.h"
#include "index/index_file.h"
#include "index/index_format.h"
#include "index/index_key.h"
#include "platform/codepage.h"

namespace fmt = index_format;

void TIndexFile::InsertAllKeys(int32_t record_count, const RecordReader& read_record) {
  if (!opened_) return;
  std::vector<int32_t> targets;
  if (update_current_only_ && current_tag_ >= 0) {
    targets.push_back(current_tag_);
  } else {
    const int32_t count = std::min(TagCount(), fmt::kMaxTags);
    for (int32_t i = 0; i < count; ++i) targets.push_back(i);
  }
  bool bulk = !NeedLocks();
  for (int32_t t : targets) {
    const TIndexPage* root = slots_[static_cast<size_t>(t)].root.get();
    if (root == nullptr || root->LowerPage() != nullptr || root->HighIndex() >= 0) bulk = false;
  }
  if (!bulk) {
    TableIndex::InsertAllKeys(record_count, read_record);
    return;
  }
  const int32_t saved = current_tag_;
  try {
    for (int32_t t : targets) {
      SelectTag(t);
      if (maintained_ && KeyLength() > 0) FillTagBottomUp(record_count, read_record);
    }
  } catch (...) {
    SelectTag(saved);
    throw;
  }
  SelectTag(saved);
  ApplyRange(true);
}

void TIndexFile::FillTagBottomUp(int32_t record_count, const RecordReader& read_record) {
  const size_t length = static_cast<size_t>(KeyLength());
  const int key_length = static_cast<int>(length);
  const int32_t entry_size = EntrySize();
  const int32_t keys_per_page = KeysPerPage();
  const size_t count = static_cast<size_t>(std::max(record_count, 0));

  // The (key, record number) pairs in the tag's order: equal keys by record
  // number.
  std::vector<int32_t> rec_nos;
  std::vector<const uint8_t*> sorted_keys;
  rec_nos.reserve(count);
  sorted_keys.reserve(count);

  // Numbers: the pairs themselves are sorted, 16 bytes each in one array.
  struct SmallPair {
    uint8_t key[fmt::kDecimalKeyLength];
    int32_t rec_no;
  };
  std::vector<SmallPair> small;
  // Texts: their positions are sorted; the keys stay in one array, record
  // n's key at (n - 1) * length, with collation keys beside them under a
  // locale.
  std::vector<uint8_t> keys;
  std::vector<uint32_t> sort_key_start;
  std::string sort_keys;
  std::vector<int32_t> order;
  auto key_of = [&](int32_t i) { return keys.data() + static_cast<size_t>(i) * length; };
  auto sort_key_compare = [&](int32_t a, int32_t b) {
    const uint32_t a0 = sort_key_start[static_cast<size_t>(a)];
    const uint32_t a1 = sort_key_start[static_cast<size_t>(a) + 1];
    const uint32_t b0 = sort_key_start[static_cast<size_t>(b)];
    const uint32_t b1 = sort_key_start[static_cast<size_t>(b) + 1];
    const int c = std::memcmp(sort_keys.data() + a0, sort_keys.data() + b0,
                              std::min(a1 - a0, b1 - b0));
    if (c != 0) return c < 0 ? -1 : 1;
    return a1 - a0 < b1 - b0 ? -1 : (a1 - a0 > b1 - b0 ? 1 : 0);
  };
  // Each kind sorts with its own comparison inlined: a sort makes some 20
  // comparisons a key.
  auto sort_order = [&](auto&& key_compare) {
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      int c = key_compare(a, b);
      if (descending_) c = -c;
      return c != 0 ? c < 0 : a < b;
    });
  };
  auto sort_small = [&](auto&& key_compare) {
    std::sort(small.begin(), small.end(), [&](const SmallPair& a, const SmallPair& b) {
      int c = key_compare(a.key, b.key);
      if (descending_) c = -c;
      return c != 0 ? c < 0 : a.rec_no < b.rec_no;
    });
  };

  const bool numeric = (key_kind_ == KeyKind::kDecimal || key_kind_ == KeyKind::kDouble) &&
                       length <= sizeof SmallPair::key;
  if (numeric) {
    small.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* record = read_record(static_cast<int32_t>(i + 1));
      std::memcpy(small[i].key, KeyOfRecord(record), length);
      small[i].rec_no = static_cast<int32_t>(i + 1);
    }
    if (key_kind_ == KeyKind::kDecimal) {
      sort_small([](const uint8_t* a, const uint8_t* b) { return CompareDecimalKeys(a, b); });
    } else {
      sort_small([](const uint8_t* a, const uint8_t* b) { return CompareDoubleKeys(a, b); });
    }
    for (const SmallPair& pair : small) {
      rec_nos.push_back(pair.rec_no);
      sorted_keys.push_back(pair.key);
    }
  } else {
    keys.resize(count * length);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* record = read_record(static_cast<int32_t>(i + 1));
      std::memcpy(keys.data() + i * length, KeyOfRecord(record), length);
    }
    order.resize(count);
    std::iota(order.begin(), order.end(), 0);
    switch (key_kind_) {
      case KeyKind::kCollated: {
        sort_key_start.reserve(count + 1);
        std::vector<uint8_t> translated(length);
        for (size_t i = 0; i < count; ++i) {
          sort_key_start.push_back(static_cast<uint32_t>(sort_keys.size()));
          TranslateKey(key_of(static_cast<int32_t>(i)), translated.data());
          sort_keys += platform::LocaleSortKey(
              locale_, 0, reinterpret_cast<char*>(translated.data()), key_length);
        }
        sort_key_start.push_back(static_cast<uint32_t>(sort_keys.size()));
        sort_order(sort_key_compare);
        break;
      }
      case KeyKind::kBinary:
        sort_order([&](int32_t a, int32_t b) {
          return CompareBinaryKeys(key_of(a), key_of(b), key_length);
        });
        break;
      default:
        sort_order([&](int32_t a, int32_t b) { return KeyCompare(key_of(a), key_of(b)); });
        break;
    }
    for (int32_t i : order) {
      rec_nos.push_back(i + 1);
      sorted_keys.push_back(key_of(i));
    }
  }

  if (unique_mode_ != fmt::kUniqueNone && !rec_nos.empty()) {
    // Positions i and j hold equal keys, by the comparison the sort used.
    auto equal = [&](size_t i, size_t j) {
      if (key_kind_ == KeyKind::kCollated) return sort_key_compare(order[i], order[j]) == 0;
      return KeyCompare(sorted_keys[i], sorted_keys[j]) == 0;
    };
    std::vector<int32_t> kept_rec_nos;
    std::vector<const uint8_t*> kept_keys;
    // For a distinct tag: the second record of the key whose second record
    // comes first, the one whose insertion would have failed.
    int32_t clash = -1;
    int32_t clash_first = -1;
    const uint8_t* clash_key = nullptr;
    size_t run_start = 0;
    for (size_t i = 0; i < rec_nos.size(); ++i) {
      if (i > run_start && !equal(run_start, i)) run_start = i;
      if (i == run_start) {
        kept_rec_nos.push_back(rec_nos[i]);
        kept_keys.push_back(sorted_keys[i]);
      } else if (i == run_start + 1 && (clash < 0 || rec_nos[i] < clash)) {
        clash = rec_nos[i];
        clash_first = rec_nos[run_start];
        clash_key = sorted_keys[i];
      }
    }
    if (unique_mode_ == fmt::kUniqueDistinct && clash >= 0) {
      PrepareViolation(clash_key, clash_first);
      RaiseKeyViolation();
    }
    rec_nos.swap(kept_rec_nos);
    sorted_keys.swap(kept_keys);
  }
  if (rec_nos.empty()) return;

  struct Node {
    int32_t page;
    const uint8_t* largest_key;
  };
  std::vector<Node> level;
  std::vector<uint8_t> page(static_cast<size_t>(RecordSize()), 0);
  const int32_t key_at = entry_header_size_;
  TIndexPage* root = CurrentRoot();
  const int32_t first_page = root->PageNo();

  for (size_t start = 0; start < rec_nos.size(); start += static_cast<size_t>(keys_per_page)) {
    const size_t n = std::min(rec_nos.size() - start, static_cast<size_t>(keys_per_page));
    std::fill(page.begin(), page.end(), 0);
    WriteLE32(page.data() + fmt::kPageCountOffset, static_cast<uint32_t>(n));
    for (size_t j = 0; j < n; ++j) {
      uint8_t* entry = page.data() + page_header_size_ + j * static_cast<size_t>(entry_size);
      WriteLE32(entry + (is_mdx_ ? 0 : 4), static_cast<uint32_t>(rec_nos[start + j]));
      std::memcpy(entry + key_at, sorted_keys[start + j], length);
    }
    const int32_t page_no = level.empty() ? first_page : AllocatePage();
    WriteRecord(page_no, page.data());
    level.push_back(Node{page_no, sorted_keys[start + n - 1]});
  }

  while (level.size() > 1) {
    const size_t m = level.size();
    const size_t groups = (m + static_cast<size_t>(keys_per_page) - 1) / keys_per_page;
    const size_t base = m / groups;
    const size_t extra = m % groups;
    std::vector<Node> upper;
    size_t next = 0;
    for (size_t g = 0; g < groups; ++g) {
      const size_t children = base + (g < extra ? 1 : 0);
      std::fill(page.begin(), page.end(), 0);
      WriteLE32(page.data() + fmt::kPageCountOffset, static_cast<uint32_t>(children - 1));
      for (size_t j = 0; j < children; ++j) {
        const Node& child = level[next + j];
        uint8_t* entry = page.data() + page_header_size_ + j * static_cast<size_t>(entry_size);
        WriteLE32(entry, static_cast<uint32_t>(child.page));
        std::memcpy(entry + key_at, child.largest_key, length);
      }
      const int32_t page_no = AllocatePage();
      WriteRecord(page_no, page.data());
      upper.push_back(Node{page_no, level[next + children - 1].largest_key});
      next += children;
    }
    level.swap(upper);
  }

  WriteLE32(current_header_ + fmt::kTagRootOffset, static_cast<uint32_t>(level[0].page));
  WriteHeader();
  ResetWalk(0);
  root->Clear();
  LoadRoot();
}
