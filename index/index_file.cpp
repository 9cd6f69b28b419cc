// The index file's header, tags and trees. Byte layouts are in
// index/index_format.h; the page algorithms in index/index_page.cpp.
//
// Units: every page number stored in either kind counts 512-byte units from
// the start of the file (blocks of an MDX, pages of an NDX). The paged file
// is set up accordingly: page size 512, numbering from byte 0, record size
// one index page (two blocks in an MDX), so ReadRecord(n) reads the page at
// byte n * 512 and GetRecordCount() counts 512-byte units.
//
// Reading files written by other programs:
//   - an MDX inner page may be full (keys per page keys and the last child
//     pointer behind them); the pointer of entry n tells inner from leaf;
//   - an NDX whose byte 9 is no key-type letter keeps other data in bytes
//     8..11 (a record counter): it has no flags there, its key type is
//     numeric when offset 16 holds 1, and byte 23 marks a unique key;
//   - keys of other types than 'C', 'N' and 'F' ('D') are 8-byte doubles
//     and compare as such in both kinds;
//   - an NDX whose flag byte marks nothing is unique when byte 23 is 1.
#include "index/index_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>

#include "dbf/byte_order.h"
#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/lang_id.h"
#include "dbf/messages.h"
#include "expr/dbf_parser.h"
#include "index/index_cursor.h"
#include "index/index_key.h"
#include "platform/codepage.h"

namespace fmt = index_format;

namespace {

std::string Str(int64_t v) { return std::to_string(v); }

// Sort keys kept for collated comparisons (see SortKeyOf): some 25 MB for
// keys of 100 bytes.
constexpr size_t kMaxSortKeys = 1 << 16;
// The first byte of a sort key: made from the key without its trailing
// spaces, or from the whole key.
constexpr char kShortSortKey = 'S';
constexpr char kLongSortKey = 'L';

// Sorts `order` (places of keys in a batch) stably by `before`. Most keys
// of a batch are told apart by the eight bytes from where they stop being
// all alike ("SONG " in "SONG 1", "SONG 2", ...), so each place carries
// those bytes as a number, and `before` decides only between two whose
// numbers are equal. `bytes_of` gives a key's bytes in the order they
// compare (byte by byte, a shorter one first when it is the start of the
// other); with `zero_ends`, bytes past a zero byte do not count. Keys
// alike in fewer than `least_common` leading bytes are sorted by `before`
// alone.
template <typename BytesOf, typename Before>
void SortByLeadingBytes(std::vector<uint32_t>& order, BytesOf bytes_of, Before before,
                        bool descending, bool zero_ends, size_t least_common) {
  if (order.size() < 2) return;
  const std::string_view first = bytes_of(order[0]);
  size_t common = first.size();
  for (uint32_t k : order) {
    const std::string_view bytes = bytes_of(k);
    const size_t most = std::min(common, bytes.size());
    size_t i = 0;
    while (i < most && bytes[i] == first[i]) ++i;
    common = i;
  }
  if (common < least_common) {
    std::stable_sort(order.begin(), order.end(), before);
    return;
  }
  if (zero_ends && first.substr(0, common).find('\0') != std::string_view::npos) {
    // All alike up to a zero: all equal, and in their order already.
    return;
  }
  struct Placed {
    uint64_t lead;
    uint32_t k;
  };
  std::vector<Placed> placed;
  placed.reserve(order.size());
  for (uint32_t k : order) {
    const std::string_view bytes = bytes_of(k);
    uint64_t lead = 0;
    bool ended = false;
    for (size_t i = 0; i < 8; ++i) {
      const size_t at = common + i;
      uint8_t byte = 0;
      if (!ended && at < bytes.size()) byte = static_cast<uint8_t>(bytes[at]);
      if (zero_ends && byte == 0) ended = true;
      lead = lead << 8 | byte;
    }
    placed.push_back({lead, k});
  }
  std::stable_sort(placed.begin(), placed.end(), [&](const Placed& a, const Placed& b) {
    if (a.lead != b.lead) return descending ? a.lead > b.lead : a.lead < b.lead;
    return before(a.k, b.k);
  });
  for (size_t i = 0; i < placed.size(); ++i) order[i] = placed[i].k;
}

std::string UpperAnsi(std::string text) {
  platform::AnsiUpperBuff(text.data(), static_cast<int>(text.size()));
  return text;
}

bool IsNumericType(char type) { return type == 'N' || type == 'F'; }

bool IsKeyTypeLetter(uint8_t c) { return c == 'C' || c == 'N' || c == 'F' || c == 'D'; }

// The name part of a path, after its last separator.
std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void StampDate(uint8_t* at) {
  int year = 0, month = 0, day = 0;
  DecodeDate(NowDateTime(), &year, &month, &day);
  at[0] = static_cast<uint8_t>(year - 1900);
  at[1] = static_cast<uint8_t>(month);
  at[2] = static_cast<uint8_t>(day);
}

}  // namespace

TIndexFile::TIndexFile(TDbfFile* dbf_file) : dbf_file_(dbf_file), sort_keys_(kMaxSortKeys) {
  SetModeBeforeExclusive(dbf_file != nullptr ? dbf_file->ModeBeforeExclusive() : amNone);
}

TIndexFile::~TIndexFile() {
  try {
    CloseIndexFile();
  } catch (...) {
    // A destructor releases; what could not be written is lost.
  }
  // Trees a failed close left behind go now, while the page cache their
  // pages write through is still there (members go after this body, the
  // cache before the slots).
  for (TagSlot& slot : slots_) {
    try {
      slot.root.reset();
    } catch (...) {
      // As above.
    }
  }
}

// ---- Geometry -------------------------------------------------------------------

int32_t TIndexFile::KeyLength() const {
  return current_header_ != nullptr ? ReadLE16(current_header_ + fmt::kTagKeyLengthOffset) : 0;
}

int32_t TIndexFile::EntrySize() const {
  return current_header_ != nullptr ? ReadLE16(current_header_ + fmt::kTagEntrySizeOffset) : 0;
}

int32_t TIndexFile::KeysPerPage() const {
  return current_header_ != nullptr ? ReadLE16(current_header_ + fmt::kTagKeysPerPageOffset) : 0;
}

int32_t TIndexFile::FirstPage() const {
  return is_mdx_ ? fmt::kMdxFirstFreeBlock : fmt::kNdxHeaderSize / fmt::kBlockSize;
}

int32_t TIndexFile::UnitCount() { return GetRecordCount(); }

int32_t TIndexFile::SlotsInUse() const {
  return is_mdx_ ? std::min(TagCount(), fmt::kMaxTags) : 1;
}

int32_t TIndexFile::TagCount() const {
  if (!is_mdx_) return 1;
  return ReadLE16(Header() + fmt::kMdxTagCountOffset);
}

int32_t TIndexFile::TagCapacity() const {
  if (tag_descriptor_size_ <= 0) return 0;
  const int32_t fit = (HeaderSize() - tag_table_offset_) / tag_descriptor_size_;
  return std::clamp(fit, 0, fmt::kMaxTags);
}

uint8_t* TIndexFile::HeaderOfSlot(int32_t i) {
  if (!is_mdx_) return Header();
  return slots_[static_cast<size_t>(i)].header.data();
}

uint8_t* TIndexFile::GetTagDescriptor(int32_t i) {
  return Header() + tag_table_offset_ + static_cast<int64_t>(i) * tag_descriptor_size_;
}

TIndexTag& TIndexFile::ViewOf(int32_t i, TIndexTag& view) {
  const int64_t at = tag_table_offset_ + static_cast<int64_t>(i) * tag_descriptor_size_;
  const int64_t room = std::min<int64_t>(tag_descriptor_size_, HeaderSize() - at);
  if (i < 0 || at < 0 || room <= 0) {
    view.SetTag(nullptr, 0);
  } else {
    view.SetTag(Header() + at, static_cast<int32_t>(room));
  }
  return view;
}

int32_t TIndexFile::HeaderPageOfSlot(int32_t i) {
  if (!is_mdx_) return 0;
  return ViewOf(i, *scratch_tag_view_).GetHeaderPageNo();
}

std::unique_ptr<TIndexPage> TIndexFile::MakePage() {
  if (is_mdx_) return std::make_unique<TMdxPage>(this);
  return std::make_unique<TNdxPage>(this);
}

TIndexPage* TIndexFile::CurrentRoot() const {
  if (current_slot_ < 0) return nullptr;
  return slots_[static_cast<size_t>(current_slot_)].root.get();
}

TIndexPage* TIndexFile::CurrentLeaf() const {
  TIndexPage* page = CurrentRoot();
  if (page == nullptr) return nullptr;
  while (page->LowerPage() != nullptr) page = page->LowerPage();
  return page;
}

void TIndexFile::Damaged(const std::string& what) const {
  throw EDbfError(MsgIndexDamaged, FileName(), what);
}

// ---- Opening and closing ---------------------------------------------------------

void TIndexFile::OpenIndexFile() {
  if (opened_) return;
  created_ = false;
  ignore_index_ = false;
  no_maintenance_ = false;
  SetVirtualLocks(false);
  DropCache();
  OpenFile();
  try {
    SetPageOffsetByHeader(false);
    maintained_ = false;
    search_key_ = nullptr;
    search_rec_no_ = -1;
    locked_tag_header_page_ = -1;
    tag_header_page_ = 0;
    tag_view_.reset();
    scratch_tag_view_.reset();
    if (table_code_page_ == 0 && dbf_file_ != nullptr) table_code_page_ = dbf_file_->UseCodePage();
    const std::string name = NamePart(FileName());
    const size_t dot = name.rfind('.');
    is_mdx_ = dot != std::string::npos && UpperAnsi(name.substr(dot)) == ".MDX";
    const bool create = IsCreateMode(Mode());

    if (is_mdx_) {
      entry_header_size_ = fmt::kMdxEntryHeaderSize;
      page_header_size_ = fmt::kMdxPageHeaderSize;
      SetHeaderSize(fmt::kMdxHeaderSize);
      SetRecordSize(fmt::kMdxPageSize);
      SetPageSize(fmt::kBlockSize);
      if (create) {
        const TTableFormat format = dbf_file_ != nullptr ? dbf_file_->TableFormat() : tfDBase4;
        index_version_ = format == tfDBase7   ? fmt::kMdx7Version
                         : format == tfFoxPro ? fmt::kMdxFoxVersion
                                              : fmt::kMdx4Version;
      } else {
        index_version_ = Header()[fmt::kMdxVersionOffset] == fmt::kMdx7VersionByte
                             ? fmt::kMdx7Version
                             : fmt::kMdx4Version;
      }
      if (index_version_ == fmt::kMdx7Version) {
        tag_view_ = std::make_unique<TMdx7Tag>();
        scratch_tag_view_ = std::make_unique<TMdx7Tag>();
      } else {
        tag_view_ = std::make_unique<TMdx4Tag>();
        scratch_tag_view_ = std::make_unique<TMdx4Tag>();
      }
      for (TagSlot& slot : slots_) slot.header.assign(static_cast<size_t>(RecordSize()), 0);
      current_slot_ = 0;
      current_header_ = slots_[0].header.data();
      SetLocale(LocaleBinary);
    } else {
      index_version_ = fmt::kNdxVersion;
      entry_header_size_ = fmt::kNdxEntryHeaderSize;
      page_header_size_ = fmt::kNdxPageHeaderSize;
      SetHeaderSize(fmt::kNdxHeaderSize);
      SetRecordSize(fmt::kNdxPageSize);
      current_header_ = Header();
      slots_[0].parser = std::make_unique<TDbfParser>(dbf_file_);
      slots_[0].root = MakePage();
      current_parser_ = slots_[0].parser.get();
      current_slot_ = 0;
      current_tag_ = 0;
      SetLocale(LocaleBinary);
      if (!create) {
        const std::string expression = ReadExpression(current_header_);
        current_parser_->SetCollationLocale(LocaleBinary);
        if (!expression.empty()) current_parser_->Parse(expression);
      }
    }

    if (create) {
      std::fill(Header(), Header() + HeaderSize(), 0);
      ClearIndex();
      created_ = true;
    } else {
      if (is_mdx_) ChooseLocale();
      if (!ignore_index_) ReadTags();
    }
    SetUpdateMode(IndexUpdateMode::kAllTags);
    maintained_ = !no_maintenance_;
    opened_ = true;
  } catch (...) {
    DropTags();
    CloseFile();
    throw;
  }
}

std::string TIndexFile::ReadExpression(const uint8_t* header) {
  const uint8_t* text = header + fmt::kTagExpressionOffset;
  const uint8_t* end = FindByte(text, 0, fmt::kTagExpressionCapacity);
  const size_t length = end != nullptr ? static_cast<size_t>(end - text)
                                       : static_cast<size_t>(fmt::kTagExpressionCapacity);
  return std::string(reinterpret_cast<const char*>(text), length);
}

void TIndexFile::DropTags() {
  current_parser_ = nullptr;
  current_header_ = nullptr;
  current_slot_ = -1;
  current_tag_ = -1;
  tag_name_.clear();
  tag_name_stale_ = false;
  for (TagSlot& slot : slots_) {
    slot.root.reset();
    slot.parser.reset();
    slot.header.clear();
    slot.header_dirty = false;
  }
  tag_view_.reset();
  scratch_tag_view_.reset();
}

void TIndexFile::CloseIndexFile() {
  if (!opened_) return;
  Flush();
  CutFreeTail();
  DropTags();
  DropCache();
  CloseFile();
  opened_ = false;
}

void TIndexFile::ReadTags() {
  ReadHeader();
  ResetWalk(0);
  if (!is_mdx_) {
    TIndexPage* root = slots_[0].root.get();
    root->Clear();
    CheckKeyLayout();
    ApplyTagFlags();
    if (!for_rebuild_) LoadRoot();
    return;
  }
  for (TagSlot& slot : slots_) slot.header_dirty = false;
  tag_descriptor_size_ = Header()[fmt::kMdxDescriptorSizeOffset];
  tag_table_offset_ = fmt::kMdxTagTableBase + tag_descriptor_size_;
  const int32_t count = TagCount();
  if (count > fmt::kMaxTags || (count > 0 && tag_descriptor_size_ < 8) ||
      tag_table_offset_ + static_cast<int64_t>(count) * tag_descriptor_size_ > HeaderSize()) {
    Damaged("its header lists " + Str(count) + " tags of " + Str(tag_descriptor_size_) +
            " bytes each, more than the header holds");
  }
  for (int32_t i = 0; i < count; ++i) {
    TagSlot& slot = slots_[static_cast<size_t>(i)];
    const int32_t header_page = ViewOf(i, *scratch_tag_view_).GetHeaderPageNo();
    if (header_page < FirstPage() || header_page >= UnitCount()) {
      Damaged("tag " + Str(i + 1) + " names header page " + Str(header_page) +
              ", which lies outside the file");
    }
    std::fill(slot.header.begin(), slot.header.end(), 0);
    ReadRecord(header_page, slot.header.data());
    if (!slot.parser) slot.parser = std::make_unique<TDbfParser>(dbf_file_);
    if (!slot.root) slot.root = MakePage();
    current_slot_ = i;
    current_header_ = slot.header.data();
    current_parser_ = slot.parser.get();
    CheckKeyLayout();
    ApplyTagFlags();
    slot.root->Clear();
    if (!for_rebuild_) LoadRoot();
    slot.parser->SetCollationLocale(locale_);
    const std::string expression = ReadExpression(current_header_);
    if (!expression.empty()) slot.parser->Parse(expression);
  }
  current_tag_ = -1;
  tag_name_.clear();
  tag_name_stale_ = false;
}

void TIndexFile::LoadRoot() {
  TIndexPage* root = CurrentRoot();
  const int32_t page = static_cast<int32_t>(ReadLE32(current_header_ + fmt::kTagRootOffset));
  slots_[static_cast<size_t>(current_slot_)].disk_root = page;
  root->LoadPage(page);
  root->GotoFirst();
}

// ---- Locale -----------------------------------------------------------------------

uint32_t TIndexFile::LocaleOfLangId(uint8_t id) const { return LangIdInfo(id).locale; }

void TIndexFile::ChooseLocale() {
  const uint8_t table_id = dbf_file_ != nullptr ? dbf_file_->FileLangId() : 0;
  const uint8_t index_id = Header()[fmt::kMdxLangIdOffset];
  TLocaleError error = leNoError;
  if (table_id == 0) {
    SetLocale(index_id == 0 ? LocaleBinary : LocaleOfLangId(index_id));
  } else if (index_id != 0 && index_id != table_id) {
    error = leLanguageMismatch;
  } else {
    SetLocale(LocaleOfLangId(table_id));
  }
  if (error == leNoError && locale_ == LocaleUnknown) error = leNoLocaleForLanguage;
  if (error == leNoError && locale_ != LocaleBinary) {
    const std::vector<uint32_t> supported = platform::SupportedLocales();
    if (!std::binary_search(supported.begin(), supported.end(), locale_)) {
      error = leLocaleUnsupported;
    }
  }
  if (error == leNoError) return;
  TLocaleSolution solution = lsSkipIndex;
  if (on_locale_error_) on_locale_error_(error, solution);
  if (solution == lsSkipIndex) {
    ignore_index_ = true;
  } else if (solution == lsReadOnlyIndex) {
    no_maintenance_ = true;
  } else {
    SetLocale(solution);
  }
}

void TIndexFile::SetLocale(uint32_t lcid) {
  locale_ = lcid;
  sort_keys_.Clear();
  search_sort_source_.clear();
  search_long_key_.clear();
  collation_ = TextCollation(lcid, table_code_page_, table_code_page_);
  collation_code_page_ = collation_.CollationCodePage();
  MakeSortKeyMakers();
}

void TIndexFile::MakeSortKeyMakers() {
  // A key whose bytes each stand for one character, in both code pages,
  // translates byte by byte: a table of 256 bytes does what TranslateText
  // does to a whole key, and the collation's code units follow from it.
  stored_sort_keys_.reset();
  search_sort_keys_.reset();
  if (locale_ == LocaleBinary || !platform::IsPlainSingleByte(table_code_page_) ||
      !platform::IsPlainSingleByte(collation_code_page_)) {
    return;
  }
  std::array<uint8_t, 256> same{};
  std::array<uint8_t, 256> translated{};
  for (int b = 0; b < 256; ++b) {
    same[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
    const char c = static_cast<char>(b);
    char out[8] = {};
    if (table_code_page_ != collation_code_page_) {
      char16_t unit[2];
      if (platform::MultiByteToWide(table_code_page_, &c, 1, unit, 2) != 1 ||
          platform::WideToMultiByte(collation_code_page_, unit, 1, out, sizeof out) != 1) {
        return;
      }
    }
    TranslateText(table_code_page_, collation_code_page_, &c, out, 1);
    translated[static_cast<size_t>(b)] = static_cast<uint8_t>(out[0]);
  }
  auto stored = std::make_unique<platform::LocaleSortKeys>(locale_, 0, translated);
  auto search = std::make_unique<platform::LocaleSortKeys>(locale_, 0, same);
  if (!stored->Usable() || !search->Usable()) return;
  stored_sort_keys_ = std::move(stored);
  search_sort_keys_ = std::move(search);
  key_bytes_ = translated;
  key_bytes_same_ = translated == same;
}

void TIndexFile::MakeSortKey(const uint8_t* key, std::string* sort_key, bool short_one) const {
  const int length = KeyLength();
  const char* text = reinterpret_cast<const char*>(key);
  if (!stored_sort_keys_) {
    collation_.ToCollationCodePage(text, length, &collation_scratch_);
    text = collation_scratch_.data();
  }
  MakeMarkedSortKey(stored_sort_keys_.get(), text, length, short_one, sort_key);
}

void TIndexFile::MakeMarkedSortKey(const platform::LocaleSortKeys* maker, const char* text,
                                   int length, bool short_one, std::string* sort_key) const {
  if (maker != nullptr && short_one && maker->MakeShort(text, length, sort_key)) {
    sort_key->insert(sort_key->begin(), kShortSortKey);
    return;
  }
  if (maker != nullptr) {
    maker->Make(text, length, sort_key);
  } else {
    *sort_key = platform::LocaleSortKey(locale_, 0, text, length);
  }
  sort_key->insert(sort_key->begin(), kLongSortKey);
}

void TIndexFile::ApplyTagFlags() {
  if (current_header_ == nullptr) return;
  uint8_t flags = current_header_[fmt::kTagFlagsOffset];
  uint8_t type = current_header_[fmt::kTagKeyTypeOffset];
  if (!is_mdx_ && !IsKeyTypeLetter(type)) {
    // An NDX of the older kind: no flag byte, the key type in offset 16.
    flags = current_header_[fmt::kTagUniqueOffset] != 0 ? fmt::kFlagUnique : 0;
    type = ReadLE16(current_header_ + fmt::kTagNumericNdxOffset) == 1 ? 'N' : 'C';
  } else if (!is_mdx_ && (flags & (fmt::kFlagUnique | fmt::kFlagDistinct)) == 0 &&
             current_header_[fmt::kTagUniqueOffset] == fmt::kUniqueByteUnique) {
    // Other writers of NDX files mark a unique key in byte 23 alone.
    flags |= fmt::kFlagUnique;
  }
  key_type_ = static_cast<char>(type);
  descending_ = (flags & fmt::kFlagDescending) != 0;
  unique_mode_ = (flags & fmt::kFlagDistinct) != 0 ? fmt::kUniqueDistinct
                 : (flags & fmt::kFlagUnique) != 0 ? fmt::kUniqueKeep
                                                   : fmt::kUniqueNone;
  const int32_t length = KeyLength();
  if (key_type_ == 'C') {
    key_kind_ = locale_ == LocaleBinary ? KeyKind::kBinary : KeyKind::kCollated;
  } else if (is_mdx_ && IsNumericType(key_type_) && length >= fmt::kDecimalKeyLength) {
    key_kind_ = KeyKind::kDecimal;
  } else if (length == fmt::kDoubleKeyLength) {
    key_kind_ = KeyKind::kDouble;
  } else {
    key_kind_ = KeyKind::kBinary;
  }
}

void TIndexFile::TranslateKey(const uint8_t* source, uint8_t* destination) const {
  const int32_t length = KeyLength();
  if (table_code_page_ == collation_code_page_ || (stored_sort_keys_ && key_bytes_same_)) {
    if (source != destination) std::memmove(destination, source, static_cast<size_t>(length));
    return;
  }
  if (stored_sort_keys_) {
    platform::MapBytes(key_bytes_, source, destination, length);
    return;
  }
  TranslateText(table_code_page_, collation_code_page_, reinterpret_cast<const char*>(source),
                reinterpret_cast<char*>(destination), length);
}

int TIndexFile::KeyCompare(const uint8_t* a, const uint8_t* b) const {
  const int32_t length = KeyLength();
  switch (key_kind_) {
    case KeyKind::kBinary:
      return CompareBinaryKeys(a, b, length);
    case KeyKind::kCollated: {
      // Both sort keys stay valid: the cache is cleared only before a new
      // key goes in, and the second lookup may add one.
      int c = 0;
      if (stored_sort_keys_ &&
          stored_sort_keys_->CompareShort(reinterpret_cast<const char*>(a), *stored_sort_keys_,
                                          reinterpret_cast<const char*>(b), length, &c)) {
        return c;
      }
      if (sort_keys_.size() + 2 >= kMaxSortKeys) sort_keys_.Clear();
      const std::string_view sort_a = SortKeyOf(a);
      return CompareCollated(sort_a, a, false, SortKeyOf(b), b);
    }
    case KeyKind::kDouble:
      return CompareDoubleKeys(a, b);
    case KeyKind::kDecimal:
      return CompareDecimalKeys(a, b);
  }
  return 0;
}

int TIndexFile::CompareKeys(const uint8_t* a, const uint8_t* b) const {
  const int c = KeyCompare(a, b);
  return descending_ ? -c : c;
}

int TIndexFile::SearchCompare(const uint8_t* entry_key) const {
  if (key_kind_ != KeyKind::kCollated) return KeyCompare(search_key_, entry_key);
  int c = 0;
  if (search_sort_keys_ && search_sort_keys_->ComparesShortTexts()) {
    // A search compares one key with many: its length without the spaces
    // is kept with a copy of it.
    const size_t length = static_cast<size_t>(KeyLength());
    if (search_short_source_.size() != length ||
        std::memcmp(search_short_source_.data(), search_key_, length) != 0) {
      search_short_source_.assign(reinterpret_cast<const char*>(search_key_), length);
      search_short_length_ = search_sort_keys_->ShortTextLength(search_short_source_.data(),
                                                               static_cast<int>(length));
    }
    if (search_sort_keys_->CompareShort(reinterpret_cast<const char*>(search_key_),
                                        search_short_length_, *stored_sort_keys_,
                                        reinterpret_cast<const char*>(entry_key),
                                        static_cast<int>(length), &c)) {
      return c;
    }
  }
  const std::string& search = SearchSortKey();
  return CompareCollated(search, search_key_, true, SortKeyOf(entry_key), entry_key);
}

// ---- Collation sort keys ------------------------------------------------------------
//
// A collated comparison converts both texts and runs the collation over
// them; a search makes some twenty comparisons with the same search key, and
// the keys of upper pages meet every search. Each key's sort key is made
// once and kept (by the key's bytes), and comparisons compare sort keys,
// which order texts exactly as the collation does.
//
// Most keys are text and then spaces up to the key's length; the collation
// walks the spaces too, five times the work of the text itself. Where the
// text's characters allow it (LocaleSortKeys::MakeShort), a key's sort key
// is the one of the text without the spaces, which orders such keys alike;
// other keys have the sort key of the whole key. The first byte of a sort
// key tells which; a short and a long one do not compare, and the two keys
// then compare by their long sort keys, kept beside the short ones. Where
// the weights of the plain characters are known, two keys that have short
// sort keys compare without them (LocaleSortKeys::CompareShort): no sort
// key is made or looked up.

int TIndexFile::CompareSortKeys(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string_view TIndexFile::SortKeyOf(const uint8_t* key) const {
  const size_t length = static_cast<size_t>(KeyLength());
  const std::string_view bytes(reinterpret_cast<const char*>(key), length);
  std::string_view kept;
  if (sort_keys_.Find(bytes, &kept)) return kept;
  if (sort_keys_.Full()) sort_keys_.Clear();
  MakeSortKey(key, &sort_key_scratch_);
  return sort_keys_.Add(bytes, sort_key_scratch_);
}

const std::string& TIndexFile::LongSortKeyOf(const uint8_t* key, std::string* out) const {
  // Kept under the key's bytes, zeros and the key's length: longer than
  // any key of any tag, so no key's own entry.
  const size_t length = static_cast<size_t>(KeyLength());
  long_probe_.assign(reinterpret_cast<const char*>(key), length);
  long_probe_.resize(std::max<size_t>(length, fmt::kMaxKeyLength) + 1, '\0');
  long_probe_.push_back(static_cast<char>(length));
  std::string_view kept;
  if (sort_keys_.Find(long_probe_, &kept)) {
    out->assign(kept);
    return *out;
  }
  MakeSortKey(key, out, false);
  if (sort_keys_.Full()) sort_keys_.Clear();
  sort_keys_.Add(long_probe_, *out);
  return *out;
}

void TIndexFile::MakeSearchSortKey(bool short_one, std::string* sort_key) const {
  MakeMarkedSortKey(search_sort_keys_.get(), search_sort_source_.data(),
                    static_cast<int>(search_sort_source_.size()), short_one, sort_key);
}

const std::string& TIndexFile::SearchSortKey() const {
  const size_t length = static_cast<size_t>(KeyLength());
  if (search_sort_source_.size() != length ||
      std::memcmp(search_sort_source_.data(), search_key_, length) != 0) {
    search_sort_source_.assign(reinterpret_cast<const char*>(search_key_), length);
    search_long_key_.clear();
    MakeSearchSortKey(true, &search_sort_key_);
  }
  return search_sort_key_;
}

const std::string& TIndexFile::SearchLongSortKey() const {
  if (search_sort_key_.front() == kLongSortKey) return search_sort_key_;
  if (search_long_key_.empty()) MakeSearchSortKey(false, &search_long_key_);
  return search_long_key_;
}

int TIndexFile::CompareCollated(std::string_view sort_a, const uint8_t* a, bool a_search,
                                std::string_view sort_b, const uint8_t* b) const {
  if (sort_a.front() == sort_b.front()) return CompareSortKeys(sort_a, sort_b);
  // The long ones: the one at hand copied first, as making the other may
  // clear the cache that holds it.
  std::string& long_a = long_scratch_[0];
  std::string& long_b = long_scratch_[1];
  if (sort_b.front() == kLongSortKey) {
    long_b.assign(sort_b);
    if (a_search) {
      long_a = SearchLongSortKey();
    } else {
      LongSortKeyOf(a, &long_a);
    }
  } else {
    long_a.assign(sort_a);
    LongSortKeyOf(b, &long_b);
  }
  return CompareSortKeys(long_a, long_b);
}

// ---- The page cache ---------------------------------------------------------------
//
// While the file is held alone nobody else reads it, and pages need not
// reach it before Flush: reading a page once and writing it once saves the
// system calls that otherwise cost more than the tree itself. The cache is
// bounded; past its bound the dirty pages no tree on the disk reaches are
// written, and the older half of the clean pages goes (see TrimCache).
// Pages past the end of the file are never cached: a page comes into being
// by AllocatePage, which writes it to the file at once, so that a full disk
// shows while nothing refers to the page yet.

namespace {

constexpr size_t kMaxCachedPages = 16 * 1024;  // 16 MiB of 1 KB MDX pages
constexpr int64_t kMaxHeldKeys = 8192;
// The appends RoomForHeldKeys lets hold back keys on one count of pages,
// and the most pages it adds to the file in one write.
constexpr int64_t kHeldRoomStep = 64;
constexpr int64_t kMaxPageRun = 256;
// The most bytes of neighbouring pages one write of a write-out takes.
constexpr size_t kMaxWriteRun = 256 * 1024;

}  // namespace

size_t TIndexFile::CacheBound() const {
  return cache_bound_ > 0 ? cache_bound_ : kMaxCachedPages;
}

bool TIndexFile::CacheFull() const {
  return page_cache_.size() >= std::max(CacheBound(), trim_at_);
}

int32_t TIndexFile::ReadRecord(int32_t n, void* buffer) {
  if (!Caching()) return TPagedFile::ReadRecord(n, buffer);
  auto it = page_cache_.find(n);
  if (it != page_cache_.end()) {
    it->second.used = ++cache_clock_;
    std::memcpy(buffer, it->second.bytes.data(), it->second.bytes.size());
    return static_cast<int32_t>(it->second.bytes.size());
  }
  const int32_t got = TPagedFile::ReadRecord(n, buffer);
  if (got == RecordSize()) {
    if (CacheFull()) TrimCache();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    CachedPage& page = CachePage(n);
    page.bytes.assign(bytes, bytes + got);
    page.dirty = false;
  }
  return got;
}

TIndexFile::CachedPage& TIndexFile::CachePage(int32_t n) {
  // A page's bytes come from one the cache let go when they can: pages
  // come and go with every write-out.
  auto [it, added] = page_cache_.try_emplace(n);
  if (added && !spare_pages_.empty()) {
    it->second.bytes = std::move(spare_pages_.back());
    spare_pages_.pop_back();
  }
  it->second.used = ++cache_clock_;
  return it->second;
}

void TIndexFile::UncachePage(int32_t n) {
  auto it = page_cache_.find(n);
  if (it != page_cache_.end()) {
    spare_pages_.push_back(std::move(it->second.bytes));
    page_cache_.erase(it);
  }
  dirty_pages_.erase(n);
}

void TIndexFile::WriteRecord(int32_t n, const void* buffer) {
  if (!Caching() || n + PagesPerRecord() > UnitCount()) {
    UncachePage(n);
    TPagedFile::WriteRecord(n, buffer);
    return;
  }
  if (CacheFull() && page_cache_.count(n) == 0) TrimCache();
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  CachedPage& page = CachePage(n);
  page.bytes.assign(bytes, bytes + RecordSize());
  page.dirty = true;
  dirty_pages_.insert(n);
}

void TIndexFile::WriteOutCache() {
  std::vector<int32_t> dirty = dirty_pages_.Items();
  dirty_pages_.clear();
  std::sort(dirty.begin(), dirty.end());
  for (int32_t n : dirty) {
    CachedPage& page = page_cache_[n];
    TPagedFile::WriteRecord(n, page.bytes.data());
    page.dirty = false;
  }
}

void TIndexFile::DropCache() {
  page_cache_.clear();
  trim_at_ = 0;
  spare_pages_.clear();
  dirty_pages_.clear();
  ForgetWriteOutState();
}

void TIndexFile::TrimCache() {
  // Changed pages that no tree on the disk reaches may go to the file at
  // any time; the others wait for the write-out (see below).
  for (int32_t n : dirty_pages_.Items()) {
    if (!fresh_pages_.contains(n)) continue;
    CachedPage& page = page_cache_[n];
    TPagedFile::WriteRecord(n, page.bytes.data());
    page.dirty = false;
    dirty_pages_.erase(n);
  }
  // The older half of the clean pages goes (a run of appends keeps coming
  // back to the pages along its way, not to those it left behind); their
  // bytes serve the pages the cache takes next.
  std::vector<uint64_t> ages;
  ages.reserve(page_cache_.size());
  for (const auto& [n, page] : page_cache_) {
    if (!page.dirty) ages.push_back(page.used);
  }
  if (!ages.empty()) {
    auto middle = ages.begin() + static_cast<std::ptrdiff_t>(ages.size() / 2);
    std::nth_element(ages.begin(), middle, ages.end());
    const uint64_t newest_to_go = *middle;
    for (auto it = page_cache_.begin(); it != page_cache_.end();) {
      if (it->second.dirty || it->second.used > newest_to_go) {
        ++it;
        continue;
      }
      spare_pages_.push_back(std::move(it->second.bytes));
      it = page_cache_.erase(it);
    }
  }
  // Pages that must wait for the write-out may fill the cache: the next
  // trim comes only after as many new pages again as half the bound.
  trim_at_ = page_cache_.size() + CacheBound() / 2;
}

void TIndexFile::TryExclusive() {
  WriteOutCache();
  DropCache();
  TPagedFile::TryExclusive();
  if (!NeedLocks()) ReadTreesAgain();
}

void TIndexFile::BeginHeldAlone() {
  GateLock gate(*this);
  if (HeldAlone()) return;
  TPagedFile::BeginHeldAlone();
  if (HeldAlone()) ReadTreesAgain();
}

bool TIndexFile::EndHeldAlone() {
  GateLock gate(*this);
  if (!HeldAlone()) return true;
  bool written = true;
  try {
    PutOutForOthers();
  } catch (const std::exception&) {
    written = false;
    DropCache();
  }
  return TPagedFile::EndHeldAlone() && written;
}

void TIndexFile::ReadTreesAgain() {
  if (!opened_ || for_rebuild_) return;
  KeptTag kept(*this);
  const Place place = RememberPlace(current_tag_ >= 0 ? CurrentLeaf() : nullptr);
  ReadHeader();
  const int32_t count = SlotsInUse();
  for (int32_t i = 0; i < count; ++i) {
    TagSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.root) continue;
    SelectTag(i);
    if (is_mdx_) ReadRecord(tag_header_page_, slot.header.data());
    CheckKeyLayout();
    slot.root->Clear();
    LoadRoot();
  }
  kept.Restore();
  if (current_tag_ >= 0) ReturnTo(place);
}

void TIndexFile::PutOutForOthers() {
  if (opened_) {
    Flush();
    CutFreeTail();
  }
  WriteOutCache();
  DropCache();
}

void TIndexFile::EndExclusive() {
  PutOutForOthers();
  TPagedFile::EndExclusive();
}

// ---- Key layout, pages and headers -----------------------------------------------

void TIndexFile::CalcKeyLayout() {
  const int32_t size = (KeyLength() + entry_header_size_ + 3) / 4 * 4;
  int32_t keys = (RecordSize() - page_header_size_) / size;
  if (!is_mdx_) {
    // Some readers of NDX files refuse a header whose keys per page exceed
    // what they work out themselves: the page less 16 bytes, divided by the
    // key length plus 8. The figure is at most that (a page rarely holds one
    // key fewer than it could).
    keys = std::min(keys, (RecordSize() - fmt::kNdxReaderReserve) / (KeyLength() + 8));
  }
  WriteLE16(current_header_ + fmt::kTagEntrySizeOffset, static_cast<uint16_t>(size));
  WriteLE16(current_header_ + fmt::kTagKeysPerPageOffset, static_cast<uint16_t>(keys));
}

void TIndexFile::CheckKeyLayout() {
  // Every figure must fit a page (entries behind the page header), the key
  // our buffers (100 bytes), and a page must hold three keys at least (one
  // with fewer could not be split).
  const int32_t length = KeyLength();
  const int32_t size = EntrySize();
  const int64_t keys = KeysPerPage();
  if (length > fmt::kMaxKeyLength || size < length + entry_header_size_ || keys < 3 ||
      keys * size > RecordSize() - page_header_size_) {
    WriteLE16(current_header_ + fmt::kTagKeyLengthOffset,
              static_cast<uint16_t>(std::min(length, fmt::kMaxKeyLength)));
    CalcKeyLayout();
  }
}

int32_t TIndexFile::AllocatePage() {
  held_room_ = 0;
  if (Caching() && !clearing_index_ && !free_pages_.empty()) {
    // A page that no tree on the disk reaches any more (see "Write-out").
    const int32_t page = free_pages_.back();
    free_pages_.pop_back();
    fresh_pages_.insert(page);
    return page;
  }
  const int32_t page = AllocatePageAtEnd();
  if (Caching()) fresh_pages_.insert(page);
  return page;
}

int32_t TIndexFile::AllocatePageAtEnd() {
  int32_t taken = 0;
  return AllocatePagesAtEnd(1, &taken);
}

int32_t TIndexFile::AllocatePagesAtEnd(int32_t count, int32_t* taken) {
  // More than one page only where they all lie past the end of the file.
  if (count < 1 || (count > 1 && (!is_mdx_ || clearing_index_))) count = 1;
  const int64_t step = PagesPerRecord();
  const bool lock_here = locked_tag_header_page_ != 0;
  if (lock_here) {
    LockIndexPage(0);
    if (NeedLocks()) ReadHeader();
  }
  int64_t next = 0;
  if (is_mdx_) {
    // Pages are taken from the end of the file: a damaged count that points
    // into the file would hand out pages of other tags. Only clearing the
    // whole file starts again after the header.
    next = ReadLE32(Header() + fmt::kMdxNextFreeBlockOffset);
    if (next < FirstPage()) next = FirstPage();
    if (!clearing_index_) next = std::max<int64_t>(next, UnitCount());
  } else {
    // An NDX is one tree: clearing it starts again at page 1.
    next = ReadLE32(current_header_ + fmt::kTagPageCountOffset);
    if (next < FirstPage()) next = FirstPage();
  }
  if (next + count * step > fmt::kMaxUnits) count = 1;
  if (next + step > fmt::kMaxUnits) {
    if (lock_here) UnlockIndexPage(0);
    Damaged("its next free page " + Str(next) + " lies beyond the 2 GB a file may hold");
  }
  const int32_t page = static_cast<int32_t>(next);
  if (page + step > UnitCount()) {
    // The file grows now, before anything refers to the page: a full disk
    // refuses the page here, while the tree is still as it was. Pages past
    // the end of the file are never cached.
    const int64_t size = Stream()->Size();
    const bool had_error = WriteError();
    // All but the last in one write; the last as a record, which counts
    // the pages the file gained.
    std::vector<uint8_t>& blank = blank_pages_;  // zeros, kept
    const size_t bytes = static_cast<size_t>(RecordSize()) * static_cast<size_t>(count);
    if (blank.size() < bytes) blank.resize(bytes, 0);
    if (count > 1) {
      WriteBlock(blank.data(), RecordSize() * (count - 1), CalcPageOffset(page));
    }
    WriteRecord(page + static_cast<int32_t>((count - 1) * step), blank.data());
    const bool grown =
        (had_error || !WriteError()) && UnitCount() >= page + count * step;
    if (!grown) {
      if (size >= 0) TruncateTo(size);
      if (!had_error) ResetError();
      if (lock_here) UnlockIndexPage(0);
      throw EDbfWriteError(MsgWriteIndexError);
    }
  }
  if (is_mdx_) {
    WriteLE32(Header() + fmt::kMdxNextFreeBlockOffset,
              static_cast<uint32_t>(page + count * step));
    WriteFileHeader();
  }
  if (current_header_ != nullptr) {
    const uint32_t pages = ReadLE32(current_header_ + fmt::kTagPageCountOffset);
    WriteLE32(current_header_ + fmt::kTagPageCountOffset,
              is_mdx_ ? pages + static_cast<uint32_t>(count * step)
                      : static_cast<uint32_t>(page + count * step));
    WriteHeader();
  }
  if (lock_here) UnlockIndexPage(0);
  *taken = count;
  return page;
}

void TIndexFile::WriteFileHeader() { TPagedFile::WriteHeader(); }

void TIndexFile::WriteHeader() {
  if (!is_mdx_) {
    WriteFileHeader();
    return;
  }
  if (current_slot_ < 0) return;
  if (NeedLocks()) {
    WriteTagHeader(current_slot_);
  } else {
    slots_[static_cast<size_t>(current_slot_)].header_dirty = true;
  }
}

void TIndexFile::WriteTagHeader(int32_t i) {
  TagSlot& slot = slots_[static_cast<size_t>(i)];
  slot.header_dirty = false;
  const int32_t page = HeaderPageOfSlot(i);
  if (page < FirstPage() || slot.header.empty()) return;
  if (writing_out_) {
    // The last write of a tag's write-out goes to the file at once.
    UncachePage(page);
    TPagedFile::WriteRecord(page, slot.header.data());
    return;
  }
  WriteRecord(page, slot.header.data());
}

void TIndexFile::Flush() {
  if (!Active()) return;
  if (opened_ && AnyHeldKeys()) SettleHeldKeys();
  if (Caching()) {
    CommitTrees();
    FlushHeader();
    TPagedFile::Flush();
    return;
  }
  if (is_mdx_) {
    for (int32_t i = 0; i < fmt::kMaxTags; ++i) {
      TagSlot& slot = slots_[static_cast<size_t>(i)];
      if (slot.header_dirty) WriteTagHeader(i);
      if (slot.root) slot.root->WriteTree();
    }
  } else if (slots_[0].root) {
    slots_[0].root->WriteTree();
  }
  WriteOutCache();
  FlushHeader();
  TPagedFile::Flush();
}

void TIndexFile::SetDataFileName(const std::string& file_name) {
  std::string base = NamePart(file_name);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos) base = base.substr(0, base.find(base.substr(dot)));
  uint8_t* at = Header() + fmt::kMdxFileNameOffset;
  std::fill(at, at + fmt::kMdxFileNameLength, 0);
  std::memcpy(at, base.data(), std::min<size_t>(base.size(), fmt::kMdxFileNameLength));
}

void TIndexFile::SetUpdateDate() { StampDate(Header() + fmt::kMdxUpdateDateOffset); }

std::string TIndexFile::GetIndexName() const { return is_mdx_ ? TagName() : FileName(); }

const std::string& TIndexFile::TagName() const {
  if (tag_name_stale_) {
    tag_name_ = tag_view_ ? tag_view_->GetTagName() : std::string();
    tag_name_stale_ = false;
  }
  return tag_name_;
}

// ---- Tags ---------------------------------------------------------------------------

void TIndexFile::SelectTag(int32_t i) {
  if (i >= 0 && i < fmt::kMaxTags && (is_mdx_ || i == 0)) {
    TagSlot& slot = slots_[static_cast<size_t>(i)];
    current_slot_ = i;
    current_header_ = HeaderOfSlot(i);
    current_parser_ = slot.parser.get();
    if (is_mdx_) {
      ViewOf(i, *tag_view_);
      tag_name_stale_ = true;
      tag_header_page_ = tag_view_->GetHeaderPageNo();
    }
    ApplyTagFlags();
  } else {
    tag_name_.clear();
    tag_name_stale_ = false;
    i = -1;
  }
  current_tag_ = i;
  maintained_ = !no_maintenance_;
}

int TIndexFile::FindTag(const std::string& name) const {
  if (!opened_) return -1;
  if (!is_mdx_) return 0;
  auto* self = const_cast<TIndexFile*>(this);
  const std::string wanted = UpperAnsi(name);
  const int32_t count = TagCount();
  for (int32_t i = 0; i < count && i < fmt::kMaxTags; ++i) {
    if (UpperAnsi(self->ViewOf(i, *scratch_tag_view_).GetTagName()) == wanted) return i;
  }
  return -1;
}

std::vector<std::string> TIndexFile::TagNames() const {
  std::vector<std::string> names;
  if (!opened_ || !is_mdx_ || !scratch_tag_view_) return names;
  auto* self = const_cast<TIndexFile*>(this);
  const int32_t count = std::min(TagCount(), fmt::kMaxTags);
  for (int32_t i = 0; i < count; ++i) {
    names.push_back(self->ViewOf(i, *scratch_tag_view_).GetTagName());
  }
  return names;
}

void TIndexFile::SelectTagByName(const std::string& name) {
  if (!is_mdx_) {
    SelectTag(0);
    return;
  }
  const int i = FindTag(name);
  if (i >= 0) SelectTag(i);
}

std::string TIndexFile::GetExpression() const {
  return current_parser_ != nullptr ? current_parser_->ExpressionText() : std::string();
}

int32_t TIndexFile::GetKeyLength() const { return KeyLength(); }

char TIndexFile::GetKeyType() const {
  return current_header_ != nullptr ? static_cast<char>(current_header_[fmt::kTagKeyTypeOffset])
                                    : '\0';
}

void TIndexFile::SetUpdateMode(IndexUpdateMode mode) {
  update_current_only_ =
      !is_mdx_ || TagCount() < 2 ? true : mode == IndexUpdateMode::kSelectedTag;
}

const uint8_t* TIndexFile::KeyOfRecord(const uint8_t* record) {
  const char* value = current_parser_->Evaluate(record);
  const TValueKind kind = current_parser_->ResultKind();
  if (key_type_ == 'C' || kind == vkString) {
    // Exactly key-length bytes. A field in place is copied as it stands; a
    // computed text ends at its zero byte and is filled with blanks (an
    // expression whose length varies from record to record).
    const int32_t length = KeyLength();
    int32_t taken = length;
    if (kind != vkString) {
      taken = 0;
    } else if (current_parser_->IsCompound() || !current_parser_->UseRawStrings()) {
      taken = static_cast<int32_t>(strnlen(value, static_cast<size_t>(length)));
    } else {
      taken = std::min(length, current_parser_->ValueLength());
    }
    std::memcpy(key_buffer_.data(), value, static_cast<size_t>(taken));
    std::fill(key_buffer_.begin() + taken, key_buffer_.begin() + length, ' ');
    return key_buffer_.data();
  }
  return ConvertToIndexKey(value, kind);
}

const uint8_t* TIndexFile::ConvertToIndexKey(const char* value, int kind) {
  double number = 0;
  int64_t integer = 0;
  bool is_integer = false;
  switch (kind) {
    case vkInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      integer = v;
      is_integer = true;
      break;
    }
    case vkLargeInt:
      std::memcpy(&integer, value, sizeof integer);
      is_integer = true;
      break;
    case vkFloat:
    case vkDateTime:
      std::memcpy(&number, value, sizeof number);
      break;
    case vkBoolean:
      integer = value[0] != 0 ? 1 : 0;
      is_integer = true;
      break;
    default:
      break;
  }
  if (is_integer) number = static_cast<double>(integer);
  if (is_mdx_ && IsNumericType(key_type_) && KeyLength() >= fmt::kDecimalKeyLength) {
    if (is_integer) {
      EncodeDecimalKey(integer, key_buffer_.data());
    } else {
      EncodeDecimalKey(number, key_buffer_.data());
    }
  } else {
    std::fill(key_buffer_.begin(), key_buffer_.end(), 0);
    EncodeDoubleKey(number, key_buffer_.data());
  }
  return key_buffer_.data();
}

void TIndexFile::WriteTagHeaderFields(const std::string& expression, char key_type,
                                      TIndexOptions options, int32_t key_length) {
  uint8_t* h = current_header_;
  uint8_t flags = 0;
  if (options.Contains(ixDescending)) flags |= fmt::kFlagDescending;
  if (key_type == 'C') flags |= fmt::kFlagCharacter;
  if (options.Contains(ixPrimary)) {
    flags |= fmt::kFlagDistinct | fmt::kFlagUnique;
  } else if (options.Contains(ixUnique)) {
    flags |= fmt::kFlagUnique;
  }
  h[fmt::kTagFlagsOffset] = flags;
  h[fmt::kTagUniqueOffset] = options.Contains(ixPrimary)  ? fmt::kUniqueByteDistinct
                             : options.Contains(ixUnique) ? fmt::kUniqueByteUnique
                                                          : 0;
  h[fmt::kTagKeyTypeOffset] = static_cast<uint8_t>(key_type);
  WriteLE16(h + fmt::kTagKeyLengthOffset, static_cast<uint16_t>(key_length));
  CalcKeyLayout();
  uint8_t* text = h + fmt::kTagExpressionOffset;
  std::fill(text, text + fmt::kTagExpressionCapacity, 0);
  std::memcpy(text, expression.data(),
              std::min<size_t>(expression.size(), fmt::kTagExpressionWritten));
  h[fmt::kTagOffset243] = 0;
  WriteLE16(h + fmt::kTagOffset10, is_mdx_ ? 0 : fmt::kNdxOffset10Value);
  WriteLE16(h + fmt::kTagNumericNdxOffset, !is_mdx_ && key_type == 'N' ? 1 : 0);
  WriteLE16(h + fmt::kTagOffset20, 2);
  h[fmt::kTagOffset22] = 0;
  h[fmt::kTagOffset244] = 0;
  h[fmt::kTagOffset245] = 0;
  h[fmt::kTagOffset246] = 1;
  WriteLE32(h + fmt::kTagOffset248, 0);
  WriteLE32(h + fmt::kTagOffset252, 0);
}

void TIndexFile::CreateTag(const std::string& expression, const std::string& name,
                           TIndexOptions options) {
  if (dbf_file_ != nullptr) dbf_file_->CheckExclusiveAccess();
  char key_type = 'C';
  int32_t key_length = 0;
  {
    TDbfParser probe(dbf_file_);
    probe.Parse(expression);
    switch (probe.ResultKind()) {
      case vkInteger:
      case vkLargeInt:
      case vkFloat:
        key_type = 'N';
        key_length = is_mdx_ ? fmt::kDecimalKeyLength : fmt::kDoubleKeyLength;
        break;
      case vkString:
        key_type = 'C';
        key_length = probe.ValueLength();
        break;
      default:
        throw EDbfError(MsgInvalidIndexType);
    }
  }

  if (is_mdx_) {
    const int32_t n = TagCount();
    if (n >= TagCapacity()) throw EDbfError(MsgTooManyIndexes);
    TagSlot& slot = slots_[static_cast<size_t>(n)];
    if (!slot.parser) slot.parser = std::make_unique<TDbfParser>(dbf_file_);
    if (!slot.root) slot.root = MakePage();
    slot.root->Clear();
    std::fill(slot.header.begin(), slot.header.end(), 0);
    current_slot_ = n;
    current_header_ = slot.header.data();
    current_parser_ = slot.parser.get();

    TIndexTag& view = ViewOf(n, *scratch_tag_view_);
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    view.SetTagName(upper);
    view.SetKeyFormat(options.Contains(ixExpression) ? fmt::kKeyFormatExpression
                                                     : fmt::kKeyFormatField);
    view.SetForwardTag1(0);
    view.SetForwardTag2(0);
    view.SetBackwardTag(0);
    view.SetReserved(2);
    view.SetKeyType(key_type);
    WriteFileHeader();
    current_tag_ = n;
    tag_name_ = name;
    tag_name_stale_ = false;
    tag_header_page_ = AllocatePage();
    ViewOf(n, *scratch_tag_view_).SetHeaderPageNo(tag_header_page_);
    WriteLE16(Header() + fmt::kMdxTagCountOffset, static_cast<uint16_t>(n + 1));
    SetUpdateMode(IndexUpdateMode::kAllTags);
    WriteFileHeader();
  }
  ClearTag();
  current_parser_->SetCollationLocale(locale_);
  current_parser_->Parse(expression);
  maintained_ = !no_maintenance_;
  WriteTagHeaderFields(expression, key_type, options, key_length);
  WriteHeader();
  ApplyTagFlags();
  resync_key_[static_cast<size_t>(KeyLength())] = 0;
}

void TIndexFile::DeleteTag(const std::string& name) {
  SettleHeldKeys();
  if (dbf_file_ != nullptr) dbf_file_->CheckExclusiveAccess();
  if (!is_mdx_) {
    CloseIndexFile();
    DeleteFile();
    return;
  }
  const int32_t i = FindTag(name);
  if (i < 0) return;
  const int32_t count = TagCount();
  uint8_t* at = GetTagDescriptor(i);
  std::memmove(at, at + tag_descriptor_size_,
               static_cast<size_t>(count - 1 - i) * static_cast<size_t>(tag_descriptor_size_));
  std::rotate(slots_.begin() + i, slots_.begin() + i + 1, slots_.begin() + count);
  for (int32_t k = i; k < count - 1; ++k) slots_[static_cast<size_t>(k)].header_dirty = true;
  slots_[static_cast<size_t>(count - 1)].header_dirty = false;
  WriteLE16(Header() + fmt::kMdxTagCountOffset, static_cast<uint16_t>(count - 1));
  WriteFileHeader();
  current_slot_ = -1;
  current_header_ = nullptr;
  current_parser_ = nullptr;
  SelectTag(-1);
}

void TIndexFile::ClearTag() {
  Flush();
  // An NDX starts its pages again at page 1: no page is free any more.
  free_pages_.clear();
  held_room_ = 0;
  const bool lock_here = locked_tag_header_page_ != 0;
  if (lock_here) {
    LockIndexPage(0);
    locked_tag_header_page_ = 0;
  }
  WriteLE32(current_header_ + fmt::kTagPageCountOffset,
            static_cast<uint32_t>(HeaderSize() / PageSize()));
  TIndexPage* root = CurrentRoot();
  root->Clear();
  root->AssignNewPage();
  WriteLE32(current_header_ + fmt::kTagRootOffset, static_cast<uint32_t>(root->PageNo()));
  WriteHeader();
  root->SetModified();
  root->WritePage();
  if (lock_here) {
    UnlockIndexPage(0);
    locked_tag_header_page_ = -1;
  }
}

void TIndexFile::ClearAllTags() {
  const int32_t saved = current_tag_;
  const int32_t count = std::min(TagCount(), fmt::kMaxTags);
  for (int32_t i = 0; i < count; ++i) {
    if (!slots_[static_cast<size_t>(i)].root) continue;
    SelectTag(i);
    ClearTag();
  }
  // The headers now name the new roots: they stay dirty until written.
  SelectTag(saved);
}

void TIndexFile::ClearIndex() {
  Flush();
  if (!is_mdx_) {
    ClearTag();
    // Cached pages reach the file before it is cut, and none past the cut
    // stays.
    WriteOutCache();
    SetRecordCount(static_cast<int32_t>(ReadLE32(current_header_ + fmt::kTagPageCountOffset)));
    DropCache();
    return;
  }
  const int32_t count = TagCount();
  if (count == 0) {
    tag_descriptor_size_ = index_version_ == fmt::kMdx7Version ? fmt::kMdx7DescriptorSize
                                                              : fmt::kMdx4DescriptorSize;
    tag_table_offset_ = fmt::kMdxTagTableBase + tag_descriptor_size_;
  }
  uint8_t* h = Header();
  h[fmt::kMdxVersionOffset] = index_version_ == fmt::kMdx7Version ? fmt::kMdx7VersionByte
                                                                  : fmt::kMdxVersionWritten;
  StampDate(h + fmt::kMdxCreateDateOffset);
  SetDataFileName(FileName());
  WriteLE16(h + fmt::kMdxBlocksPerPageOffset, static_cast<uint16_t>(PagesPerRecord()));
  WriteLE16(h + fmt::kMdxPageBytesOffset, static_cast<uint16_t>(RecordSize()));
  h[fmt::kMdxOffset24] = 1;
  h[fmt::kMdxSlotsOffset] = fmt::kMdxSlots;
  h[fmt::kMdxDescriptorSizeOffset] = static_cast<uint8_t>(tag_descriptor_size_);
  h[fmt::kMdxOffset30] = 0;
  h[fmt::kMdxLangIdOffset] = dbf_file_ != nullptr ? dbf_file_->FileLangId() : 0;
  WriteLE32(h + fmt::kMdxNextFreeBlockOffset, static_cast<uint32_t>(fmt::kMdxFirstFreeBlock));
  SetUpdateDate();
  h[fmt::kMdxOffset529] = 1;
  SetLocale(dbf_file_ != nullptr ? DefaultCollationLocale(*dbf_file_) : LocaleBinary);
  WriteFileHeader();
  const int32_t saved = current_tag_;
  clearing_index_ = true;
  try {
    for (int32_t i = 0; i < count && i < fmt::kMaxTags; ++i) {
      SelectTag(i);
      tag_header_page_ = AllocatePage();
      ViewOf(i, *scratch_tag_view_).SetHeaderPageNo(tag_header_page_);
      WriteTagHeader(i);
      if (current_parser_ != nullptr) current_parser_->SetCollationLocale(locale_);
    }
    SelectTag(saved);
    ClearAllTags();
  } catch (...) {
    clearing_index_ = false;
    throw;
  }
  clearing_index_ = false;
  WriteOutCache();
  SetRecordCount(static_cast<int32_t>(ReadLE32(h + fmt::kMdxNextFreeBlockOffset)));
  DropCache();
}

// ---- Key maintenance -----------------------------------------------------------------

template <typename F>
void TIndexFile::ForEachMaintainedTag(F&& f) {
  if (update_current_only_ && current_tag_ >= 0) {
    f();
    return;
  }
  const int32_t saved = current_tag_;
  const int32_t count = std::min(TagCount(), fmt::kMaxTags);
  try {
    for (int32_t i = 0; i < count; ++i) {
      SelectTag(i);
      f();
    }
  } catch (...) {
    SelectTag(saved);
    throw;
  }
  SelectTag(saved);
}

template <typename Change, typename Undo>
void TIndexFile::ChangeEachTag(Change&& change, Undo&& undo) {
  // Tags that took the change, to take it back from when a later one fails
  // (no allocation: this runs for every append).
  std::array<int32_t, fmt::kMaxTags> changed;
  size_t changed_count = 0;
  try {
    ForEachMaintainedTag([&] {
      if (!maintained_ || KeyLength() == 0) return;
      if (change() && changed_count < changed.size()) changed[changed_count++] = current_tag_;
    });
  } catch (...) {
    const int32_t saved = current_tag_;
    for (size_t k = 0; k < changed_count; ++k) {
      const int32_t tag = changed[k];
      try {
        SelectTag(tag);
        undo();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    SelectTag(saved);
    throw;
  }
}

void TIndexFile::InsertKeys(int32_t rec_no, const uint8_t* record) {
  if (!opened_) return;
  // A long run of appends with no write-out (a tag filled record by
  // record) puts its keys in now and then: the free pages kept ready for
  // them stay few.
  if (HoldingKeys() && held_count_ >= kMaxHeldKeys) SettleHeldKeys();
  if (HoldingKeys() && !range_active_ && RoomForHeldKeys()) {
    // See "Held-back keys" below.
    ChangeEachTag(
        [&] {
          TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
          const uint8_t* key = KeyOfRecord(record);
          const size_t length = static_cast<size_t>(KeyLength());
          if (unique_mode_ == fmt::kUniqueNone) {
            slot.held_keys.insert(slot.held_keys.end(), key, key + length);
            slot.held_recs.push_back(rec_no);
            ++held_count_;
            return true;
          }
          search_rec_no_ = rec_no;
          search_key_ = key;
          InsertKey();
          slot.recent_keys.insert(slot.recent_keys.end(), key, key + length);
          slot.recent_recs.push_back(rec_no);
          return true;
        },
        [&] {
          TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
          const size_t length = static_cast<size_t>(KeyLength());
          std::vector<uint8_t>& keys =
              unique_mode_ == fmt::kUniqueNone ? slot.held_keys : slot.recent_keys;
          std::vector<int32_t>& recs =
              unique_mode_ == fmt::kUniqueNone ? slot.held_recs : slot.recent_recs;
          if (recs.empty() || recs.back() != rec_no) return;
          recs.pop_back();
          keys.resize(keys.size() - length);
          if (unique_mode_ == fmt::kUniqueNone) {
            --held_count_;
            return;
          }
          DeleteKeyOf(rec_no, record);
        });
    return;
  }
  ChangeEachTag(
      [&] {
        InsertKeyOf(rec_no, record);
        return true;
      },
      [&] {
        DeleteKeyOf(rec_no, record);
      });
  ApplyRange(true);
}

void TIndexFile::DeleteKeys(int32_t rec_no, const uint8_t* record) {
  if (!opened_) return;
  ForgetRecent(rec_no);
  ChangeEachTag(
      [&] {
        search_rec_no_ = rec_no;
        search_key_ = KeyOfRecord(record);
        // A key still held back leaves the queue (the undo of an append).
        TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
        const size_t length = static_cast<size_t>(KeyLength());
        for (size_t k = slot.held_recs.size(); k-- > 0;) {
          if (slot.held_recs[k] != rec_no ||
              std::memcmp(slot.held_keys.data() + k * length, search_key_, length) != 0) {
            continue;
          }
          slot.held_recs.erase(slot.held_recs.begin() + static_cast<std::ptrdiff_t>(k));
          slot.held_keys.erase(slot.held_keys.begin() + static_cast<std::ptrdiff_t>(k * length),
                               slot.held_keys.begin() +
                                   static_cast<std::ptrdiff_t>((k + 1) * length));
          --held_count_;
          return true;
        }
        return DeleteKey();
      },
      [&] {
        InsertKeyOf(rec_no, record);
      });
  ApplyRange(true);
}

void TIndexFile::ForgetRecent(int32_t rec_no) {
  // A record changed before its write-out: its keys stay in the tree.
  for (TagSlot& slot : slots_) {
    if (slot.recent_recs.empty()) continue;
    const size_t length = slot.recent_keys.size() / slot.recent_recs.size();
    for (size_t k = slot.recent_recs.size(); k-- > 0;) {
      if (slot.recent_recs[k] != rec_no) continue;
      slot.recent_recs.erase(slot.recent_recs.begin() + static_cast<std::ptrdiff_t>(k));
      slot.recent_keys.erase(
          slot.recent_keys.begin() + static_cast<std::ptrdiff_t>(k * length),
          slot.recent_keys.begin() + static_cast<std::ptrdiff_t>((k + 1) * length));
    }
  }
}

void TIndexFile::RecordDeleted(int32_t rec_no, const uint8_t* record) {
  SettleHeldKeys();
  ForgetRecent(rec_no);
  deleting_record_ = true;
  try {
    DeleteKeys(rec_no, record);
  } catch (...) {
    deleting_record_ = false;
    throw;
  }
  deleting_record_ = false;
}

void TIndexFile::UndoRecordDeleted(int32_t rec_no, const uint8_t* record) {
  if (!opened_) return;
  SettleHeldKeys();
  ForgetRecent(rec_no);
  ChangeEachTag(
      [&] {
        // Only distinct tags gave the key up (see DeleteKey), and only the
        // record's own entry comes back.
        if (unique_mode_ != fmt::kUniqueDistinct) return false;
        const uint8_t* key = KeyOfRecord(record);
        TranslateKey(key, search_buffer_.data());
        if (FindKey(kSearchFirstEqual, key_type_ == 'C' ? search_buffer_.data() : key) == 0) {
          return false;
        }
        InsertKeyOf(rec_no, record);
        return true;
      },
      [&] {
        DeleteKeyOf(rec_no, record);
      });
  ApplyRange(true);
}

void TIndexFile::UpdateKeys(int32_t rec_no, const uint8_t* old_record,
                            const uint8_t* new_record) {
  if (!opened_) return;
  SettleHeldKeys();
  ForgetRecent(rec_no);
  std::array<uint8_t, fmt::kMaxKeyLength + 1> new_key{};
  std::array<uint8_t, fmt::kMaxKeyLength + 1> old_key{};
  // No tag changes before every distinct tag has room for the new key.
  ForEachMaintainedTag([&] {
    if (!maintained_ || KeyLength() == 0 || unique_mode_ != fmt::kUniqueDistinct) return;
    const size_t length = static_cast<size_t>(KeyLength());
    std::memcpy(new_key.data(), KeyOfRecord(new_record), length);
    if (CompareKeys(new_key.data(), KeyOfRecord(old_record)) == 0) return;
    const uint8_t* search = new_key.data();
    if (key_type_ == 'C') {
      TranslateKey(new_key.data(), search_buffer_.data());
      search = search_buffer_.data();
    }
    if (FindKey(kSearchFirstEqual, search) == 0) {
      PrepareViolation(new_key.data(), CurrentLeaf()->GetBoundedRecNo());
      RaiseKeyViolation();
    }
  });
  // Moves the entry of record rec_no from the key of `from` to the key of
  // `to`; false when the keys are equal (under the collation) and nothing
  // moves. A failure to insert puts the entry back where it was.
  auto move = [&](const uint8_t* from, const uint8_t* to) {
    const size_t length = static_cast<size_t>(KeyLength());
    std::memcpy(new_key.data(), KeyOfRecord(to), length);
    std::memcpy(old_key.data(), KeyOfRecord(from), length);
    if (CompareKeys(new_key.data(), old_key.data()) == 0) return false;
    search_rec_no_ = rec_no;
    search_key_ = old_key.data();
    const bool had_entry = DeleteKey();
    try {
      search_rec_no_ = rec_no;
      search_key_ = new_key.data();
      InsertKey();
    } catch (...) {
      if (had_entry) {
        search_rec_no_ = rec_no;
        search_key_ = old_key.data();
        InsertKey();
      }
      throw;
    }
    ApplyRange(true);
    return true;
  };
  ChangeEachTag([&] { return move(old_record, new_record); },
                [&] { move(new_record, old_record); });
}

bool TIndexFile::CheckKeyViolation(const uint8_t* record) {
  if (!opened_) return false;
  search_rec_no_ = kSearchFirstEqual;
  bool violation = false;
  auto check = [&] {
    if (unique_mode_ != fmt::kUniqueDistinct || KeyLength() == 0) return;
    const uint8_t* key = KeyOfRecord(record);
    TranslateKey(key, search_buffer_.data());
    if (FindKey(kSearchFirstEqual, key_type_ == 'C' ? search_buffer_.data() : key) == 0) {
      PrepareViolation(key, CurrentLeaf()->GetBoundedRecNo());
      violation = true;
    }
  };
  if (!is_mdx_) {
    check();
    return violation;
  }
  // Only distinct tags refuse a key: most files have none, and an append
  // need not select each tag to find that out.
  const int32_t count = std::min(TagCount(), fmt::kMaxTags);
  bool any_distinct = false;
  for (int32_t i = 0; i < count && !any_distinct; ++i) {
    const std::vector<uint8_t>& header = slots_[static_cast<size_t>(i)].header;
    any_distinct = header.size() > static_cast<size_t>(fmt::kTagFlagsOffset) &&
                   (header[fmt::kTagFlagsOffset] & fmt::kFlagDistinct) != 0;
  }
  if (!any_distinct) return false;
  const int32_t saved = current_tag_;
  for (int32_t i = 0; i < count && !violation; ++i) {
    SelectTag(i);
    check();
  }
  SelectTag(saved);
  return violation;
}

void TIndexFile::PrepareViolation(const uint8_t* key, int32_t rec_no) {
  violation_index_ = GetIndexName();
  violation_rec_no_ = rec_no;
  violation_key_ = KeyText(key, KeyLength(), key_type_, key_kind_ == KeyKind::kDecimal);
}

void TIndexFile::RaiseKeyViolation() {
  throw EDbfError(MsgKeyViolation, violation_index_, violation_rec_no_, violation_key_);
}

// ---- The tree -------------------------------------------------------------------------

int32_t TIndexFile::LocateKey(bool for_insert, TIndexPage* start) {
  ResetWalk(0);
  if (NeedLocks()) ReloadRoot();
  TIndexPage* page = start != nullptr ? start : CurrentRoot();
  const int32_t r = unique_mode_ != fmt::kUniqueNone ? kSearchFirstEqual
                    : for_insert                     ? kSearchAfterEqual
                                                     : search_rec_no_;
  if (page == nullptr) return 1;
  int32_t result = 0;
  int64_t advances = 0;  // leaves passed looking for a record: each at most once
  for (;;) {
    enum class Action { kStop, kDescend, kHere } action = Action::kStop;
    result = page->FindNearest(r);
    if (page->LowerPage() != nullptr) {
      action = Action::kDescend;
    } else if (result > 0 && r > 0 && page->Pos() == TIndexPage::Position::kAfterLast) {
      // The record was not among the equal keys of this leaf, and they may
      // go on in the next one.
      TIndexPage* up = page->UpperPage();
      while (up != nullptr && up->EntryNo() >= up->HighIndex()) up = up->UpperPage();
      if (up != nullptr) {
        if (++advances > static_cast<int64_t>(UnitCount()) + 1) {
          Damaged("its tree leads to the same pages more than once");
        }
        up->SetEntryNo(up->EntryNo() + 1);
        up->LowerPage()->GotoFirst();
        page = up->LowerPage();
        action = page->LowerPage() != nullptr ? Action::kDescend : Action::kHere;
      }
    }
    if (for_insert && action != Action::kHere) {
      const int32_t free = KeysPerPage() - page->GetNumEntries() -
                           (page->LowerPage() != nullptr ? 1 : 0);
      if (free <= 0) page->Split();
    }
    if (action == Action::kDescend) page = page->LowerPage();
    if (action == Action::kStop) break;
  }
  return result;
}

int32_t TIndexFile::FindKey(int32_t rec_no, const uint8_t* key) {
  search_rec_no_ = rec_no;
  search_key_ = key;
  return LocateKey(false);
}

TIndexFile::TagLock::TagLock(TIndexFile& file) : file_(file) {
  if (!file.NeedLocks() || file.locked_tag_header_page_ != -1 || file.current_header_ == nullptr) {
    return;
  }
  const int32_t page = file.is_mdx_ ? file.tag_header_page_ : 0;
  file.LockIndexPage(page);
  file.locked_tag_header_page_ = page;
  file.tag_change_locked_ = true;
  held_ = true;
}

TIndexFile::TagLock::~TagLock() {
  if (!held_) return;
  file_.tag_change_locked_ = false;
  file_.ReleaseTagHeaderLock();
}

void TIndexFile::InsertKeyOf(int32_t rec_no, const uint8_t* record) {
  search_rec_no_ = rec_no;
  search_key_ = KeyOfRecord(record);
  InsertKey();
}

void TIndexFile::DeleteKeyOf(int32_t rec_no, const uint8_t* record) {
  search_rec_no_ = rec_no;
  search_key_ = KeyOfRecord(record);
  DeleteKey();
}

void TIndexFile::InsertKey(TIndexPage* start) {
  TagLock change(*this);
  const uint8_t* stored = search_key_;
  if (key_type_ == 'C') {
    TranslateKey(stored, search_buffer_.data());
    search_key_ = search_buffer_.data();
  }
  ClearRangeBounds();
  try {
    const int32_t r = LocateKey(true, start);
    TIndexPage* leaf = CurrentLeaf();
    if (r != 0 || unique_mode_ == fmt::kUniqueNone) {
      leaf->FixEntryPointer();
      leaf->InsertEntry(search_rec_no_, stored, 0);
      // The search made the new key's sort key already: later searches
      // that meet the entry find it kept.
      KeepSortKey(stored, search_key_);
      // A new largest key of a page changed its parents too: other
      // processes see them at once.
      if (NeedLocks()) CurrentRoot()->WriteTree();
    } else if (unique_mode_ == fmt::kUniqueDistinct) {
      search_key_ = stored;
      PrepareViolation(stored, leaf->GetBoundedRecNo());
      RaiseKeyViolation();
    }
  } catch (...) {
    ReleasePathLocks();
    search_key_ = stored;
    throw;
  }
  search_key_ = stored;
}

bool TIndexFile::DeleteKey() {
  if (deleting_record_ && unique_mode_ != fmt::kUniqueDistinct) return false;
  TagLock change(*this);
  ClearRangeBounds();
  const uint8_t* stored = search_key_;
  TIndexPage* leaf = CurrentLeaf();
  // The position may still be on the record's entry (a rewrite deletes the
  // key it just looked at); the entry must hold the key too, so that a key
  // the record does not have deletes nothing. In shared mode the pages held
  // may be old: the entry is looked for afresh.
  bool at_hand = !NeedLocks() && leaf != nullptr && leaf->GetBoundedRecNo() == search_rec_no_ &&
                 CompareKeys(leaf->GetKeyData(), stored) == 0;
  try {
    if (!at_hand) {
      if (key_type_ == 'C') {
        TranslateKey(stored, search_buffer_.data());
        search_key_ = search_buffer_.data();
      }
      const int32_t r = LocateKey(false);
      leaf = CurrentLeaf();
      at_hand = r == 0 && leaf->GetBoundedRecNo() == search_rec_no_;
    }
    if (at_hand) {
      leaf->DeleteEntry();
      // Other processes see the change at once.
      if (NeedLocks()) CurrentRoot()->WriteTree();
    }
  } catch (...) {
    ReleasePathLocks();
    search_key_ = stored;
    throw;
  }
  search_key_ = stored;
  return at_hand;
}

void TIndexFile::AddNewLevel() {
  std::unique_ptr<TIndexPage> root = MakePage();
  root->AssignNewPage();
  root->Lock();
  const int32_t header_page = is_mdx_ ? tag_header_page_ : 0;
  if (locked_tag_header_page_ != header_page) {
    LockIndexPage(header_page);
    locked_tag_header_page_ = header_page;
  }
  TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
  if (Caching()) {
    // The header names the new root at the write-out, after its pages.
    WriteLE32(current_header_ + fmt::kTagRootOffset, static_cast<uint32_t>(root->PageNo()));
    WriteHeader();
  } else {
    // Not before its pages are written: the pages the split allocates
    // write the header (its page count) on their way.
    pending_root_ = root->PageNo();
  }
  root->BecomeRootOver(std::move(slot.root));
  slot.root = std::move(root);
}

void TIndexFile::WriteRootName() {
  if (pending_root_ < 0) return;
  WriteLE32(current_header_ + fmt::kTagRootOffset, static_cast<uint32_t>(pending_root_));
  pending_root_ = -1;
  if (is_mdx_) {
    WriteTagHeader(current_slot_);
  } else {
    WriteFileHeader();
    FlushHeader();
  }
}

void TIndexFile::LockIndexPage(int32_t n) {
  // A page a damaged tree names past what a file may hold has no place
  // to lock: its byte range would wrap onto another page's (one this
  // handle may hold, to wait for itself).
  if (n < 0 || static_cast<int64_t>(n) + PagesPerRecord() > fmt::kMaxUnits) {
    Damaged("page " + Str(n) + " lies beyond the 2 GB a file may hold");
  }
  if (NeedLocks()) {
    // A handle cannot lock bytes it holds locked already: a damaged tree
    // whose pages overlap one another (or the header) would wait for itself.
    for (int32_t held : held_pages_) {
      if (std::abs(static_cast<int64_t>(held) - n) < PagesPerRecord()) {
        Damaged("pages " + Str(held) + " and " + Str(n) + " overlap");
      }
    }
    held_pages_.push_back(n);
  }
  // Held exclusively (no lease), there is nobody to keep out.
  if (!NeedLocks() && !HeldAlone()) return;
  LockPage(n, true);
}

void TIndexFile::UnlockIndexPage(int32_t n) {
  if (NeedLocks()) {
    auto it = std::find(held_pages_.begin(), held_pages_.end(), n);
    if (it != held_pages_.end()) held_pages_.erase(it);
  }
  if (!NeedLocks() && !HeldAlone()) return;
  UnlockPage(n);
}

void TIndexFile::ReleaseTagHeaderLock() {
  if (locked_tag_header_page_ == -1 || tag_change_locked_) return;
  UnlockIndexPage(locked_tag_header_page_);
  locked_tag_header_page_ = -1;
}

void TIndexFile::ReleasePathLocks() {
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) p->ReleaseLocks();
  ReleaseTagHeaderLock();
}

void TIndexFile::ReloadRoot() {
  pending_root_ = -1;
  if (current_header_ == nullptr) return;
  if (is_mdx_) {
    if (tag_header_page_ >= FirstPage()) {
      ReadRecord(tag_header_page_, current_header_);
    }
  } else {
    ReadHeader();
  }
  CheckKeyLayout();
  TIndexPage* root = CurrentRoot();
  if (root != nullptr) {
    root->LoadPage(static_cast<int32_t>(ReadLE32(current_header_ + fmt::kTagRootOffset)));
  }
}

void TIndexFile::ResetWalk(int direction) {
  walk_direction_ = direction;
  walk_loads_ = 0;
}

void TIndexFile::CountWalkLoad() {
  if (walk_direction_ == 0) return;
  // A walk in one direction moves each upper level's position once per
  // page below it: more moves than the file has pages mean that the tree
  // leads to some page twice.
  if (++walk_loads_ > static_cast<int64_t>(UnitCount()) + 1) {
    walk_direction_ = 0;
    Damaged("its tree leads to the same pages more than once");
  }
}

// ---- Positions ------------------------------------------------------------------------

void TIndexFile::GoBeforeFirst() {
  SettleHeldKeys();
  ResetWalk(0);
  TIndexPage* root = CurrentRoot();
  if (root == nullptr) return;
  root->GotoFirst();
  TIndexPage* leaf = CurrentLeaf();
  leaf->SetEntryNo(leaf->EntryNo() - 1);
}

void TIndexFile::GoAfterLast() {
  SettleHeldKeys();
  ResetWalk(0);
  TIndexPage* root = CurrentRoot();
  if (root == nullptr) return;
  root->GotoLast();
  TIndexPage* leaf = CurrentLeaf();
  leaf->SetEntryNo(leaf->EntryNo() + 2);
}

bool TIndexFile::StepNext() {
  SettleHeldKeys();
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr) return false;
  if (walk_direction_ != 1) ResetWalk(1);
  const int32_t r = leaf->GetBoundedRecNo();
  for (;;) {
    if (!leaf->StepForward()) return false;
    if (leaf->GetBoundedRecNo() != r) return true;
  }
}

bool TIndexFile::StepPrev() {
  SettleHeldKeys();
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr) return false;
  if (walk_direction_ != -1) ResetWalk(-1);
  const int32_t r = leaf->GetBoundedRecNo();
  for (;;) {
    if (!leaf->StepBack()) return false;
    if (leaf->GetBoundedRecNo() != r) return true;
  }
}

void TIndexFile::PrefetchRecordsAhead(int direction) {
  // Records in key order lie all over the table: while one is read, those
  // a few entries on come into the caches. On a leaf just entered, all of
  // them at once; after that, the one that comes into reach.
  constexpr int32_t kAhead = 8;
  TIndexPage* leaf = CurrentLeaf();
  if (dbf_file_ == nullptr || leaf == nullptr || leaf->Pos() != TIndexPage::Position::kOnEntry) {
    return;
  }
  const int32_t count = leaf->GetNumEntries();
  const int32_t at = leaf->EntryNo();
  auto prefetch = [&](int32_t e) {
    if (e >= 0 && e < count) dbf_file_->PrefetchRecord(leaf->RecNoOfEntry(e));
  };
  const bool entered = direction > 0 ? at == 0 : at == count - 1;
  if (entered) {
    for (int32_t k = 1; k <= kAhead; ++k) prefetch(at + k * direction);
  } else {
    prefetch(at + kAhead * direction);
  }
}

int32_t TIndexFile::GetPhysicalRecNo() {
  TIndexPage* leaf = CurrentLeaf();
  return leaf != nullptr ? leaf->GetBoundedRecNo() : -1;
}

void TIndexFile::GotoRecord(int32_t rec_no) {
  SettleHeldKeys();
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr || leaf->GetBoundedRecNo() == rec_no) return;
  if (dbf_file_ == nullptr || rec_no < 1 || !dbf_file_->IsRecordPresent(rec_no)) return;
  record_buffer_.assign(static_cast<size_t>(std::max(dbf_file_->RecordSize(), 0)), 0);
  dbf_file_->ReadRecord(rec_no, record_buffer_.data());
  const uint8_t* key = KeyOfRecord(record_buffer_.data());
  if (key_type_ == 'C') {
    TranslateKey(key, search_buffer_.data());
    key = search_buffer_.data();
  }
  FindKey(rec_no, key);
}

void TIndexFile::Resync(bool keep_position) {
  SettleHeldKeys();
  if (!NeedLocks()) return;
  if (!keep_position) {
    ReloadRoot();
    ApplyRange(false);
    return;
  }
  ResyncPosition();
}

bool TIndexFile::LeafUnchanged(TIndexPage* leaf) {
  // A step that stays inside the leaf needs the leaf alone: keys that
  // another process put between two of its entries would be on this page,
  // and a page that gave entries to a new one, or left the tree, changed.
  // Its bytes as the file holds them now, against ours, tell.
  if (leaf->LowerPage() != nullptr || leaf->PageNo() <= 0 ||
      leaf->Pos() != TIndexPage::Position::kOnEntry || leaf->EntryNo() <= leaf->LowIndex() ||
      leaf->EntryNo() >= leaf->HighIndex() || leaf->Modified()) {
    return false;
  }
  resync_page_.resize(static_cast<size_t>(RecordSize()));
  return TPagedFile::ReadRecord(leaf->PageNo(), resync_page_.data()) == RecordSize() &&
         std::memcmp(resync_page_.data(), leaf->PageBuffer(), resync_page_.size()) == 0;
}

void TIndexFile::ResyncPosition() {
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr) return;
  if (LeafUnchanged(leaf)) return;
  ReturnTo(RememberPlace(leaf));
}

TIndexFile::Place TIndexFile::RememberPlace(TIndexPage* leaf) {
  Place place;
  if (leaf == nullptr) return place;
  place.pos = leaf->Pos();
  place.rec_no = leaf->GetBoundedRecNo();
  if (place.pos == TIndexPage::Position::kOnEntry && place.rec_no > 0) {
    TranslateKey(leaf->GetKeyData(), resync_key_.data());
    if (key_type_ != 'C') {
      std::memcpy(resync_key_.data(), leaf->GetKeyData(), static_cast<size_t>(KeyLength()));
    }
  }
  return place;
}

void TIndexFile::ReturnTo(const Place& place) {
  ApplyRange(false);
  if (place.pos == TIndexPage::Position::kOnEntry && place.rec_no > 0) {
    if (FindKey(place.rec_no, resync_key_.data()) != 0 || GetPhysicalRecNo() != place.rec_no) {
      GotoRecord(place.rec_no);
    }
    return;
  }
  // Shared, the header may name another root by now; held alone, the one
  // in memory is the newest (the file's may not have it yet).
  if (NeedLocks()) ReloadRoot();
  if (place.pos == TIndexPage::Position::kAfterLast) {
    GoAfterLast();
  } else {
    GoBeforeFirst();
  }
}

int32_t TIndexFile::GetSequentialRecNo() {
  SettleHeldKeys();
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr) return 0;
  if (leaf->Pos() == TIndexPage::Position::kBeforeFirst) return 0;
  if (leaf->Pos() == TIndexPage::Position::kAfterLast) return std::numeric_limits<int32_t>::max();
  int64_t n = 1;
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) {
    n += static_cast<int64_t>(p->EntryNo()) * p->Weight();
  }
  return static_cast<int32_t>(std::clamp<int64_t>(n, 1, std::numeric_limits<int32_t>::max() - 1));
}

void TIndexFile::SetSequentialRecNo(int32_t n) {
  SettleHeldKeys();
  ResetWalk(0);
  int64_t a = static_cast<int64_t>(n) - 1;
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) {
    const int64_t weight = std::max(p->Weight(), 1);
    const int64_t i = a >= 0 ? a / weight : -1;
    a = a >= 0 ? a % weight : 0;
    if (i > p->HighIndex()) {
      if (p->UpperPage() != nullptr && p->UpperPage()->StepForward()) {
        p->SetEntryNo(p->LowIndex());
        a = 0;
      } else {
        p->GotoLast();
        return;
      }
    } else {
      p->SetEntryNo(static_cast<int32_t>(i));
    }
  }
}

int32_t TIndexFile::GetSequentialRecordCount() {
  SettleHeldKeys();
  TIndexPage* root = CurrentRoot();
  if (root == nullptr) return 0;
  const int64_t count = static_cast<int64_t>(root->Weight()) * (root->HighIndex() + 1);
  return static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::numeric_limits<int32_t>::max()));
}

bool TIndexFile::SearchKey(const uint8_t* key, TIndexSearchMode mode) {
  GateLock gate(*this);
  SettleHeldKeys();
  const int32_t p = GetSequentialRecNo();
  const int32_t c = FindKey(kSearchFirstEqual, key);
  bool found = false;
  switch (mode) {
    case smExact:
      found = c == 0;
      break;
    case smNearest:
      found = c <= 0;
      break;
    case smAfter:
      if (c != 0) {
        found = c < 0;
      } else {
        while (StepNext() && CompareKeyWithCurrent(key) == 0) {
        }
        found = CurrentLeaf()->Pos() == TIndexPage::Position::kOnEntry;
      }
      break;
  }
  if (!found) SetSequentialRecNo(p);
  return found;
}

int32_t TIndexFile::CompareKeyWithCurrent(const uint8_t* key) {
  GateLock gate(*this);
  TIndexPage* leaf = CurrentLeaf();
  if (leaf == nullptr || leaf->Pos() == TIndexPage::Position::kBeforeFirst) return 1;
  if (leaf->Pos() == TIndexPage::Position::kAfterLast) return -1;
  search_key_ = key;
  return leaf->CompareCurrentKey();
}

// ---- Ranges -----------------------------------------------------------------------------

void TIndexFile::SetRange(const uint8_t* low_key, const uint8_t* high_key) {
  GateLock gate(*this);
  SettleHeldKeys();
  const size_t length = static_cast<size_t>(KeyLength());
  std::memcpy(range_low_key_.data(), low_key, length);
  std::memcpy(range_high_key_.data(), high_key, length);
  range_active_ = true;
  ApplyRange(true);
}

void TIndexFile::CancelRange() {
  GateLock gate(*this);
  range_active_ = false;
  ClearRangeBounds();
}

void TIndexFile::ApplyRange(bool keep_position) {
  if (!range_active_ || CurrentRoot() == nullptr) return;
  const int32_t p = keep_position ? GetSequentialRecNo() : 0;
  ClearRangeBounds();
  if (!SearchKey(range_low_key_.data(), smNearest)) GoAfterLast();
  MarkRangeLow();
  if (SearchKey(range_high_key_.data(), smAfter)) {
    if (!StepPrev()) GoBeforeFirst();
  } else {
    GoAfterLast();
    StepPrev();
  }
  MarkRangeHigh();
  if (keep_position) SetSequentialRecNo(p);
}

void TIndexFile::MarkRangeLow() {
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) p->MarkRangeLow();
}

void TIndexFile::MarkRangeHigh() {
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) p->MarkRangeHigh();
}

void TIndexFile::ClearRangeBounds() {
  for (TIndexPage* p = CurrentRoot(); p != nullptr; p = p->LowerPage()) {
    p->SetRangeLowPage(0);
    p->SetRangeHighPage(0);
  }
}

std::unique_ptr<TVirtualCursor> TIndexFile::MakeCursor() {
  return std::make_unique<TIndexCursor>(this);
}

std::unique_ptr<TableIndex> MakeIndexFile(TDbfFile& table, const std::string& file_name) {
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(file_name);
  index->SetTableCodePage(table.UseCodePage());
  index->SetOnLocaleError(table.OnLocaleError());
  return index;
}

// ---- Write-out ----------------------------------------------------------------------------
//
// While the file is held alone, changed pages stay in memory (the page
// cache and the page objects) until a write-out: Flush, closing, or
// WriteOutKeys, which the table calls after records reached its file and
// before its header counts them. A process killed in the middle of a
// write-out must leave trees that other programs walk and search as
// before: never a parent that names a child not yet written, or a split
// half of whose keys are nowhere. So the write-out never writes over a
// page that a tree on the disk reaches:
//
//   - every page changed since the last write-out, and every page above
//     it up to the root ("touched"), goes to a page that no tree on the
//     disk reaches: one allocated since the last write-out (written in
//     place), else a free one or one at the end of the file; its parent
//     (touched too) is written after it with the new child number;
//   - the file header follows (an MDX's next free block), then each tag's
//     header, with its root, last: one page write moves a tag from its old
//     tree to its new one;
//   - the pages of the old trees are free from then on, for the next
//     write-outs and splits (in memory only: after closing, the last
//     write-out's old pages stay unused in the file, as emptied pages do).
//
// A page whose bytes changed while its parent's did not (a leaf that took
// keys without splitting, whose largest key stayed) is written in place
// instead, after the copies below it: one page write that moves its part
// of the tree at once, and keeps the file from growing when nothing split.
// Every page below it that changed, or lies above a change, is copied.
//
// A kill thus leaves each part of a tree whole, with either its old keys or
// its new ones. Which keys a write-out puts on the disk is up to the caller: the
// table writes out the keys of the records it is about to count (see
// TDbfFile::AfterFileWrite).
//
// Held-back keys. Appended records' keys of a tag that is neither unique
// nor distinct wait in memory (the order of the appends), while enough
// free pages lie ready in the file for their write-out (RoomForHeldKeys:
// so that a full disk still refuses the append that needs a page), and go
// into the tree at the next write-out sorted by key, so that consecutive keys land
// on the leaf the one before went to and the tree is searched from the
// root only when the next key belongs elsewhere. Anything else that reads
// or changes a tree puts them in first. Unique and distinct tags take their
// keys at once (a violation must be refused before the record is written);
// a write-out takes those of records the table has not written yet out of
// the tree for its time.

int64_t TIndexFile::PagesForHeldKeys(int64_t extra) const {
  // What a write-out of the held-back keys may take, generously: per tag,
  // a split on every level (and a new root) for each half page of keys,
  // and as many pages again for the copies of the pages above them.
  int64_t pages = 0;
  const int32_t count = SlotsInUse();
  for (int32_t i = 0; i < count; ++i) {
    const TagSlot& slot = slots_[static_cast<size_t>(i)];
    if (!slot.root || (is_mdx_ && slot.header.empty())) continue;
    int64_t depth = 0;
    for (const TIndexPage* p = slot.root.get(); p != nullptr; p = p->LowerPage()) ++depth;
    const uint8_t* header = is_mdx_ ? slot.header.data() : Header();
    const int64_t half = std::max<int64_t>(ReadLE16(header + fmt::kTagKeysPerPageOffset) / 2, 1);
    const int64_t keys = static_cast<int64_t>(slot.held_recs.size()) + extra;
    pages += (depth + 2) * 2 * (1 + keys / half);
  }
  return pages;
}

bool TIndexFile::RoomForHeldKeys() {
  // Keys are held back only while pages for their write-out lie ready in
  // the file: a disk that is full, or a file that may not grow, refuses
  // the append that needs more, as the insertion itself would. Where the
  // pages ready suffice for the next appends too, those need not count
  // them again until a page is taken.
  if (held_room_ > 0) {
    --held_room_;
    return true;
  }
  const int64_t need = PagesForHeldKeys(1);
  if (static_cast<int64_t>(free_pages_.size()) >= need) {
    if (static_cast<int64_t>(free_pages_.size()) >= PagesForHeldKeys(1 + kHeldRoomStep)) {
      held_room_ = kHeldRoomStep;
    }
    return true;
  }
  try {
    const int64_t want = need + std::max<int64_t>(need / 2, 16);
    std::vector<int32_t> pages;
    try {
      // Runs side by side, each in one write, where it can; after a run
      // fails, one by one, up to the page the disk refuses.
      bool runs = true;
      for (;;) {
        const int64_t missing = want - static_cast<int64_t>(free_pages_.size() + pages.size());
        if (missing <= 0) break;
        const int32_t count = runs ? static_cast<int32_t>(std::min(missing, kMaxPageRun)) : 1;
        int32_t taken = 0;
        int32_t first = 0;
        try {
          first = AllocatePagesAtEnd(count, &taken);
        } catch (const platform::Exception&) {
          if (count == 1) throw;
          runs = false;
          continue;
        }
        for (int32_t k = 0; k < taken; ++k) pages.push_back(first + k * PagesPerRecord());
      }
    } catch (...) {
      AddFreePages(pages);
      throw;
    }
    AddFreePages(pages);
  } catch (const platform::Exception&) {
    // The keys go in at once, where a page they need is refused.
    return false;
  }
  return true;
}

void TIndexFile::CutFreeTail() {
  // Pages left ready for held-back keys at the end of the file go again.
  if (!Caching() || free_pages_.empty()) return;
  std::unordered_set<int32_t> free(free_pages_.begin(), free_pages_.end());
  int32_t end = UnitCount();
  while (end - PagesPerRecord() >= FirstPage() && free.count(end - PagesPerRecord()) != 0) {
    end -= PagesPerRecord();
  }
  if (end >= UnitCount()) return;
  WriteOutCache();
  for (auto it = page_cache_.begin(); it != page_cache_.end();) {
    it = it->first >= end ? page_cache_.erase(it) : std::next(it);
  }
  if (is_mdx_) {
    if (static_cast<int64_t>(ReadLE32(Header() + fmt::kMdxNextFreeBlockOffset)) > end) {
      WriteLE32(Header() + fmt::kMdxNextFreeBlockOffset, static_cast<uint32_t>(end));
      WriteFileHeader();
    }
  } else if (static_cast<int64_t>(ReadLE32(Header() + fmt::kTagPageCountOffset)) > end) {
    WriteLE32(Header() + fmt::kTagPageCountOffset, static_cast<uint32_t>(end));
    WriteFileHeader();
  }
  FlushHeader();
  SetRecordCount(end);
  held_room_ = 0;
  free_pages_.erase(std::remove_if(free_pages_.begin(), free_pages_.end(),
                                   [&](int32_t n) { return n >= end; }),
                    free_pages_.end());
}

void TIndexFile::Touch(TIndexPage* page) {
  if (!Caching() || writing_out_ || current_slot_ < 0) return;
  TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
  if (page->PageNo() > 0) slot.changed.insert(page->PageNo());
  for (TIndexPage* p = page; p != nullptr; p = p->UpperPage()) {
    if (p->PageNo() > 0) slot.touched.insert(p->PageNo());
  }
}

void TIndexFile::ForgetWriteOutState() {
  fresh_pages_.clear();
  free_pages_.clear();
  held_room_ = 0;
  for (TagSlot& slot : slots_) {
    slot.touched.clear();
    slot.changed.clear();
  }
}

int32_t TIndexFile::RelocateTouched(int32_t page_no, int32_t depth, bool under_switch,
                                    std::unordered_map<int32_t, int32_t>& moves) {
  TagSlot& slot = slots_[static_cast<size_t>(current_slot_)];
  if (!slot.touched.erase(page_no) || depth > kMaxDepth) return page_no;
  const bool changed = slot.changed.contains(page_no);
  if (page_no < FirstPage() || page_no + PagesPerRecord() > UnitCount()) return page_no;
  // A buffer for each level, kept from write-out to write-out (all made at
  // once: the levels below must not move the ones above).
  if (relocate_buffers_.empty()) relocate_buffers_.resize(kMaxDepth + 1);
  std::vector<uint8_t>& bytes = relocate_buffers_[static_cast<size_t>(depth)];
  bytes.assign(static_cast<size_t>(RecordSize()) + fmt::kMaxEntrySize + 8, 0);
  ReadRecord(page_no, bytes.data());
  // Children of an inner page: n keys and the last child pointer, each
  // entry beginning with its child's number (see index_page.cpp).
  const int64_t n = ReadLE32(bytes.data());
  const int64_t size = EntrySize();
  const int64_t last = PageHeaderSize() + n * size;
  const bool fits = n >= 0 && n <= KeysPerPage() && last + 4 <= RecordSize();
  const bool inner =
      fits && ReadLE32(bytes.data() + (is_mdx_ ? last : PageHeaderSize())) != 0;
  if (inner) {
    for (int64_t e = 0; e <= n; ++e) {
      uint8_t* at = bytes.data() + PageHeaderSize() + e * size;
      const int32_t child = static_cast<int32_t>(ReadLE32(at));
      const int32_t moved = RelocateTouched(child, depth + 1, under_switch || changed, moves);
      if (moved != child) WriteLE32(at, static_cast<uint32_t>(moved));
    }
  }
  // Above the changes: the page and its children keep their numbers.
  if (!under_switch && !changed) return page_no;
  // The root the tag header on the disk names has no parent whose key
  // could stop matching it: while it is still the root, written in place
  // before the header, it gains (or loses) keys at once. Once it split
  // (it is the left half under a new root), it is copied like any page:
  // written in place, it would hold only the left half's keys under the
  // header on the disk until the header names the new root.
  int32_t target = page_no;
  const bool root_in_place = page_no == slot.disk_root && depth == 0;
  if (under_switch && !fresh_pages_.contains(page_no) && !root_in_place) {
    target = AllocatePage();
    moves[page_no] = target;
    UncachePage(page_no);
  }
  WriteRecord(target, bytes.data());
  return target;
}

void TIndexFile::CommitTrees() {
  writing_out_ = true;
  KeptTag kept(*this);
  std::vector<int32_t> freed;
  try {
    const int32_t count = SlotsInUse();
    for (int32_t i = 0; i < count; ++i) {
      TagSlot& slot = slots_[static_cast<size_t>(i)];
      if (!slot.root) continue;
      slot.root->WriteTree();
      if (slot.touched.empty()) continue;
      SelectTag(i);
      const int32_t root = static_cast<int32_t>(ReadLE32(current_header_ + fmt::kTagRootOffset));
      std::unordered_map<int32_t, int32_t> moves;
      const int32_t new_root =
          RelocateTouched(root, 0, fresh_pages_.contains(root), moves);
      slot.touched.clear();
      slot.changed.clear();
      slot.disk_root = new_root;
      if (new_root != root) {
        WriteLE32(current_header_ + fmt::kTagRootOffset, static_cast<uint32_t>(new_root));
        WriteHeader();
      }
      for (TIndexPage* p = slot.root.get(); p != nullptr; p = p->LowerPage()) p->Relocated(moves);
      for (const auto& move : moves) freed.push_back(move.first);
    }
    kept.Restore();
    // The new pages; then the headers. A tag header changed since the last
    // write-out (a new root) waits in the cache for its turn.
    std::unordered_set<int32_t> header_pages;
    if (is_mdx_) {
      for (int32_t i = 0; i < count; ++i) {
        header_pages.insert(HeaderPageOfSlot(i));
        if (page_cache_.count(HeaderPageOfSlot(i)) != 0 &&
            page_cache_[HeaderPageOfSlot(i)].dirty) {
          slots_[static_cast<size_t>(i)].header_dirty = true;
        }
      }
    }
    // Pages no tree on the disk reaches first; then those written in place,
    // each of which moves its part of the tree to the new pages at once.
    std::vector<std::pair<bool, int32_t>> order;  // (written in place, page)
    dirty_pages_.ForEach([&](int32_t n) {
      if (header_pages.count(n) == 0) order.emplace_back(!fresh_pages_.contains(n), n);
    });
    std::sort(order.begin(), order.end());
    std::vector<int32_t> dirty;
    dirty.reserve(order.size());
    for (const auto& item : order) dirty.push_back(item.second);
    WriteCachedPages(dirty);
    FlushHeader();
    if (is_mdx_) {
      for (int32_t i = 0; i < count; ++i) {
        if (slots_[static_cast<size_t>(i)].header_dirty) WriteTagHeader(i);
      }
    }
  } catch (...) {
    writing_out_ = false;
    throw;
  }
  writing_out_ = false;
  fresh_pages_.clear();
  if (!WriteError()) AddFreePages(freed);
}

void TIndexFile::WriteCachedPages(const std::vector<int32_t>& pages) {
  // Neighbours that no tree on the disk reaches go in one write: most of a
  // write-out's pages are new, and lie side by side at the end of the file.
  // A page written in place goes alone, so that each such write moves its
  // part of the tree whole.
  const int32_t step = PagesPerRecord();
  const int32_t end = UnitCount();
  const size_t size = static_cast<size_t>(RecordSize());
  for (size_t i = 0; i < pages.size();) {
    size_t j = i + 1;
    if (fresh_pages_.contains(pages[i])) {
      while (j < pages.size() && pages[j] == pages[j - 1] + step &&
             fresh_pages_.contains(pages[j]) && pages[j] + step <= end &&
             (j - i + 1) * size <= kMaxWriteRun) {
        ++j;
      }
    }
    if (j - i == 1) {
      TPagedFile::WriteRecord(pages[i], page_cache_[pages[i]].bytes.data());
    } else {
      // The buffer keeps its room (growing it anew would clear it first).
      const size_t run = (j - i) * size;
      if (run_buffer_.size() < run) run_buffer_.resize(run);
      for (size_t k = i; k < j; ++k) {
        std::memcpy(run_buffer_.data() + (k - i) * size, page_cache_[pages[k]].bytes.data(), size);
      }
      WriteBlock(run_buffer_.data(), static_cast<int32_t>(run), CalcPageOffset(pages[i]));
    }
    for (size_t k = i; k < j; ++k) {
      page_cache_[pages[k]].dirty = false;
      dirty_pages_.erase(pages[k]);
    }
    i = j;
  }
}

void TIndexFile::AddFreePages(const std::vector<int32_t>& pages) {
  const auto middle = static_cast<std::ptrdiff_t>(free_pages_.size());
  free_pages_.insert(free_pages_.end(), pages.begin(), pages.end());
  std::sort(free_pages_.begin() + middle, free_pages_.end(), std::greater<int32_t>());
  std::inplace_merge(free_pages_.begin(), free_pages_.begin() + middle, free_pages_.end(),
                     std::greater<int32_t>());
}

// ---- Held-back keys -----------------------------------------------------------------------

void TIndexFile::InsertSortedKey(const uint8_t* stored, int32_t rec_no, bool translated) {
  search_rec_no_ = rec_no;
  TIndexPage* leaf = CurrentLeaf();
  const uint8_t* search = stored;
  if (key_type_ == 'C') {
    if (!translated) TranslateKey(stored, search_buffer_.data());
    search = search_buffer_.data();
  }
  search_key_ = search;
  // The leaf the last key went to takes this one when the key belongs
  // there and the leaf has room, or the page above has room for the new
  // half of a split. Keys come in order: most go right after the one
  // before, and where the leaf's next entry sorts above the key, that is
  // its place, whatever the pages above say. Else StartFor tells whether
  // the key belongs to the leaf, or names the page to search from (or the
  // root).
  const bool on_leaf = leaf != nullptr && leaf->LowerPage() == nullptr && leaf->PageNo() > 0;
  const bool room = on_leaf && RoomOnLeaf(leaf);
  using NextPlace = TIndexPage::NextPlace;
  const NextPlace next = room ? leaf->LookAhead() : NextPlace::kUnknown;
  TIndexPage* start = nullptr;
  bool here = next == NextPlace::kBeforeNext;
  if (!here && on_leaf) {
    start = StartFor(leaf);
    here = start == leaf;
  }
  if (!here) {
    search_key_ = stored;
    InsertKey(start);
    return;
  }
  if (next == NextPlace::kBeforeNext || next == NextPlace::kAtEnd) {
    leaf->SetEntryNo(leaf->EntryNo() + 1);
  } else {
    leaf->FindNearest(kSearchAfterEqual);
  }
  if (!leaf->HasRoom()) {
    // As a search from the root splits it, on the way down.
    leaf->Split();
    leaf = CurrentLeaf();
  }
  leaf->FixEntryPointer();
  leaf->InsertEntry(rec_no, stored, 0);
  KeepSortKey(stored, search);
  search_key_ = stored;
}

TIndexPage* TIndexFile::StartFor(TIndexPage* leaf) {
  // Keys come in order: this one is no lower than any page on the path
  // reaches down to. A page's keys reach up to the key of the first entry
  // above it, on the path, that is not a last child pointer (a last one is
  // bounded by the level above; the root by nothing); an equal key goes
  // after the equal ones, past that bound. The lowest page whose keys
  // reach the key is where it goes (the leaf), or where its search starts;
  // so may any page above that one. The leaf takes the key when it has
  // room, or its parent has room for the new half of a split. A search
  // starts at a page with room for the entry a split below it adds, and
  // only while nobody else may change the tree; else at the root.
  TIndexPage* page = leaf;
  for (TIndexPage* up = leaf->UpperPage(); up != nullptr; up = up->UpperPage()) {
    if (up->Pos() != TIndexPage::Position::kOnEntry) return nullptr;
    if (up->EntryNo() >= up->GetNumEntries()) continue;
    if (up->CompareCurrentKey() < 0) break;
    page = up;
  }
  if (page == leaf) {
    if (RoomOnLeaf(leaf)) return leaf;
    page = leaf->UpperPage() != nullptr ? leaf->UpperPage()->UpperPage() : nullptr;
  }
  if (NeedLocks()) return nullptr;
  while (page != nullptr && page->PageNo() > 0 && !page->HasRoom()) page = page->UpperPage();
  return page != nullptr && page->PageNo() > 0 ? page : nullptr;
}

bool TIndexFile::RoomOnLeaf(TIndexPage* leaf) {
  return leaf->HasRoom() || (leaf->UpperPage() != nullptr && leaf->UpperPage()->HasRoom());
}

void TIndexFile::KeepSortKey(const uint8_t* stored, const uint8_t* searched) {
  const size_t length = static_cast<size_t>(KeyLength());
  // Keys compared without sort keys need none kept.
  const bool compared_plainly = search_sort_keys_ && search_sort_keys_->ComparesShortTexts() &&
                                !search_sort_key_.empty() &&
                                search_sort_key_.front() == kShortSortKey;
  if (key_kind_ == KeyKind::kCollated && !sort_keys_.Full() && !compared_plainly &&
      search_sort_source_.size() == length &&
      std::memcmp(search_sort_source_.data(), searched, length) == 0) {
    sort_keys_.Add(std::string_view(reinterpret_cast<const char*>(stored), length),
                   search_sort_key_);
  }
}

void TIndexFile::InsertHeldKeys(int32_t last_rec_no) {
  if (!AnyHeldKeys()) return;
  KeptTag kept(*this);
  const int32_t count = SlotsInUse();
  for (int32_t i = 0; i < count; ++i) {
    TagSlot& slot = slots_[static_cast<size_t>(i)];
    if (slot.held_recs.empty()) continue;
    SelectTag(i);
    const size_t length = static_cast<size_t>(KeyLength());
    std::vector<uint32_t> order;
    for (size_t k = 0; k < slot.held_recs.size(); ++k) {
      if (slot.held_recs[k] <= last_rec_no) order.push_back(static_cast<uint32_t>(k));
    }
    if (order.empty()) continue;
    auto key_at = [&](size_t k) { return slot.held_keys.data() + k * length; };
    // Keeps in the queue, in their order, the keys of the appends `stays`
    // names (by their place in the queue). In place: the queue keeps its
    // room for the next keys.
    auto keep = [&](auto stays) {
      size_t kept_count = 0;
      for (size_t k = 0; k < slot.held_recs.size(); ++k) {
        if (!stays(k)) continue;
        if (kept_count != k) {
          slot.held_recs[kept_count] = slot.held_recs[k];
          std::memmove(key_at(kept_count), key_at(k), length);
        }
        ++kept_count;
      }
      held_count_ -= static_cast<int64_t>(slot.held_recs.size() - kept_count);
      slot.held_recs.resize(kept_count);
      slot.held_keys.resize(kept_count * length);
    };
    // Equal keys keep the order of the appends, which is record order.
    // The sort keys' strings stay from batch to batch, with their room.
    std::vector<std::string>& sort_keys = held_sort_keys_;
    // Keys that came in order (records appended in the order of the tag)
    // need no sort: the look for the first key out of order is all.
    // Sort keys of one kind (short or long) compare byte by byte, as do
    // binary keys up to a zero byte.
    if (key_kind_ == KeyKind::kCollated) {
      if (sort_keys.size() < slot.held_recs.size()) sort_keys.resize(slot.held_recs.size());
      for (uint32_t k : order) MakeSortKey(key_at(k), &sort_keys[k]);
      auto before = [&](uint32_t a, uint32_t b) {
        const int c = CompareCollated(sort_keys[a], key_at(a), false, sort_keys[b], key_at(b));
        return descending_ ? c > 0 : c < 0;
      };
      if (!std::is_sorted(order.begin(), order.end(), before)) {
        SortByLeadingBytes(
            order, [&](uint32_t k) { return std::string_view(sort_keys[k]); }, before,
            descending_, /*zero_ends=*/false, /*least_common=*/1);
      }
    } else {
      auto before = [&](uint32_t a, uint32_t b) { return CompareKeys(key_at(a), key_at(b)) < 0; };
      if (!std::is_sorted(order.begin(), order.end(), before)) {
        if (key_kind_ == KeyKind::kBinary) {
          SortByLeadingBytes(
              order,
              [&](uint32_t k) {
                return std::string_view(reinterpret_cast<const char*>(key_at(k)), length);
              },
              before, descending_, /*zero_ends=*/true, /*least_common=*/0);
        } else {
          std::stable_sort(order.begin(), order.end(), before);
        }
      }
    }
    ClearRangeBounds();
    size_t done = 0;
    try {
      // The first key of the batch is searched from the root: the path
      // may stand anywhere.
      search_rec_no_ = slot.held_recs[order[0]];
      search_key_ = key_at(order[0]);
      InsertKey();
      for (done = 1; done < order.size(); ++done) {
        if (key_kind_ == KeyKind::kCollated) {
          // The key's sort key is made already: the search takes it.
          TranslateKey(key_at(order[done]), search_buffer_.data());
          search_sort_source_.assign(reinterpret_cast<const char*>(search_buffer_.data()),
                                     length);
          search_long_key_.clear();
          search_sort_key_ = sort_keys[order[done]];
        }
        InsertSortedKey(key_at(order[done]), slot.held_recs[order[done]],
                        key_kind_ == KeyKind::kCollated);
      }
    } catch (...) {
      // Those in the tree leave the queue; the rest stay.
      std::vector<bool> gone(slot.held_recs.size(), false);
      for (size_t k = 0; k < done && k < order.size(); ++k) gone[order[k]] = true;
      keep([&](size_t k) { return !gone[k]; });
      throw;
    }
    // The keys of later records stay.
    keep([&](size_t k) { return slot.held_recs[k] > last_rec_no; });
  }
}

void TIndexFile::SettleHeldKeys() {
  if (!AnyHeldKeys()) return;
  // Where the selected tag stands, to stand there again.
  TIndexPage* leaf = current_tag_ >= 0 ? CurrentLeaf() : nullptr;
  const Place place = RememberPlace(leaf);
  InsertHeldKeys(std::numeric_limits<int32_t>::max());
  if (leaf != nullptr) ReturnTo(place);
}

bool TIndexFile::WriteOutKeys(int32_t record_count) {
  if (!opened_ || !Caching()) return TableIndex::WriteOutKeys(record_count);
  bool written = true;
  struct Pulled {
    int32_t tag;
    int32_t rec_no;
    std::array<uint8_t, fmt::kMaxKeyLength + 1> key;
  };
  std::vector<Pulled> pulled;
  KeptTag kept(*this);
  try {
    InsertHeldKeys(record_count);
    const int32_t count = SlotsInUse();
    for (int32_t i = 0; i < count; ++i) {
      TagSlot& slot = slots_[static_cast<size_t>(i)];
      if (slot.recent_recs.empty()) continue;
      SelectTag(i);
      const size_t length = static_cast<size_t>(KeyLength());
      for (size_t k = 0; k < slot.recent_recs.size(); ++k) {
        if (slot.recent_recs[k] <= record_count) continue;
        Pulled p{i, slot.recent_recs[k], {}};
        std::memcpy(p.key.data(), slot.recent_keys.data() + k * length, length);
        search_rec_no_ = p.rec_no;
        search_key_ = p.key.data();
        if (DeleteKey()) pulled.push_back(p);
      }
      slot.recent_recs.clear();
      slot.recent_keys.clear();
    }
    kept.Restore();
    CommitTrees();
  } catch (...) {
    written = false;
  }
  for (const Pulled& p : pulled) {
    try {
      SelectTag(p.tag);
      search_rec_no_ = p.rec_no;
      search_key_ = p.key.data();
      InsertKey();
      TagSlot& slot = slots_[static_cast<size_t>(p.tag)];
      slot.recent_recs.push_back(p.rec_no);
      slot.recent_keys.insert(slot.recent_keys.end(), p.key.begin(),
                              p.key.begin() + KeyLength());
    } catch (...) {
      written = false;
    }
  }
  kept.Restore();
  return WriteOut() && written;
}

void TIndexFile::AdoptRecord(int32_t rec_no, const uint8_t* record) {
  if (!opened_) return;
  SettleHeldKeys();
  const bool deleted = record[0] == table_format::kDeletedRecord;
  ForEachMaintainedTag([&] {
    if (!maintained_ || KeyLength() == 0) return;
    if (deleted && unique_mode_ == fmt::kUniqueDistinct) return;
    const uint8_t* key = KeyOfRecord(record);
    TranslateKey(key, search_buffer_.data());
    const uint8_t* search = key_type_ == 'C' ? search_buffer_.data() : key;
    const int32_t wanted = unique_mode_ != fmt::kUniqueNone ? kSearchFirstEqual : rec_no;
    // Looked for and put in under the tag's lock: without it the search
    // may read a tree another process is changing, miss the entry its
    // appender made and put in a second one.
    TagLock change(*this);
    if (FindKey(wanted, search) == 0 &&
        (unique_mode_ != fmt::kUniqueNone || GetPhysicalRecNo() == rec_no)) {
      return;
    }
    InsertKeyOf(rec_no, record);
  });
}
