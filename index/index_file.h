// TIndexFile: an MDX (up to 47 tags) or NDX (one key) index file of a
// table, each tag a B-tree of keys computed from the table's records by a
// key expression.
//
// The file's kind follows from its name: ".mdx" in any case makes an MDX,
// any other name an NDX. Pages are read and written through the paged file
// (without virtual locks: a page lock covers the page's own bytes); in the
// shared modes every search re-reads the tag header and the pages on its way
// (a step of a walk inside one leaf only that leaf), and every change is
// written at once under page locks; otherwise changes stay in memory until a
// write-out (WriteOutKeys, Flush, CloseIndexFile), which writes them in an
// order that keeps every tree on the disk whole (see "Write-out" in
// index_file.cpp), and appended records' keys of plain tags wait for it.
//
// Everything that works on a tree works on the selected tag (SelectTag): its
// header, key parser, and the chain of page objects along the current path
// (index/index_page.h). Keys are character keys in the table's code page,
// ordered by byte or by the collation of the MDX's locale, or numbers (an
// 8-byte double in an NDX, a 12-byte decimal form in an MDX); a descending
// tag reverses the order. Equal keys are kept in record-number order.
//
//   TIndexFile index(&table);              // table open exclusively
//   index.SetFileName("/data/songs.mdx");
//   index.SetMode(amExclusiveOpen);
//   index.SetAutoCreate(true);
//   index.OpenIndexFile();                 // creates an empty MDX
//   index.CreateTag("UPPER(TITLE)", "TITLE", {});
//   index.InsertAllKeys(table.GetRecordCount(), reader);
//   index.GoBeforeFirst();
//   while (index.StepNext()) use(index.GetPhysicalRecNo());
//
// Every count, page number and length read from the file is checked before
// use. A damaged file raises EDbfError with MsgIndexDamaged naming the file;
// a root page outside the file reads as an empty tree.
#ifndef INDEX_INDEX_FILE_H_
#define INDEX_INDEX_FILE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbf/table_format.h"
#include "dbf/table_index.h"
#include "expr/text_collation.h"
#include "index/index_format.h"
#include "index/index_page.h"
#include "index/index_tag.h"
#include "index/page_set.h"
#include "index/sort_key_cache.h"
#include "platform/codepage.h"
#include "dbf/locale_error.h"

class TDbfFile;
class TDbfParser;

enum TIndexSearchMode {
  smExact = 0,
  smNearest = 1,
  smAfter = 2,
};

class TIndexFile : public TableIndex {
 public:
  // Record numbers a search looks for among equal keys, besides real ones.
  static constexpr int32_t kSearchFirstEqual = -2;   // the first equal entry
  static constexpr int32_t kSearchAfterEqual = -3;   // after every equal entry
  // The deepest tree read: far beyond any tree of 2^31 keys.
  static constexpr int32_t kMaxDepth = 64;

  // `dbf_file` (not owned) is the table the index belongs to; it must stay
  // open while the index is. The owner then sets file name, mode,
  // AutoCreate, the table's code page and the locale handler, and opens.
  explicit TIndexFile(TDbfFile* dbf_file);
  ~TIndexFile() override;

  void SetTableCodePage(int32_t code_page) { table_code_page_ = code_page; }
  // Opens the tags without reading their trees, whose pages may be
  // damaged: for filling every tag afresh (ClearIndex, then InsertAllKeys)
  // and nothing else. Set before OpenIndexFile.
  void SetOpenForRebuild(bool for_rebuild) { for_rebuild_ = for_rebuild; }
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { on_locale_error_ = std::move(handler); }
  const TDbfLocaleErrorEvent& OnLocaleError() const { return on_locale_error_; }

  // ---- TableIndex
  // Opens (or, in a create mode or with AutoCreate for a missing file,
  // creates) the file and reads its tags. An MDX chooses its collation here
  // and may report a locale problem; IgnoreIndex() then says whether the
  // owner is to drop it. Throws what TPagedFile::OpenFile throws, EDbfError
  // for a damaged file, and the expression errors of a key expression the
  // parser cannot read. Nothing when already open.
  void OpenIndexFile() override;
  void CloseIndexFile() override;
  bool IgnoreIndex() const override { return ignore_index_; }
  bool Created() const override { return created_; }
  bool CheckKeyViolation(const uint8_t* record) override;
  [[noreturn]] void RaiseKeyViolation() override;
  void InsertKeys(int32_t rec_no, const uint8_t* record) override;
  void DeleteKeys(int32_t rec_no, const uint8_t* record) override;
  void UpdateKeys(int32_t rec_no, const uint8_t* old_record, const uint8_t* new_record) override;
  void RecordDeleted(int32_t rec_no, const uint8_t* record) override;
  void UndoRecordDeleted(int32_t rec_no, const uint8_t* record) override;
  std::vector<std::string> TagNames() const override;
  int FindTag(const std::string& name) const override;
  // REQUIRES: the table open exclusively (else EDbfError MsgNeedExclusive).
  // Throws the parser's errors, MsgInvalidIndexType for a key that is
  // neither text nor number, MsgTooManyIndexes. The new tag is selected and
  // empty.
  void CreateTag(const std::string& expression, const std::string& name,
                 TIndexOptions options) override;
  void DeleteTag(const std::string& name) override;
  void SelectTagByName(const std::string& name) override;
  std::string SelectedTagName() const override { return TagName(); }
  void ClearIndex() override;
  void ClearTag() override;
  IndexUpdateMode UpdateMode() const override {
    return update_current_only_ ? IndexUpdateMode::kSelectedTag : IndexUpdateMode::kAllTags;
  }
  void SetUpdateMode(IndexUpdateMode mode) override;
  // Sorts the keys of each tag being filled and builds its pages from the
  // bottom up: leaves packed full in key order, then each level of inner
  // pages over them. A tag that is not empty, and every tag in shared mode,
  // takes the keys one insertion at a time instead. A distinct tag that
  // meets a key twice raises MsgKeyViolation and stays empty.
  void InsertAllKeys(int32_t record_count, const RecordReader& read_record) override;
  std::unique_ptr<TVirtualCursor> MakeCursor() override;
  // Inserts the keys held back for records 1..record_count, and puts every
  // changed page on the disk so that the tree on the disk is whole at each
  // moment (see "Write-out" in index_file.cpp).
  bool WriteOutKeys(int32_t record_count) override;
  void AdoptRecord(int32_t rec_no, const uint8_t* record) override;

  // ---- Paged file
  // NDX: the file header. MDX: the selected tag's header, at once in shared
  // mode, else at the next Flush.
  void WriteHeader() override;
  // Every held-back key into its tree, then the write-out of every tag
  // (modified pages, the file header, the tag headers last).
  void Flush() override;
  // Pages (in 512-byte units, RecordSize bytes each). While the file is
  // held alone they pass through a cache in memory: read once, written at
  // Flush (or when the cache is full). In shared mode straight to the file.
  int32_t ReadRecord(int32_t n, void* buffer) override;
  void WriteRecord(int32_t n, const void* buffer) override;
  // Held alone and exclusive modes work alike here: pages through the
  // cache, held-back keys, the write-out. Entering either reads the trees
  // again (others may have changed them since our last operation); leaving
  // either puts everything on the disk first.
  void TryExclusive() override;
  void EndExclusive() override;
  void BeginHeldAlone() override;
  bool EndHeldAlone() override;

  // ---- Formats
  bool IsMdx() const { return is_mdx_; }
  uint8_t IndexVersion() const { return index_version_; }
  int32_t TagCount() const;
  // Entry size and keys per page of the selected tag from its key length.
  void CalcKeyLayout();
  // Repairs, in memory, a selected tag header whose figures do not fit a
  // page: the key length cut to 100, then CalcKeyLayout.
  void CheckKeyLayout();
  // A page for the tree (a block number in an MDX): one the write-out
  // freed, else one at the end of the file.
  int32_t AllocatePage();
  uint8_t* GetTagDescriptor(int32_t i);
  void WriteFileHeader();
  void WriteTagHeader(int32_t i);
  void SetDataFileName(const std::string& file_name);
  void SetUpdateDate();
  // NDX: the file name; MDX: the selected tag's name.
  std::string GetIndexName() const;
  void ReadTags();

  // ---- Tags and keys
  // i >= 0 selects tag i; i < 0 leaves no tag selected.
  void SelectTag(int32_t i);
  int32_t CurrentTag() const { return current_tag_; }
  std::string GetExpression() const;
  int32_t GetKeyLength() const;
  char GetKeyType() const;  // the tag header's byte
  // The key type as the tag is read: 'C', 'N', 'F' or 'D' (an NDX of the
  // older kind keeps it elsewhere than the header's key type byte).
  char KeyTypeInUse() const { return key_type_; }
  // The selected tag's key of a record image, in stored form. The address
  // stays valid until the next key is built.
  const uint8_t* KeyOfRecord(const uint8_t* record);
  const uint8_t* ConvertToIndexKey(const char* value, int kind);
  void ClearAllTags();
  bool Maintained() const { return maintained_; }
  bool NoMaintenance() const { return no_maintenance_; }

  // ---- Collation (of the selected tag)
  void ApplyTagFlags();
  void SetLocale(uint32_t lcid);
  uint32_t Locale() const { return locale_; }
  int32_t CollationCodePage() const { return collation_code_page_; }
  int32_t TableCodePage() const { return table_code_page_; }
  // Key-length bytes from the table's code page into the collation's.
  void TranslateKey(const uint8_t* source, uint8_t* destination) const;
  // Two stored keys in the tag's order.
  int CompareKeys(const uint8_t* a, const uint8_t* b) const;
  // The search key (in the collation's code page) against a stored key.
  int SearchCompare(const uint8_t* entry_key) const;
  bool Descending() const { return descending_; }
  uint8_t UniqueMode() const { return unique_mode_; }

  // ---- The tree (selected tag)
  // From the root, or below `start` (a page of the path whose keys reach
  // the search key; only while nobody else changes the tree).
  int32_t LocateKey(bool for_insert, TIndexPage* start = nullptr);
  // Where a key that follows the last one put in is looked for: the leaf
  // itself, a page on the path above it, or null for the root.
  TIndexPage* StartFor(TIndexPage* leaf);
  // The leaf has room for a key, or its parent for the new half of a split.
  static bool RoomOnLeaf(TIndexPage* leaf);
  int32_t FindKey(int32_t rec_no, const uint8_t* key);
  // Insert or delete the key at SearchKeyPtr for record SearchRecNo.
  // DeleteKey: false when the tag held no such entry (or passes it by while
  // a record deletion is applied).
  void InsertKey(TIndexPage* start = nullptr);  // `start`: see LocateKey
  bool DeleteKey();
  // The same for the key of `record`, record number `rec_no`, in the
  // selected tag.
  void InsertKeyOf(int32_t rec_no, const uint8_t* record);
  void DeleteKeyOf(int32_t rec_no, const uint8_t* record);
  // A new root over the selected tag's root. While others may read the file
  // the tag header names it only at WriteRootName, which the split that
  // needed the root calls once the pages below it are written.
  void AddNewLevel();
  void WriteRootName();
  void ReleaseTagHeaderLock();
  void ReloadRoot();
  // Every tag's header and root as the file holds them now, the position in
  // the selected tag kept (on the same entry, or found again).
  void ReadTreesAgain();
  void MakeSortKeyMakers();
  // The sort key of stored key `key`, made afresh (not kept).
  // `short_one`: a short sort key where the key allows one (see SortKeyOf).
  void MakeSortKey(const uint8_t* key, std::string* sort_key, bool short_one = true) const;
  void MakeSearchSortKey(bool short_one, std::string* sort_key) const;
  // The sort key of `text` (in the collation's code page where `maker` is
  // null) behind the byte that marks its kind.
  void MakeMarkedSortKey(const platform::LocaleSortKeys* maker, const char* text, int length,
                         bool short_one, std::string* sort_key) const;
  // Writes the cached pages `pages` (in that order) and marks them clean.
  void WriteCachedPages(const std::vector<int32_t>& pages);
  void SetSearchKey(const uint8_t* key, int32_t rec_no) {
    search_key_ = key;
    search_rec_no_ = rec_no;
  }
  TIndexPage* CurrentRoot() const;
  TIndexPage* CurrentLeaf() const;
  uint8_t* CurrentTagHeader() const { return current_header_; }

  // In shared mode one handle at a time works on a tag's tree: a change
  // holds the lock of the tag's header page (the file header of an NDX)
  // from its descent, which reads every page afresh, to its last write, and
  // a cursor movement holds it while it reads its way to its entry, so that
  // no process reads or writes pages another one is changing. Outside the
  // shared modes, and while this handle holds it already, it does nothing.
  class TagLock {
   public:
    explicit TagLock(TIndexFile& file);
    ~TagLock();
    TagLock(const TagLock&) = delete;
    TagLock& operator=(const TagLock&) = delete;

   private:
    TIndexFile& file_;
    bool held_ = false;
  };

  // ---- Positions and searches (selected tag)
  void GoBeforeFirst();
  void GoAfterLast();
  bool StepNext();
  bool StepPrev();
  // A walk's hint to the table: the records of the entries that follow in
  // `direction` (1 or -1) on the current leaf are read soon.
  void PrefetchRecordsAhead(int direction);
  // -1 off the entries.
  int32_t GetPhysicalRecNo();
  void GotoRecord(int32_t rec_no);
  void Resync(bool keep_position);
  int32_t GetSequentialRecNo();
  void SetSequentialRecNo(int32_t n);
  int32_t GetSequentialRecordCount();
  // `key` in stored form (a character key in the collation's code page).
  bool SearchKey(const uint8_t* key, TIndexSearchMode mode);
  int32_t CompareKeyWithCurrent(const uint8_t* key);
  void SetRange(const uint8_t* low_key, const uint8_t* high_key);
  void CancelRange();
  void ApplyRange(bool keep_position);
  void MarkRangeLow();
  void MarkRangeHigh();
  void ClearRangeBounds();

  // The most pages the cache of a file held alone keeps before it lets the
  // older ones go; 0 for the built-in bound. For tests, which reach it with
  // a few records.
  void SetCacheBound(size_t pages) { cache_bound_ = pages; }

 private:
  friend class TIndexPage;

  enum class KeyKind {
    kBinary,    // character keys in byte order
    kCollated,  // character keys by a locale's collation
    kDouble,    // 8-byte doubles
    kDecimal,   // 12-byte MDX decimal keys
  };

  // One tag of the file: its header page, key parser and tree.
  struct TagSlot {
    std::vector<uint8_t> header;  // MDX: one page; NDX: unused (the file header)
    std::unique_ptr<TDbfParser> parser;
    std::unique_ptr<TIndexPage> root;
    bool header_dirty = false;
    // Pages of the tree changed since the last write-out, with every page
    // above them (exclusive modes; see "Write-out").
    PageSet touched;
    PageSet changed;  // of those, the pages whose bytes changed
    int32_t disk_root = -1;  // the root the tag header on the disk names
    // Keys of appended records not yet in the tree (a tag that is neither
    // unique nor distinct, exclusive modes): key-length bytes each, and the
    // record numbers, in the order of the appends.
    std::vector<uint8_t> held_keys;
    std::vector<int32_t> held_recs;
    // Records whose keys went into a unique or distinct tag at once since
    // the last write-out, in append order: a write-out takes back those of
    // records not yet on the disk for its time.
    std::vector<int32_t> recent_recs;
    std::vector<uint8_t> recent_keys;
  };

  // ---- Geometry of the selected tag
  int32_t KeyLength() const;
  int32_t EntrySize() const;
  int32_t KeysPerPage() const;
  int32_t EntryHeaderSize() const { return entry_header_size_; }
  int32_t PageHeaderSize() const { return page_header_size_; }
  int32_t FirstPage() const;   // the first unit after the header
  int32_t UnitCount();         // 512-byte units in the file now
  // The tag slots the file's tags fill (an NDX has one).
  int32_t SlotsInUse() const;
  uint8_t* HeaderOfSlot(int32_t i);
  int32_t HeaderPageOfSlot(int32_t i);
  std::unique_ptr<TIndexPage> MakePage();
  TIndexTag& ViewOf(int32_t i, TIndexTag& view);
  int32_t TagCapacity() const;

  [[noreturn]] void Damaged(const std::string& what) const;
  void ChooseLocale();
  uint32_t LocaleOfLangId(uint8_t id) const;
  static std::string ReadExpression(const uint8_t* header);
  // Frees every tag's objects (closing, or a failed open).
  void DropTags();
  void LoadRoot();
  // KeyCompare of two stored keys, not yet turned for a descending tag.
  int KeyCompare(const uint8_t* a, const uint8_t* b) const;
  // Every tag to maintain: the selected one alone, or all.
  template <typename F>
  void ForEachMaintainedTag(F&& f);
  // ForEachMaintainedTag over the maintained tags with a key, all or
  // nothing: `change` returns whether it changed the tag; when one throws,
  // `undo` takes the change back from the tags changed before it.
  template <typename Change, typename Undo>
  void ChangeEachTag(Change&& change, Undo&& undo);
  void ReleasePathLocks();
  // Page locks (waiting), refusing a page that overlaps one this handle
  // holds already.
  void LockIndexPage(int32_t n);
  void UnlockIndexPage(int32_t n);
  void CountWalkLoad();
  void ResetWalk(int direction);
  void ResyncPosition();
  // Where the selected tag's position stands, to be found again once the
  // tree changed under it: on an entry (its record, and its key as a search
  // takes it, in resync_key_), or before the first or after the last.
  struct Place {
    TIndexPage::Position pos = TIndexPage::Position::kBeforeFirst;
    int32_t rec_no = 0;
  };
  Place RememberPlace(TIndexPage* leaf);
  void ReturnTo(const Place& place);
  // Selects again the tag selected when it was made (its name too) when it
  // goes, however the scope is left; Restore does it before then.
  class KeptTag {
   public:
    explicit KeptTag(TIndexFile& file)
        : file_(file), tag_(file.current_tag_), name_(file.TagName()) {}
    ~KeptTag() { Restore(); }
    KeptTag(const KeptTag&) = delete;
    KeptTag& operator=(const KeptTag&) = delete;
    void Restore() {
      file_.SelectTag(tag_);
      file_.tag_name_ = name_;
      file_.tag_name_stale_ = false;
    }

   private:
    TIndexFile& file_;
    int32_t tag_;
    std::string name_;
  };
  // Everything held in memory to the file, for others to read from now on.
  void PutOutForOthers();
  // In shared mode: the selected tag's current leaf reads as it did, and
  // the current entry is neither its first nor its last in bounds.
  bool LeafUnchanged(TIndexPage* leaf);
  void FillTagBottomUp(int32_t record_count, const RecordReader& read_record);
  void WriteTagHeaderFields(const std::string& expression, char key_type, TIndexOptions options,
                            int32_t key_length);
  void PrepareViolation(const uint8_t* key, int32_t rec_no);
  // The page cache (see ReadRecord).
  bool Caching() const { return Active() && !NeedLocks(); }
  void WriteOutCache();
  void DropCache();
  // Drops the clean pages of a full cache.
  void TrimCache();

  // ---- Held-back keys and the write-out (exclusive modes)
  bool HoldingKeys() const { return Caching() && opened_; }
  bool AnyHeldKeys() const { return held_count_ > 0; }
  // Inserts the held-back keys of records up to `last_rec_no` into their
  // trees, in key order.
  void InsertHeldKeys(int32_t last_rec_no);
  // Keeps the sort key of the last search for the key just stored as
  // `stored`, when that search was for `searched`: later searches that meet
  // the entry find it made.
  void KeepSortKey(const uint8_t* stored, const uint8_t* searched);
  // Every held-back key into its tree; the selected tag's position kept
  // (on the same entry, or before the first / after the last).
  void SettleHeldKeys();
  // One held-back key into the selected tag: on the leaf the previous one
  // went to when it belongs there, else by a search from the lowest page
  // of the path that reaches it (StartFor), or from the root.
  // `translated`: the search buffer holds the key translated already.
  void InsertSortedKey(const uint8_t* stored, int32_t rec_no, bool translated);
  // A page of the selected tag changed, below the pages above it.
  void Touch(TIndexPage* page);
  void TouchPage(int32_t page_no);
  // Writes the selected tag's touched pages to pages the tree on the disk
  // does not use; returns the page number that stands for `page_no` now.
  int32_t RelocateTouched(int32_t page_no, int32_t depth, bool under_switch,
                          std::unordered_map<int32_t, int32_t>& moves);
  int32_t AllocatePageAtEnd();
  // `count` pages side by side (one where they would not all lie past the
  // end of the file, see there): the first one's number; `taken` says how
  // many.
  int32_t AllocatePagesAtEnd(int32_t count, int32_t* taken);
  // Takes `pages` into the free pages, the lowest handed out first.
  void AddFreePages(const std::vector<int32_t>& pages);
  // Pages a write-out of the held-back keys (and `extra` more per tag)
  // may need; RoomForHeldKeys makes them ready among the free pages.
  int64_t PagesForHeldKeys(int64_t extra) const;
  bool RoomForHeldKeys();
  void CutFreeTail();
  void CommitTrees();
  void ForgetWriteOutState();
  // Record `rec_no` changed: its keys in unique and distinct tags are no
  // longer taken out by a write-out.
  void ForgetRecent(int32_t rec_no);
  // The collation sort key of a stored character key (table code page),
  // and of the search key (collation code page): comparing two of one kind
  // (their first byte: kShortSortKey or kLongSortKey) bytewise orders the
  // keys as the collation does; keys of two kinds compare by their long
  // sort keys (CompareCollated).
  // Valid until the next SortKeyOf that finds the cache full.
  std::string_view SortKeyOf(const uint8_t* key) const;
  const std::string& SearchSortKey() const;
  // The long sort key of a stored key, kept beside its short one; a copy.
  const std::string& LongSortKeyOf(const uint8_t* key, std::string* out) const;
  const std::string& SearchLongSortKey() const;
  // Orders stored key `b` against the search key (`a_search`) or stored
  // key `a`, their sort keys `sort_a` and `sort_b` made already.
  int CompareCollated(std::string_view sort_a, const uint8_t* a, bool a_search,
                      std::string_view sort_b, const uint8_t* b) const;
  static int CompareSortKeys(std::string_view a, std::string_view b);

  TDbfFile* dbf_file_;
  // The selected tag's name, read from its descriptor when first asked for
  // after a selection (appends select each tag twice and never ask).
  mutable std::string tag_name_;
  mutable bool tag_name_stale_ = false;
  const std::string& TagName() const;
  std::array<TagSlot, index_format::kMaxTags> slots_;
  uint8_t* current_header_ = nullptr;
  TDbfParser* current_parser_ = nullptr;
  int32_t current_slot_ = -1;  // slot whose tree is the current one
  uint8_t index_version_ = 0;
  bool is_mdx_ = false;
  std::unique_ptr<TIndexTag> tag_view_;
  std::unique_ptr<TIndexTag> scratch_tag_view_;
  int32_t entry_header_size_ = 0;
  int32_t page_header_size_ = 0;
  int32_t tag_descriptor_size_ = index_format::kMdx4DescriptorSize;
  int32_t tag_table_offset_ = index_format::kMdxTagTableBase + index_format::kMdx4DescriptorSize;
  int32_t tag_header_page_ = 0;
  int32_t current_tag_ = -1;
  bool descending_ = false;
  uint8_t unique_mode_ = 0;
  char key_type_ = 'C';  // the selected tag's key type as it is used
  bool deleting_record_ = false;
  int32_t locked_tag_header_page_ = -1;
  // A new root of the selected tag the header does not name yet (shared).
  int32_t pending_root_ = -1;
  std::vector<uint8_t> run_buffer_;  // neighbouring pages written at once
  // A change of the tag holds the tag header's lock from its descent to its
  // last write (shared modes); splits inside it leave the lock alone.
  bool tag_change_locked_ = false;
  std::vector<int32_t> held_pages_;  // pages this handle holds locked (shared modes)
  std::array<uint8_t, index_format::kMaxKeyLength + 1> resync_key_{};
  std::array<uint8_t, index_format::kMaxKeyLength + 1> range_low_key_{};
  std::array<uint8_t, index_format::kMaxKeyLength + 1> range_high_key_{};
  // Zero bytes that the position markers read; never written.
  std::array<uint8_t, index_format::kMaxEntrySize + 8> zero_entry_{};
  bool maintained_ = false;
  bool opened_ = false;
  bool created_ = false;
  bool range_active_ = false;
  bool clearing_index_ = false;  // ClearIndex reuses the pages after the header
  bool update_current_only_ = true;
  const uint8_t* search_key_ = nullptr;
  int32_t search_rec_no_ = -1;
  std::array<uint8_t, index_format::kMaxKeyLength + 1> key_buffer_{};  // KeyOfRecord's result
  std::array<uint8_t, index_format::kMaxKeyLength + 1> search_buffer_{};  // translated search keys
  std::vector<uint8_t> record_buffer_;  // a record read for GotoRecord
  bool ignore_index_ = false;
  bool for_rebuild_ = false;
  bool no_maintenance_ = false;
  uint32_t locale_ = LocaleBinary;
  int32_t collation_code_page_ = 0;
  int32_t table_code_page_ = 0;
  TextCollation collation_;
  KeyKind key_kind_ = KeyKind::kBinary;
  mutable std::string collation_scratch_;
  TDbfLocaleErrorEvent on_locale_error_;
  // Guards a walk against a damaged tree that leads to the same pages over
  // and over: moves of an upper level's position by steps in one direction
  // since the last positioning, at most the file's page count.
  int64_t walk_loads_ = 0;
  int walk_direction_ = 0;
  struct CachedPage {
    std::vector<uint8_t> bytes;
    bool dirty = false;
    uint64_t used = 0;  // cache_clock_ when last read or written
  };
  uint64_t cache_clock_ = 0;
  size_t cache_bound_ = 0;  // SetCacheBound
  size_t trim_at_ = 0;  // the cache's size for the next TrimCache, when above its bound
  size_t CacheBound() const;
  bool CacheFull() const;  // TrimCache before taking another page
  std::unordered_map<int32_t, CachedPage> page_cache_;
  CachedPage& CachePage(int32_t n);  // the page's entry, made when missing
  void UncachePage(int32_t n);
  std::vector<std::vector<uint8_t>> spare_pages_;  // bytes of pages the cache let go
  std::vector<std::vector<uint8_t>> relocate_buffers_;  // RelocateTouched's, by depth
  std::vector<uint8_t> blank_pages_;  // AllocatePagesAtEnd's zeros
  PageSet dirty_pages_;  // the cached pages marked dirty
  // Write-out state: pages allocated since the last write-out (no tree on
  // the disk reaches them), pages no tree on the disk reaches any more
  // (free for the next ones), the tag header pages written last.
  std::vector<uint8_t> resync_page_;  // a leaf read again (LeafUnchanged)
  PageSet fresh_pages_;
  std::vector<int32_t> free_pages_;
  int64_t held_count_ = 0;
  int64_t held_room_ = 0;  // appends whose held-back keys have pages ready (RoomForHeldKeys)
  std::vector<std::string> held_sort_keys_;  // InsertHeldKeys' sort keys, kept for their room
  bool writing_out_ = false;
  // Sort keys of the keys met lately, by their stored bytes; cleared when
  // it is full.
  mutable SortKeyCache sort_keys_;
  mutable std::string sort_key_scratch_;
  mutable std::string search_sort_source_;  // the search key whose sort key is below
  mutable std::string search_short_source_;  // the search key whose short length is below
  mutable int search_short_length_ = -1;
  mutable std::string search_sort_key_;
  mutable std::string search_long_key_;  // its long one, when made
  mutable std::string long_probe_;       // what a long sort key is kept under (LongSortKeyOf)
  mutable std::string long_scratch_[2];
  // Sort keys made byte by byte, where the code pages allow it (see
  // MakeSortKeyMakers): of stored keys (the table's code page), and of
  // search keys (already in the collation's); null otherwise.
  std::unique_ptr<platform::LocaleSortKeys> stored_sort_keys_;
  std::unique_ptr<platform::LocaleSortKeys> search_sort_keys_;
  std::array<uint8_t, 256> key_bytes_{};  // TranslateKey's bytes, with those two
  bool key_bytes_same_ = false;           // ... each byte itself
  // The key violation found by CheckKeyViolation or InsertKey.
  std::string violation_index_;
  int32_t violation_rec_no_ = 0;
  std::string violation_key_;
};

// The index file `file_name` of `table`, not yet opened, with the table's
// code page and locale-error handler: the table file's factory of index
// files (a TableIndexFactory), for whoever opens a table with its indexes.
std::unique_ptr<TableIndex> MakeIndexFile(TDbfFile& table, const std::string& file_name);

#endif  // INDEX_INDEX_FILE_H_
