// TIndexPage: one loaded page of one level of a tag's B-tree, and the chain
// of such objects that holds the current path from the root to a leaf.
//
// The selected tag of a TIndexFile owns one page object per tree level: the
// root's object owns the object of the level below (LowerPage), and so on
// down to the leaf level; each object knows the one above (UpperPage). Each
// object holds the page of its level that lies on the current path; loading
// another page into an upper object makes the objects below load the
// matching children. Page objects are created when a loaded page turns out
// to be an inner page without an object below it, and when the tree grows a
// level.
//
// A position on a page is an entry number and one of three states: on the
// entry, before the first entry in bounds, after the last. Bounds are the
// entries a key range leaves visible (all of them without a range): 0..n-1 on
// a leaf, 0..n on an inner page (entry n is the last child pointer).
//
// Pages are read and written whole. A page is written when another page is
// loaded into its object, when it is unlocked in shared mode, by WriteTree,
// and when its object is freed; otherwise changes stay in memory (lazy
// writes). Every count and child page number read from the file is checked
// before use: a damaged page raises EDbfError naming the file.
//
// TMdxPage and TNdxPage supply the two formats' accessors (see
// index/index_format.h).
#ifndef INDEX_INDEX_PAGE_H_
#define INDEX_INDEX_PAGE_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class TIndexFile;

class TIndexPage {
 public:
  enum class Position {
    kOnEntry,
    kBeforeFirst,
    kAfterLast,
  };

  // A new object is cleared; `file` owns the tree and outlives the object.
  explicit TIndexPage(TIndexFile* file);
  // Frees the objects below, then writes this page when modified.
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // ---- Format accessors, in slot order. "Current" is the entry the object
  // is on; off an entry they see zero bytes.
  virtual uint8_t* GetEntry(int32_t i) = 0;
  virtual int32_t GetLowerPageNo() = 0;  // child of the current entry
  virtual uint8_t* GetKeyData() = 0;     // key of the current entry
  virtual int32_t GetNumEntries() = 0;
  virtual uint8_t* GetKeyDataFromEntry(int32_t i) = 0;
  virtual int32_t GetRecNo() = 0;  // record number of the current entry
  virtual bool GetIsInnerNode() = 0;
  virtual void IncNumEntries() = 0;
  virtual void SetNumEntries(int32_t n) = 0;
  virtual void SetRecLowerPageNo(int32_t rec_no, int32_t page_no) = 0;
  virtual void SetRecLowerPageNoOfEntry(int32_t i, int32_t rec_no, int32_t page_no) = 0;
  // Child page and record number of entry i.
  virtual int32_t ChildOfEntry(int32_t i) = 0;
  virtual int32_t RecNoOfEntry(int32_t i) = 0;
  // A cleared object of the same class.
  virtual std::unique_ptr<TIndexPage> NewPage() = 0;

  // ---- Loading and positioning
  void Clear();
  // PageNo := a page allocated at the end of the file.
  void AssignNewPage();
  // Loads page n (again in shared mode). A number outside the file loads an
  // empty leaf. Throws EDbfError for a damaged page.
  void LoadPage(int32_t n);
  // Loads the current entry's child into the object below. Throws EDbfError
  // for a child outside the file or one already on the path above.
  void LoadLowerPage();
  void SetEntryNo(int32_t n);
  // After the last entry: on the free slot there, where an insertion goes.
  void FixEntryPointer();
  // Record number of the current entry; -1 off the entries in bounds.
  int32_t GetBoundedRecNo();
  void UpdateBounds(bool inner);
  void SetUpperPage(TIndexPage* page);
  void UpdateWeights();
  void SetRangeLowPage(int32_t n);
  void SetRangeHighPage(int32_t n);
  // This level's range bound: the current entry of the current page.
  void MarkRangeLow();
  void MarkRangeHigh();
  void GotoFirst();
  void GotoLast();
  // One entry on in the tree's order, crossing to the next page through the
  // levels above; false at the end. Empty leaves are passed over.
  bool StepForward();
  bool StepBack();
  // This object and every one above hold at most one entry in bounds.
  bool PathIsSingleEntry();

  // ---- Searching
  // Positions on the first entry not below the search key (the first above
  // it when rec_no is -3), then, for rec_no > 0, on that record's entry
  // among equal keys. Returns the comparison of the search key with the
  // entry found; 1 when the key lies after this page's entries.
  int32_t FindNearest(int32_t rec_no);
  // On a leaf, just after an entry was inserted, where a search key that
  // sorts no lower than that entry goes, seen from this page alone: before
  // the next entry (it sorts below it), at the end of the page (there is no
  // next entry), further on (it sorts no lower than the next entry), or
  // unknown (not on an entry, or the next place lies outside the range).
  // The position stays.
  enum class NextPlace { kBeforeNext, kAtEnd, kFurther, kUnknown };
  NextPlace LookAhead();
  int32_t CompareCurrentKey();

  // ---- Changing
  void Lock();
  void Unlock();
  // REQUIRES: a free entry; the position is where the entry goes.
  void InsertEntry(int32_t rec_no, const uint8_t* key, int32_t page_no);
  // Stores the current entry; a new last entry also becomes the parent's
  // key for this page, up to the root.
  void SetEntry(int32_t rec_no, const uint8_t* key, int32_t page_no);
  void DeleteEntry();
  // Splits this full page; the position stays on the same entry.
  // REQUIRES: room for an entry in the page above, or no page above.
  void Split();
  bool HasRoom() { return FreeEntries() > 0; }
  // Makes this new, empty page the root over `old_root`: no keys, one child.
  void BecomeRootOver(std::unique_ptr<TIndexPage> old_root);
  void WritePage();
  void WriteTree();

  // ---- State
  TIndexPage* LowerPage() const { return lower_.get(); }
  TIndexPage* UpperPage() const { return upper_; }
  std::unique_ptr<TIndexPage> ReleaseLowerPage() { return std::move(lower_); }
  void SetLowerPage(std::unique_ptr<TIndexPage> page) { lower_ = std::move(page); }
  uint8_t* PageBuffer() { return buffer_.data(); }
  Position Pos() const { return pos_; }
  int32_t EntryNo() const { return entry_no_; }
  int32_t PageNo() const { return page_no_; }
  int32_t Weight() const { return weight_; }
  int32_t LowIndex() const { return low_index_; }
  int32_t HighIndex() const { return high_index_; }
  bool Modified() const { return modified_; }
  // Every change of the page goes through here: the file learns which
  // pages changed, and which pages lie above them.
  void SetModified();
  // The write-out moved pages (old number -> new): this object and its
  // range bounds follow, and the page is read again (its child pointers
  // may have changed). Position and entries stay.
  void Relocated(const std::unordered_map<int32_t, int32_t>& moves);
  int32_t LockCount() const { return lock_count_; }
  // Releases every lock this object holds (after a failure).
  void ReleaseLocks();

 protected:
  TIndexFile* file_;
  std::vector<uint8_t> buffer_;  // the page, and slack behind it (see .cpp)
  // The current entry: on entry_no_, or before/after the entries in bounds.
  uint8_t* CurrentEntry();
  int32_t EntrySize() const;
  int32_t PageHeaderSize() const;
  // Zero bytes that stand for an entry outside the page; never written.
  uint8_t* ZeroEntry();

 private:
  int32_t KeysPerPage() const;
  int32_t FreeEntries();
  void CheckPage(bool inner);
  // The lowest object of the chain below (this one when it has none).
  TIndexPage* Lowest();

  std::unique_ptr<TIndexPage> lower_;
  TIndexPage* upper_ = nullptr;
  Position pos_ = Position::kBeforeFirst;
  int32_t entry_no_ = -1;
  int32_t lock_count_ = 0;
  bool modified_ = false;
  int32_t page_no_ = -1;
  int32_t weight_ = 1;  // leaf entries one entry of this level stands for
  int32_t range_low_entry_ = 0;
  int32_t low_index_ = 0;
  int32_t range_low_page_ = 0;  // 0: no low bound on this level
  int32_t range_high_entry_ = 0;
  int32_t high_index_ = -1;
  int32_t range_high_page_ = 0;
};

class TMdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* GetEntry(int32_t i) override;
  int32_t GetLowerPageNo() override;
  uint8_t* GetKeyData() override;
  int32_t GetNumEntries() override;
  uint8_t* GetKeyDataFromEntry(int32_t i) override;
  int32_t GetRecNo() override;
  bool GetIsInnerNode() override;
  void IncNumEntries() override;
  void SetNumEntries(int32_t n) override;
  void SetRecLowerPageNo(int32_t rec_no, int32_t page_no) override;
  void SetRecLowerPageNoOfEntry(int32_t i, int32_t rec_no, int32_t page_no) override;
  int32_t ChildOfEntry(int32_t i) override;
  int32_t RecNoOfEntry(int32_t i) override;
  std::unique_ptr<TIndexPage> NewPage() override;
};

class TNdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* GetEntry(int32_t i) override;
  int32_t GetLowerPageNo() override;
  uint8_t* GetKeyData() override;
  int32_t GetNumEntries() override;
  uint8_t* GetKeyDataFromEntry(int32_t i) override;
  int32_t GetRecNo() override;
  bool GetIsInnerNode() override;
  void IncNumEntries() override;
  void SetNumEntries(int32_t n) override;
  void SetRecLowerPageNo(int32_t rec_no, int32_t page_no) override;
  void SetRecLowerPageNoOfEntry(int32_t i, int32_t rec_no, int32_t page_no) override;
  int32_t ChildOfEntry(int32_t i) override;
  int32_t RecNoOfEntry(int32_t i) override;
  std::unique_ptr<TIndexPage> NewPage() override;
};

#endif  // INDEX_INDEX_PAGE_H_
