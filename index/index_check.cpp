// Reading a tag's pages as bytes and comparing them with the records.
//
// Page layouts (index/index_format.h): an MDX page is a 4-byte count, 4
// unused bytes, then entries of [4-byte record or child number][key]; an NDX
// page a 4-byte count, then entries of [4-byte child][4-byte record][key].
// An MDX page is inner when its count is below the keys a page holds (or
// equal, where the last pointer still fits) and entry n's number is not 0;
// an NDX page when entry 0's child is not 0. An inner page of n keys has
// n + 1 children; the key of entry n is not read.
#include "index/index_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "dbf/byte_order.h"
#include "dbf/dbf_file.h"
#include "dbf/locale_error.h"
#include "index/index_file.h"
#include "index/index_format.h"
#include "index/index_key.h"
#include "platform/codepage.h"

namespace fmt = index_format;

namespace {

std::string Str(int64_t v) { return std::to_string(v); }

std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hex(const uint8_t* bytes, int length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Digits of a 12-byte decimal key beyond the count its byte 1 gives, that
// are not 0: a form this engine never writes, which sorts as another number.
bool HasStrayDigits(const uint8_t* key) {
  const int digit_bytes = ((key[1] & 0x7F) - 1) / 8;
  for (int i = std::max(digit_bytes, 0); i < fmt::kDecimalMaxDigits / 2; ++i) {
    if (key[2 + i] != 0) return true;
  }
  return false;
}

struct TagGeometry {
  bool mdx = false;
  int32_t key_length = 0;
  int32_t entry_size = 0;
  int32_t keys_per_page = 0;
  int32_t page_header = 0;
  int32_t entry_header = 0;  // bytes before the key in an entry
  int32_t page_size = 0;
  int32_t units = 0;         // 512-byte units in the file
  int32_t first_page = 0;
  int32_t units_per_page = 0;

  const uint8_t* Entry(const uint8_t* page, int32_t i) const {
    return page + page_header + static_cast<int64_t>(i) * entry_size;
  }
  // Whether entry i lies wholly within the page, its key included.
  bool EntryFits(int32_t i) const {
    return page_header + static_cast<int64_t>(i + 1) * entry_size <= page_size;
  }
  // Whether entry i's first number lies within the page: the last child
  // pointer of a full inner page has room where its key would not.
  bool PointerFits(int32_t i) const {
    return page_header + static_cast<int64_t>(i) * entry_size + 4 <= page_size;
  }
  int32_t Child(const uint8_t* page, int32_t i) const {
    return static_cast<int32_t>(ReadLE32(Entry(page, i)));
  }
  int32_t RecNo(const uint8_t* page, int32_t i) const {
    return static_cast<int32_t>(ReadLE32(Entry(page, i) + (mdx ? 0 : 4)));
  }
  const uint8_t* Key(const uint8_t* page, int32_t i) const {
    return Entry(page, i) + entry_header;
  }
  bool PageInFile(int64_t n) const { return n >= first_page && n + units_per_page <= units; }
};

TagGeometry GeometryOf(TIndexFile& index) {
  TagGeometry g;
  const uint8_t* header = index.CurrentTagHeader();
  g.mdx = index.IsMdx();
  g.key_length = ReadLE16(header + fmt::kTagKeyLengthOffset);
  g.entry_size = ReadLE16(header + fmt::kTagEntrySizeOffset);
  g.keys_per_page = ReadLE16(header + fmt::kTagKeysPerPageOffset);
  g.page_header = g.mdx ? fmt::kMdxPageHeaderSize : fmt::kNdxPageHeaderSize;
  g.entry_header = g.mdx ? fmt::kMdxEntryHeaderSize : fmt::kNdxEntryHeaderSize;
  g.page_size = index.RecordSize();
  g.units = index.GetRecordCount();
  g.first_page = g.mdx ? fmt::kMdxFirstFreeBlock : fmt::kNdxHeaderSize / fmt::kBlockSize;
  g.units_per_page = std::max(index.PagesPerRecord(), 1);
  return g;
}

std::string StoredExpression(const uint8_t* header) {
  const char* text = reinterpret_cast<const char*>(header + fmt::kTagExpressionOffset);
  return std::string(text, strnlen(text, fmt::kTagExpressionCapacity));
}

TagInfo InfoOf(TIndexFile& index, const TagGeometry& g) {
  TagInfo info;
  const uint8_t* header = index.CurrentTagHeader();
  info.name = g.mdx ? index.SelectedTagName() : NamePart(index.FileName());
  info.expression = StoredExpression(header);
  const uint8_t type = header[fmt::kTagKeyTypeOffset];
  if (type == 'C' || type == 'N' || type == 'F' || type == 'D') {
    info.key_type = static_cast<char>(type);
  } else {
    // An NDX of the older kind: the key type in offset 16.
    info.key_type = ReadLE16(header + fmt::kTagNumericNdxOffset) == 1 ? 'N' : 'C';
  }
  info.key_length = g.key_length;
  info.keys_per_page = g.keys_per_page;
  info.descending = index.Descending();
  info.unique = index.UniqueMode() == fmt::kUniqueKeep;
  info.distinct = index.UniqueMode() == fmt::kUniqueDistinct;
  info.root_page = static_cast<int32_t>(ReadLE32(header + fmt::kTagRootOffset));
  return info;
}

// The depth along the leftmost path; 0 when a page on it cannot be read.
int32_t DepthOf(TIndexFile& index, const TagGeometry& g, int32_t root) {
  std::vector<uint8_t> page(static_cast<size_t>(g.page_size));
  int32_t n = root;
  for (int32_t depth = 1; depth <= TIndexFile::kMaxDepth; ++depth) {
    if (!g.PageInFile(n) || index.ReadRecord(n, page.data()) < g.page_size) return 0;
    const int32_t count = static_cast<int32_t>(ReadLE32(page.data()));
    if (count < 0 || count > g.keys_per_page || !g.EntryFits(0)) return 0;
    bool inner;
    if (g.mdx) {
      inner = g.PointerFits(count) && g.Child(page.data(), count) != 0;
    } else {
      inner = g.Child(page.data(), 0) != 0;
    }
    if (!inner) return depth;
    n = g.Child(page.data(), 0);
  }
  return 0;
}

// One tag's check.
class TagChecker {
 public:
  TagChecker(TIndexFile& index, TDbfFile& table, TagCheck& out)
      : index_(index), table_(table), out_(out), g_(GeometryOf(index)) {
    decimal_ = g_.mdx && (out_.info.key_type == 'N' || out_.info.key_type == 'F') &&
               g_.key_length >= fmt::kDecimalKeyLength;
  }

  void Run() {
    if (g_.key_length <= 0 || g_.key_length > fmt::kMaxKeyLength || g_.keys_per_page <= 0 ||
        g_.entry_size < g_.key_length + g_.entry_header || !g_.EntryFits(0)) {
      Add("index-page", 0,
          "its header gives keys of " + Str(g_.key_length) + " bytes in entries of " +
              Str(g_.entry_size) + ", " + Str(g_.keys_per_page) +
              " to a page: no page can be read by them");
      return;
    }
    std::vector<uint8_t> largest;
    Visit(out_.info.root_page, 0, 1, &largest);
    CheckOrder();
    CheckRecords();
  }

 private:
  struct Entry {
    int32_t rec_no;
    size_t key;  // offset in keys_
  };

  void Add(const std::string& code, int32_t record, const std::string& text) {
    out_.findings.push_back({code, record, text});
  }

  const uint8_t* KeyAt(size_t offset) const { return keys_.data() + offset; }

  // A key as a person reads it: 'text', blanks, or a number.
  std::string Show(const uint8_t* key) const {
    const char type = out_.info.key_type;
    std::string text = KeyText(key, g_.key_length, type, decimal_);
    if (type == 'C') {
      if (text.empty()) return "blanks";
      return "'" + platform::CodePageToUtf8(table_.UseCodePage(), text) + "'";
    }
    return text;
  }

  // Visits page `n` (named by `from`, 0 for the tag header) at `depth`;
  // its largest key goes to `largest`. False when the subtree holds no key.
  bool Visit(int64_t n, int64_t from, int32_t depth, std::vector<uint8_t>* largest) {
    const std::string named = from == 0 ? "the tag header" : "page " + Str(from);
    if (depth > TIndexFile::kMaxDepth) {
      if (!too_deep_) Add("index-page", 0, "its tree is deeper than a tree can be");
      too_deep_ = true;
      return false;
    }
    if (!g_.PageInFile(n)) {
      Add("index-page", 0,
          named + " names page " + Str(n) + ", which lies outside the file (" +
              Str(g_.units) + " pages of 512 bytes)");
      return false;
    }
    if (!seen_.insert(n).second) {
      Add("index-page", 0, named + " leads to page " + Str(n) + ", which the tree reaches already");
      return false;
    }
    std::vector<uint8_t> page(static_cast<size_t>(g_.page_size));
    if (index_.ReadRecord(static_cast<int32_t>(n), page.data()) < g_.page_size) {
      Add("index-page", 0, "page " + Str(n) + " is cut short by the end of the file");
      return false;
    }
    ++out_.pages;
    const int64_t count = ReadLE32(page.data());
    const bool fits = count >= 0 && count <= g_.keys_per_page && g_.EntryFits(0);
    bool inner = false;
    if (fits) {
      inner = g_.mdx ? g_.PointerFits(static_cast<int32_t>(count)) &&
                           g_.Child(page.data(), static_cast<int32_t>(count)) != 0
                     : g_.Child(page.data(), 0) != 0;
    }
    if (!fits || (count > 0 && !g_.EntryFits(static_cast<int32_t>(count) - 1))) {
      Add("index-count", 0,
          "page " + Str(n) + " says it holds " + Str(count) + " keys; a page has room for " +
              Str(g_.keys_per_page));
      return false;
    }
    const int32_t keys = static_cast<int32_t>(count);
    if (!inner) {
      if (leaf_depth_ < 0) {
        leaf_depth_ = depth;
      } else if (leaf_depth_ != depth && !depth_reported_) {
        Add("index-depth", 0,
            "page " + Str(n) + " is a leaf at level " + Str(depth) + ", others at level " +
                Str(leaf_depth_));
        depth_reported_ = true;
      }
      for (int32_t i = 0; i < keys; ++i) {
        const size_t at = keys_.size();
        keys_.insert(keys_.end(), g_.Key(page.data(), i), g_.Key(page.data(), i) + g_.key_length);
        entries_.push_back({g_.RecNo(page.data(), i), at});
      }
      out_.entries += keys;
      if (keys == 0) return false;
      largest->assign(g_.Key(page.data(), keys - 1), g_.Key(page.data(), keys - 1) + g_.key_length);
      return true;
    }
    bool any = false;
    std::vector<uint8_t> below;
    for (int32_t i = 0; i <= keys; ++i) {
      below.clear();
      const bool has = Visit(g_.Child(page.data(), i), n, depth + 1, &below);
      if (!has) continue;
      if (i < keys && index_.CompareKeys(g_.Key(page.data(), i), below.data()) != 0) {
        Add("index-inner-key", 0,
            "page " + Str(n) + " gives " + Show(g_.Key(page.data(), i)) + " as the largest key of page " +
                Str(g_.Child(page.data(), i)) + ", whose largest key is " + Show(below.data()));
      }
      *largest = below;
      any = true;
    }
    return any;
  }

  void CheckOrder() {
    const bool unique = out_.info.unique || out_.info.distinct;
    std::vector<size_t> disorder;  // positions i where entry i - 1 sorts after entry i
    for (size_t i = 1; i < entries_.size(); ++i) {
      const int c = index_.CompareKeys(KeyAt(entries_[i - 1].key), KeyAt(entries_[i].key));
      if (c > 0) disorder.push_back(i);
      if (c == 0 && unique) {
        Add("index-duplicate", entries_[i].rec_no,
            "holds the key " + Show(KeyAt(entries_[i].key)) + ", as record " +
                Str(entries_[i - 1].rec_no) + " does, in a " +
                (out_.info.distinct ? "distinct" : "unique") + " tag");
      }
    }
    if (disorder.empty()) return;
    const bool collated = out_.info.key_type == 'C' && index_.Locale() != LocaleBinary;
    if (collated) {
      bool byte_order = true;
      for (size_t i = 1; i < entries_.size() && byte_order; ++i) {
        int c = CompareBinaryKeys(KeyAt(entries_[i - 1].key), KeyAt(entries_[i].key),
                                  g_.key_length);
        if (out_.info.descending) c = -c;
        byte_order = c <= 0;
      }
      if (byte_order) {
        char locale[16];
        std::snprintf(locale, sizeof locale, "0x%04X", index_.Locale());
        Add("index-collation", 0,
            "its keys are in byte order, not in the order of the table's language driver "
            "(locale " + std::string(locale) + "): another program wrote it without that "
            "collation; searches here miss keys until it is rebuilt (dbftool reindex)");
        return;
      }
    }
    for (size_t i : disorder) {
      Add("index-order", entries_[i].rec_no,
          "its key " + Show(KeyAt(entries_[i].key)) + " comes after record " +
              Str(entries_[i - 1].rec_no) + "'s " + Show(KeyAt(entries_[i - 1].key)) +
              ", which sorts after it");
    }
  }

  // Why `stored`, the entry of record `r`, is not `computed`.
  std::string WrongKey(const uint8_t* stored, const uint8_t* computed) const {
    const std::string what = out_.info.expression.empty() ? "its expression"
                                                          : out_.info.expression;
    if (decimal_ && HasStrayDigits(stored)) {
      return "its entry holds " + Hex(stored, g_.key_length) + ", the number " + Show(computed) +
             " with a digit beyond its digit count that is not 0 (a form this engine never "
             "writes), so it sorts as another number";
    }
    return "its entry holds " + Show(stored) + ", but " + what + " gives " + Show(computed);
  }

  void CheckRecords() {
    const int32_t count = table_.GetRecordCount();
    const size_t length = static_cast<size_t>(g_.key_length);
    // Entries by record number.
    std::vector<int32_t> first(static_cast<size_t>(count) + 1, -1);
    std::vector<int32_t> how_many(static_cast<size_t>(count) + 1, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      const int32_t r = entries_[i].rec_no;
      if (r < 1 || r > count) {
        Add("index-extra", 0,
            "an entry with the key " + Show(KeyAt(entries_[i].key)) + " points at record " +
                Str(r) + ", which the table does not have (" + Str(count) + " records)");
        continue;
      }
      if (how_many[static_cast<size_t>(r)]++ == 0) first[static_cast<size_t>(r)] = static_cast<int32_t>(i);
    }

    std::vector<uint8_t> record(static_cast<size_t>(std::max(table_.RecordSize(), 1)));
    std::vector<uint8_t> computed(static_cast<size_t>(count + 1) * length);
    std::vector<bool> deleted(static_cast<size_t>(count) + 1, false);
    for (int32_t r = 1; r <= count; ++r) {
      std::fill(record.begin(), record.end(), 0);
      table_.ReadRecord(r, record.data());
      deleted[static_cast<size_t>(r)] = record[0] == '*';
      std::memcpy(computed.data() + static_cast<size_t>(r) * length, index_.KeyOfRecord(record.data()),
                  length);
    }
    auto key_of = [&](int32_t r) { return computed.data() + static_cast<size_t>(r) * length; };

    // Date keys are numbers in the form of the program that wrote them,
    // which an expression here does not give.
    const bool compare_keys = out_.info.key_type != 'D';
    if (!compare_keys) {
      out_.findings.push_back({"index-date-keys", 0,
                               "its keys are dates in another program's form: entries are "
                               "checked, not the keys they hold",
                               true});
    }
    // Whole records past the header's count are the last batch of a writer
    // stopped before it counted them; their keys reach the index before the
    // count, so some or all may be there. The table's next opening for
    // writing counts them in and gives them the keys they lack.
    const int32_t counted =
        static_cast<int32_t>(std::min<int64_t>(table_.CountedRecords(), count));
    if (counted < count) {
      int32_t keyed = 0;
      for (int32_t r = counted + 1; r <= count; ++r) keyed += how_many[static_cast<size_t>(r)] > 0;
      out_.findings.push_back(
          {"index-uncounted", 0,
           "records " + Str(counted + 1) + "-" + Str(count) +
               " lie past the header's count; " + Str(keyed) + " of them have entries here. "
               "Opening the table for writing counts them in and gives them their keys",
           true});
    }
    for (int32_t r = 1; r <= count; ++r) {
      const size_t ur = static_cast<size_t>(r);
      if (how_many[ur] > 1) {
        Add("index-duplicate", r, "has " + Str(how_many[ur]) + " entries");
      }
      if (how_many[ur] > 0 && compare_keys) {
        const uint8_t* stored = KeyAt(entries_[static_cast<size_t>(first[ur])].key);
        if (index_.CompareKeys(stored, key_of(r)) != 0) Add("index-key", r, WrongKey(stored, key_of(r)));
      }
      if (out_.info.unique) continue;  // below, by key
      // A distinct tag lets a deleted record's key go (so that a new record
      // may take it), and a fill keeps it: either is right.
      const bool wanted = !(out_.info.distinct && deleted[ur]) && r <= counted;
      if (wanted && how_many[ur] == 0) {
        Add("index-missing", r, "has no entry (its key " + Show(key_of(r)) + ")");
      }
    }
    if (!out_.info.unique) return;

    // A unique tag: one record of each key. Records by their keys; a group
    // of equal keys needs one entry among its records.
    std::vector<int32_t> by_key(static_cast<size_t>(count));
    std::iota(by_key.begin(), by_key.end(), 1);
    std::stable_sort(by_key.begin(), by_key.end(), [&](int32_t a, int32_t b) {
      return index_.CompareKeys(key_of(a), key_of(b)) < 0;
    });
    for (size_t start = 0; start < by_key.size();) {
      size_t end = start + 1;
      while (end < by_key.size() &&
             index_.CompareKeys(key_of(by_key[start]), key_of(by_key[end])) == 0) {
        ++end;
      }
      bool held = false;
      for (size_t k = start; k < end && !held; ++k) held = how_many[static_cast<size_t>(by_key[k])] > 0;
      if (!held) {
        std::string records;
        for (size_t k = start; k < end && k < start + 5; ++k) {
          records += (records.empty() ? "" : ", ") + Str(by_key[k]);
        }
        if (end - start > 5) records += ", ...";
        // Keys go missing from a unique tag in use: a rewrite or deletion
        // takes out the entry of the record that stood for its key, and no
        // other record of the key takes its place (the tag would have to
        // search the table for one). Worth knowing, not damage.
        out_.findings.push_back(
            {"index-unique-gap", by_key[start],
             "no record of the key " + Show(key_of(by_key[start])) + " (records " + records +
                 ") is in this unique tag: its entry went with a change of the record that "
                 "stood for it; reindex to bring it back",
             true});
      }
      start = end;
    }
  }

  TIndexFile& index_;
  TDbfFile& table_;
  TagCheck& out_;
  TagGeometry g_;
  bool decimal_ = false;
  std::vector<uint8_t> keys_;
  std::vector<Entry> entries_;  // leaf entries in page order
  std::set<int64_t> seen_;
  int32_t leaf_depth_ = -1;
  bool depth_reported_ = false;
  bool too_deep_ = false;
};

int32_t TagsOf(TIndexFile& index) {
  return index.IsMdx() ? std::min(index.TagCount(), fmt::kMaxTags) : 1;
}

}  // namespace

std::vector<TagInfo> DescribeTags(TIndexFile& index) {
  std::vector<TagInfo> infos;
  for (int32_t i = 0; i < TagsOf(index); ++i) {
    index.SelectTag(i);
    const TagGeometry g = GeometryOf(index);
    TagInfo info = InfoOf(index, g);
    info.depth = g.entry_size > 0 ? DepthOf(index, g, info.root_page) : 0;
    infos.push_back(std::move(info));
  }
  if (index.IsMdx()) index.SelectTag(-1);
  return infos;
}

std::vector<TagCheck> CheckTags(TIndexFile& index, TDbfFile& table) {
  std::vector<TagCheck> checks;
  index.Flush();
  for (int32_t i = 0; i < TagsOf(index); ++i) {
    index.SelectTag(i);
    TagCheck check;
    const TagGeometry g = GeometryOf(index);
    check.info = InfoOf(index, g);
    check.info.depth = g.entry_size > 0 ? DepthOf(index, g, check.info.root_page) : 0;
    TagChecker(index, table, check).Run();
    checks.push_back(std::move(check));
  }
  if (index.IsMdx()) index.SelectTag(-1);
  return checks;
}
