// Page layouts (see index/index_format.h for the whole file):
//
//   MDX page (1024 bytes)              NDX page (512 bytes)
//   0   4  number of keys n            0  4  number of keys n
//   4   4  not used                    4 + i * size  entry i:
//   8 + i * size  entry i:                  0  4  child page (0 on a leaf)
//        0  4  record number (leaf)         4  4  record number (0 inner)
//              or child block (inner)       8     key, padding
//        4     key, padding
//
// A leaf holds n entries. An inner page holds n keys and n + 1 children:
// entry n carries the last child pointer; the key of entry i < n is the
// largest key in child i's subtree. A page is inner when
//   MDX: the number of entry n is not 0 (a full leaf never has one there;
//        another writer's inner page may be full: its pointer then decides);
//   NDX: the child of entry 0 is not 0.
//
// The buffer holds the page and, behind it, room for one more entry: an
// inner page of another writer may be full, and its last pointer's key bytes
// then lie beyond the page's end. They are never written to the file.
#include "index/index_page.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "dbf/byte_order.h"
#include "index/index_file.h"
#include "index/index_format.h"

namespace fmt = index_format;

namespace {

constexpr int32_t kSlack = fmt::kMaxEntrySize + 8;

std::string Str(int64_t v) { return std::to_string(v); }

}  // namespace

TIndexPage::TIndexPage(TIndexFile* file)
    : file_(file), buffer_(static_cast<size_t>(std::max(file->RecordSize(), 0) + kSlack), 0) {}

TIndexPage::~TIndexPage() {
  lower_.reset();
  WritePage();
}

int32_t TIndexPage::EntrySize() const { return file_->EntrySize(); }
int32_t TIndexPage::PageHeaderSize() const { return file_->PageHeaderSize(); }
int32_t TIndexPage::KeysPerPage() const { return file_->KeysPerPage(); }

uint8_t* TIndexPage::ZeroEntry() { return file_->zero_entry_.data(); }

uint8_t* TIndexPage::CurrentEntry() {
  if (pos_ != Position::kOnEntry) return ZeroEntry();
  return GetEntry(entry_no_);
}

TIndexPage* TIndexPage::Lowest() {
  TIndexPage* page = this;
  while (page->lower_) page = page->lower_.get();
  return page;
}

// ---- Loading and positioning ----------------------------------------------

void TIndexPage::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  lower_.reset();
  upper_ = nullptr;
  page_no_ = -1;
  entry_no_ = -1;
  weight_ = 1;
  modified_ = false;
  pos_ = Position::kBeforeFirst;
  range_low_page_ = 0;
  range_high_page_ = 0;
  low_index_ = 0;
  high_index_ = -1;
  lock_count_ = 0;
}

void TIndexPage::AssignNewPage() { page_no_ = file_->AllocatePage(); }

void TIndexPage::LoadPage(int32_t n) {
  if (n == page_no_ && !file_->NeedLocks()) return;
  WritePage();
  page_no_ = n;
  entry_no_ = -1;
  pos_ = Position::kBeforeFirst;
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (n <= 0 || n >= file_->UnitCount()) {
    // Nothing to read: an empty leaf (a root outside the file is an empty
    // tree).
    lower_.reset();
    low_index_ = 0;
    high_index_ = -1;
    return;
  }
  file_->ReadRecord(n, buffer_.data());
  const int64_t count = static_cast<int64_t>(ReadLE32(buffer_.data()));
  if (count > KeysPerPage()) {
    file_->Damaged("page " + Str(n) + " counts " + Str(count) + " keys, more than the " +
                   Str(KeysPerPage()) + " a page holds");
  }
  const bool inner = GetIsInnerNode();
  CheckPage(inner);
  UpdateBounds(inner);
  if (inner) {
    if (!lower_) {
      int depth = 1;
      for (TIndexPage* p = upper_; p != nullptr; p = p->upper_) ++depth;
      if (depth >= TIndexFile::kMaxDepth) {
        file_->Damaged("the tree is deeper than " + Str(TIndexFile::kMaxDepth) + " levels");
      }
      lower_ = NewPage();
      lower_->SetUpperPage(this);
    }
  } else {
    SetEntryNo(low_index_);
  }
}

void TIndexPage::CheckPage(bool inner) {
  const int32_t n = GetNumEntries();
  if (inner) {
    // The last child pointer must lie inside the page.
    if (PageHeaderSize() + static_cast<int64_t>(n) * EntrySize() + file_->EntryHeaderSize() >
        file_->RecordSize()) {
      file_->Damaged("inner page " + Str(page_no_) + " has no room for its last child");
    }
    return;
  }
  if (lower_) {
    file_->Damaged("page " + Str(page_no_) + " is a leaf where the tree has more levels");
  }
  for (int32_t i = 0; i < n; ++i) {
    if (RecNoOfEntry(i) <= 0) {
      file_->Damaged("entry " + Str(i) + " of page " + Str(page_no_) + " names no record");
    }
  }
}

void TIndexPage::LoadLowerPage() {
  if (!lower_) return;
  const int32_t child = GetLowerPageNo();
  if (child < file_->FirstPage() || child >= file_->UnitCount()) {
    file_->Damaged("page " + Str(page_no_) + " names page " + Str(child) +
                   ", which lies outside the file");
  }
  for (TIndexPage* p = this; p != nullptr; p = p->upper_) {
    if (p->page_no_ == child) {
      file_->Damaged("page " + Str(page_no_) + " leads back to page " + Str(child));
    }
  }
  lower_->LoadPage(child);
}

void TIndexPage::SetEntryNo(int32_t n) {
  if (n < low_index_) {
    pos_ = Position::kBeforeFirst;
    // An upper level keeps its entry: its child stays loaded below.
    if (!lower_) entry_no_ = low_index_ - 1;
    return;
  }
  if (n > high_index_) {
    entry_no_ = high_index_ + 1;
    pos_ = Position::kAfterLast;
    return;
  }
  if (n == entry_no_ && pos_ != Position::kAfterLast) {
    // The child of this entry is already loaded below.
    pos_ = Position::kOnEntry;
    return;
  }
  entry_no_ = n;
  pos_ = Position::kOnEntry;
  if (lower_) LoadLowerPage();
}

void TIndexPage::FixEntryPointer() {
  if (pos_ == Position::kAfterLast) pos_ = Position::kOnEntry;
}

int32_t TIndexPage::GetBoundedRecNo() {
  if (entry_no_ < low_index_ || entry_no_ > high_index_) return -1;
  return RecNoOfEntry(entry_no_);
}

void TIndexPage::UpdateBounds(bool inner) {
  const int32_t n = GetNumEntries();
  const int32_t last = inner ? n : n - 1;
  low_index_ = page_no_ == range_low_page_ ? range_low_entry_ : 0;
  high_index_ = page_no_ == range_high_page_ ? std::min(range_high_entry_, last) : last;
}

void TIndexPage::SetUpperPage(TIndexPage* page) {
  if (page == upper_) return;
  upper_ = page;
  UpdateWeights();
}

void TIndexPage::UpdateWeights() {
  const int64_t keys = std::max(KeysPerPage(), 1);
  for (TIndexPage* p = Lowest(); p != nullptr; p = p->upper_) {
    if (!p->lower_) {
      p->weight_ = 1;
    } else {
      p->weight_ = static_cast<int32_t>(std::min<int64_t>(
          static_cast<int64_t>(p->lower_->weight_) * keys, std::numeric_limits<int32_t>::max()));
    }
  }
}

void TIndexPage::SetRangeLowPage(int32_t n) {
  if (n == range_low_page_) return;
  range_low_page_ = n;
  UpdateBounds(lower_ != nullptr);
}

void TIndexPage::SetRangeHighPage(int32_t n) {
  if (n == range_high_page_) return;
  range_high_page_ = n;
  UpdateBounds(lower_ != nullptr);
}

void TIndexPage::MarkRangeLow() {
  range_low_entry_ = entry_no_;
  if (range_low_page_ == page_no_) {
    UpdateBounds(lower_ != nullptr);
  } else {
    SetRangeLowPage(page_no_);
  }
}

void TIndexPage::MarkRangeHigh() {
  range_high_entry_ = entry_no_;
  if (range_high_page_ == page_no_) {
    UpdateBounds(lower_ != nullptr);
  } else {
    SetRangeHighPage(page_no_);
  }
}

void TIndexPage::GotoFirst() {
  SetEntryNo(low_index_);
  if (lower_ && pos_ == Position::kOnEntry) lower_->GotoFirst();
}

void TIndexPage::GotoLast() {
  SetEntryNo(high_index_);
  if (lower_ && pos_ == Position::kOnEntry) lower_->GotoLast();
}

bool TIndexPage::StepForward() {
  if (lower_) {
    // An upper level: on to the next child, whose first entry follows.
    file_->CountWalkLoad();
    const int32_t entry = entry_no_;
    const Position pos = pos_;
    SetEntryNo(entry_no_ + 1);
    if (pos_ != Position::kAfterLast) {
      lower_->GotoFirst();
      return true;
    }
    if (upper_ != nullptr && upper_->StepForward()) return true;
    // At the end of the tree this level stays on the entry whose child is
    // loaded below: changes at the leaf reach the parent through it.
    entry_no_ = entry;
    pos_ = pos;
    return false;
  }
  for (;;) {
    SetEntryNo(entry_no_ + 1);
    if (pos_ == Position::kOnEntry) return true;
    if (upper_ == nullptr || !upper_->StepForward()) return false;
    // The next leaf is loaded and positioned on its first entry, unless it
    // is empty: then on to the one after it.
    if (pos_ == Position::kOnEntry) return true;
  }
}

bool TIndexPage::StepBack() {
  if (lower_) {
    file_->CountWalkLoad();
    const int32_t entry = entry_no_;
    const Position pos = pos_;
    SetEntryNo(entry_no_ - 1);
    if (pos_ != Position::kBeforeFirst) {
      lower_->GotoLast();
      return true;
    }
    if (upper_ != nullptr && upper_->StepBack()) return true;
    entry_no_ = entry;
    pos_ = pos;
    return false;
  }
  for (;;) {
    SetEntryNo(entry_no_ - 1);
    if (pos_ == Position::kOnEntry) return true;
    if (upper_ == nullptr || !upper_->StepBack()) return false;
    if (pos_ == Position::kOnEntry) return true;
  }
}

bool TIndexPage::PathIsSingleEntry() {
  for (TIndexPage* p = this; p != nullptr; p = p->upper_) {
    if (p->high_index_ > 0) return false;
  }
  return true;
}

// ---- Searching ---------------------------------------------------------------

int32_t TIndexPage::CompareCurrentKey() {
  const int c = file_->SearchCompare(GetKeyData());
  return file_->Descending() ? -c : c;
}

int32_t TIndexPage::FindNearest(int32_t rec_no) {
  int32_t lo = low_index_;
  int32_t hi = GetNumEntries();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    entry_no_ = mid;
    pos_ = Position::kOnEntry;
    const int32_t c = CompareCurrentKey();
    if (c < 0 || (c == 0 && rec_no != TIndexFile::kSearchAfterEqual)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  entry_no_ = -1;
  pos_ = Position::kBeforeFirst;
  if (lower_) {
    // Under a key range an inner page may end before entry n: the last child
    // in bounds is where the key would be.
    SetEntryNo(std::min(hi, high_index_));
    return 0;
  }
  SetEntryNo(hi);
  if (hi > high_index_) return 1;
  int32_t c = CompareCurrentKey();
  if (rec_no <= 0) return c;
  for (;;) {
    if (c != 0 || RecNoOfEntry(entry_no_) == rec_no) return c;
    SetEntryNo(entry_no_ + 1);
    if (pos_ != Position::kOnEntry) return 1;
    c = CompareCurrentKey();
  }
}

TIndexPage::NextPlace TIndexPage::LookAhead() {
  if (pos_ != Position::kOnEntry || lower_ != nullptr) return NextPlace::kUnknown;
  const int32_t next = entry_no_ + 1;
  const int32_t n = GetNumEntries();
  if (next > n || next > high_index_ + 1) return NextPlace::kUnknown;
  if (next == n) return NextPlace::kAtEnd;
  const int c = file_->SearchCompare(GetKeyDataFromEntry(next));
  return (file_->Descending() ? -c : c) < 0 ? NextPlace::kBeforeNext : NextPlace::kFurther;
}

// ---- Changing ----------------------------------------------------------------

void TIndexPage::Lock() {
  if (lock_count_ == 0) file_->LockIndexPage(page_no_);
  ++lock_count_;
}

void TIndexPage::Unlock() {
  if (lock_count_ <= 0) return;
  if (--lock_count_ == 0) {
    if (file_->NeedLocks()) WritePage();
    file_->UnlockIndexPage(page_no_);
  }
}

void TIndexPage::ReleaseLocks() {
  while (lock_count_ > 0) Unlock();
}

int32_t TIndexPage::FreeEntries() {
  return KeysPerPage() - GetNumEntries() - (lower_ ? 1 : 0);
}

void TIndexPage::InsertEntry(int32_t rec_no, const uint8_t* key, int32_t page_no) {
  Lock();
  if (FreeEntries() <= 0) {
    Unlock();
    file_->Damaged("page " + Str(page_no_) + " has no room for an entry");
  }
  const int32_t n = GetNumEntries();
  const int32_t size = EntrySize();
  // The entries from here on move up one place, with the last child pointer
  // of an inner page, or the zero number that ends a leaf with room left.
  int32_t bytes = (n - entry_no_) * size;
  if (lower_ || KeysPerPage() - (n + 1) >= 1) bytes += file_->EntryHeaderSize();
  uint8_t* at = GetEntry(entry_no_);
  std::memmove(at + size, at, static_cast<size_t>(std::max(bytes, 0)));
  ++high_index_;
  IncNumEntries();
  pos_ = Position::kOnEntry;
  SetEntry(rec_no, key, page_no);
  Unlock();
}

void TIndexPage::SetEntry(int32_t rec_no, const uint8_t* key, int32_t page_no) {
  if (entry_no_ < 0 || entry_no_ > high_index_) {
    file_->Damaged("an entry was stored outside page " + Str(page_no_));
  }
  if (upper_ != nullptr && entry_no_ == high_index_) {
    upper_->SetEntry(0, key, page_no_);
  }
  uint8_t* at = GetKeyDataFromEntry(entry_no_);
  const int32_t length = file_->KeyLength();
  if (key != nullptr) {
    if (at != key) std::memmove(at, key, static_cast<size_t>(length));
  } else if (length > 0) {
    at[0] = 0;
  }
  SetRecLowerPageNoOfEntry(entry_no_, rec_no, page_no);
  SetModified();
}

void TIndexPage::DeleteEntry() {
  const int32_t size = EntrySize();
  if (entry_no_ < high_index_) {
    uint8_t* at = GetEntry(entry_no_);
    std::memmove(at, at + size, static_cast<size_t>(high_index_ - entry_no_) * size);
  } else if (upper_ != nullptr && high_index_ > low_index_) {
    SetEntryNo(high_index_ - 1);
    upper_->SetEntry(0, GetKeyData(), page_no_);
  }
  SetModified();
  --high_index_;
  SetNumEntries(GetNumEntries() - 1);
  SetRecLowerPageNoOfEntry(high_index_ + 1, 0, 0);
  if (high_index_ < entry_no_) SetEntryNo(high_index_);
  if (high_index_ == -1 && upper_ != nullptr && !upper_->PathIsSingleEntry()) {
    // The page is empty: its parent forgets it (it stays in the file).
    upper_->DeleteEntry();
  }
  if (lower_ && pos_ == Position::kOnEntry && entry_no_ >= low_index_ &&
      entry_no_ <= high_index_) {
    LoadLowerPage();
  }
}

void TIndexPage::Split() {
  TIndexPage* up = upper_;
  const bool new_root = up == nullptr;
  if (new_root) {
    file_->AddNewLevel();
    up = upper_;
  } else {
    up->Lock();
  }
  Lock();
  // While others may read the file, every page write reaches the disk at
  // once, and a process killed between two of them must leave a tree that
  // still leads to every key. So neither half is written over this page:
  // both go to new pages, and the parent's one page write (the tag header's,
  // for a new root) moves from this page to the two halves. This page is
  // left unused in the file. Held alone, the write-out takes care of that
  // (index_file.cpp, "Write-out").
  const bool shared = file_->NeedLocks();
  if (shared) {
    const int32_t old_page = page_no_;
    page_no_ = file_->AllocatePage();
    file_->LockIndexPage(page_no_);
    file_->UnlockIndexPage(old_page);
  }
  const bool inner = lower_ != nullptr;
  const int32_t n = GetNumEntries();
  const int32_t size = EntrySize();
  int32_t left = n / 2 + ((inner && n % 2 != 0) ? 1 : 0);
  int32_t right = n - left;
  const int32_t saved = entry_no_;
  // The half that receives the new entry is the smaller one.
  if (right > left && saved > left) {
    ++left;
    --right;
  } else if (right < left && saved < left) {
    --left;
    ++right;
  }

  std::unique_ptr<TIndexPage> sibling = NewPage();
  sibling->AssignNewPage();
  sibling->SetModified();
  SetModified();
  const int32_t bytes = right * size + (inner ? file_->EntryHeaderSize() : 0);
  std::memcpy(sibling->GetEntry(0), GetEntry(left), static_cast<size_t>(bytes));
  sibling->SetNumEntries(right);
  const int32_t count = inner ? left - 1 : left;
  SetNumEntries(count);
  high_index_ = inner ? count : count - 1;
  // What moved out is gone from this page: the leaf's end mark (entry left)
  // and everything behind the live entries read as zero.
  const int32_t live_end = PageHeaderSize() + left * size;
  std::fill(buffer_.begin() + live_end, buffer_.begin() + file_->RecordSize(), 0);

  // The parent's entry for this page takes this page's new largest key; the
  // entry after it, which holds the old largest key, now leads to the
  // sibling.
  up->InsertEntry(0, GetKeyDataFromEntry(left - 1), page_no_);
  up->SetRecLowerPageNoOfEntry(up->entry_no_ + 1, 0, sibling->page_no_);
  sibling->WritePage();
  if (shared) {
    WritePage();
    up->WritePage();
    if (new_root) file_->WriteRootName();
  }
  Unlock();
  up->Unlock();
  file_->ReleaseTagHeaderLock();

  if (saved < left) {
    SetEntryNo(saved);
    return;
  }
  const int32_t next = up->entry_no_ + 1;
  if (shared || next < up->low_index_ || next > up->high_index_) {
    // Read again, as every step to another page is while others may write
    // (or the step leaves the upper page's range).
    sibling.reset();
    up->SetEntryNo(next);
    SetEntryNo(saved - left);
    return;
  }
  // The position moves to the new page, whose bytes are at hand: this
  // object takes them over instead of reading them back from the cache,
  // as moving the upper object on would. (An inner page's child below
  // stays the one loaded: the same entry, now in the new page.)
  WritePage();
  buffer_.swap(sibling->buffer_);
  page_no_ = sibling->page_no_;
  sibling.reset();
  up->entry_no_ = next;
  up->pos_ = Position::kOnEntry;
  entry_no_ = -1;
  pos_ = Position::kBeforeFirst;
  UpdateBounds(inner);
  SetEntryNo(saved - left);
}

void TIndexPage::BecomeRootOver(std::unique_ptr<TIndexPage> old_root) {
  SetNumEntries(0);
  SetEntryNo(0);
  FixEntryPointer();
  lower_ = std::move(old_root);
  high_index_ = 0;
  // The last child pointer's key is the largest key below it.
  TIndexPage* child = lower_.get();
  const int32_t child_n = child->GetNumEntries();
  const int32_t last = child->lower_ ? child_n : child_n - 1;
  SetEntry(0, child->GetKeyDataFromEntry(std::max(last, 0)), child->page_no_);
  child->SetUpperPage(this);
}

void TIndexPage::SetModified() {
  if (modified_) return;
  modified_ = true;
  file_->Touch(this);
}

void TIndexPage::Relocated(const std::unordered_map<int32_t, int32_t>& moves) {
  auto follow = [&](int32_t& n) {
    auto it = moves.find(n);
    if (it != moves.end()) n = it->second;
  };
  follow(page_no_);
  follow(range_low_page_);
  follow(range_high_page_);
  // The page's children may have moved: its bytes are read again (they
  // are in the file's cache, and the object holds no change of its own).
  if (!modified_ && page_no_ > 0 && page_no_ < file_->UnitCount()) {
    file_->ReadRecord(page_no_, buffer_.data());
  }
}

void TIndexPage::WritePage() {
  if (!modified_ || page_no_ <= 0) return;
  file_->WriteRecord(page_no_, buffer_.data());
  modified_ = false;
}

void TIndexPage::WriteTree() {
  for (TIndexPage* p = this; p != nullptr; p = p->lower_.get()) p->WritePage();
}

// ---- MDX pages ---------------------------------------------------------------

uint8_t* TMdxPage::GetEntry(int32_t i) {
  const int64_t at = fmt::kMdxPageHeaderSize + static_cast<int64_t>(i) * EntrySize();
  if (i < 0 || at + EntrySize() > static_cast<int64_t>(buffer_.size())) {
    return ZeroEntry();
  }
  return buffer_.data() + at;
}

int32_t TMdxPage::GetLowerPageNo() { return static_cast<int32_t>(ReadLE32(CurrentEntry())); }
uint8_t* TMdxPage::GetKeyData() { return CurrentEntry() + fmt::kMdxEntryHeaderSize; }
int32_t TMdxPage::GetNumEntries() { return static_cast<int32_t>(ReadLE32(buffer_.data())); }

uint8_t* TMdxPage::GetKeyDataFromEntry(int32_t i) {
  return GetEntry(i) + fmt::kMdxEntryHeaderSize;
}

int32_t TMdxPage::GetRecNo() { return static_cast<int32_t>(ReadLE32(CurrentEntry())); }

bool TMdxPage::GetIsInnerNode() {
  const int64_t at =
      fmt::kMdxPageHeaderSize + static_cast<int64_t>(GetNumEntries()) * EntrySize();
  if (GetNumEntries() < 0 || at + 4 > file_->RecordSize()) return false;
  return ReadLE32(buffer_.data() + at) != 0;
}

void TMdxPage::IncNumEntries() { SetNumEntries(GetNumEntries() + 1); }

void TMdxPage::SetNumEntries(int32_t n) {
  WriteLE32(buffer_.data(), static_cast<uint32_t>(n));
  SetModified();
}

void TMdxPage::SetRecLowerPageNo(int32_t rec_no, int32_t page_no) {
  SetRecLowerPageNoOfEntry(EntryNo(), rec_no, page_no);
}

void TMdxPage::SetRecLowerPageNoOfEntry(int32_t i, int32_t rec_no, int32_t page_no) {
  uint8_t* at = GetEntry(i);
  if (at == ZeroEntry()) return;
  WriteLE32(at, static_cast<uint32_t>(LowerPage() != nullptr ? page_no : rec_no));
}

int32_t TMdxPage::ChildOfEntry(int32_t i) { return static_cast<int32_t>(ReadLE32(GetEntry(i))); }
int32_t TMdxPage::RecNoOfEntry(int32_t i) { return static_cast<int32_t>(ReadLE32(GetEntry(i))); }
std::unique_ptr<TIndexPage> TMdxPage::NewPage() { return std::make_unique<TMdxPage>(file_); }

// ---- NDX pages ---------------------------------------------------------------

uint8_t* TNdxPage::GetEntry(int32_t i) {
  const int64_t at = fmt::kNdxPageHeaderSize + static_cast<int64_t>(i) * EntrySize();
  if (i < 0 || at + EntrySize() > static_cast<int64_t>(buffer_.size())) {
    return ZeroEntry();
  }
  return buffer_.data() + at;
}

int32_t TNdxPage::GetLowerPageNo() { return static_cast<int32_t>(ReadLE32(CurrentEntry())); }
uint8_t* TNdxPage::GetKeyData() { return CurrentEntry() + fmt::kNdxEntryHeaderSize; }
int32_t TNdxPage::GetNumEntries() { return static_cast<int32_t>(ReadLE32(buffer_.data())); }

uint8_t* TNdxPage::GetKeyDataFromEntry(int32_t i) {
  return GetEntry(i) + fmt::kNdxEntryHeaderSize;
}

int32_t TNdxPage::GetRecNo() { return static_cast<int32_t>(ReadLE32(CurrentEntry() + 4)); }

bool TNdxPage::GetIsInnerNode() { return ReadLE32(GetEntry(0)) != 0; }

void TNdxPage::IncNumEntries() { SetNumEntries(GetNumEntries() + 1); }

void TNdxPage::SetNumEntries(int32_t n) {
  WriteLE32(buffer_.data(), static_cast<uint32_t>(n));
  SetModified();
}

void TNdxPage::SetRecLowerPageNo(int32_t rec_no, int32_t page_no) {
  SetRecLowerPageNoOfEntry(EntryNo(), rec_no, page_no);
}

void TNdxPage::SetRecLowerPageNoOfEntry(int32_t i, int32_t rec_no, int32_t page_no) {
  uint8_t* at = GetEntry(i);
  if (at == ZeroEntry()) return;
  WriteLE32(at, static_cast<uint32_t>(page_no));
  WriteLE32(at + 4, static_cast<uint32_t>(rec_no));
}

int32_t TNdxPage::ChildOfEntry(int32_t i) { return static_cast<int32_t>(ReadLE32(GetEntry(i))); }

int32_t TNdxPage::RecNoOfEntry(int32_t i) {
  return static_cast<int32_t>(ReadLE32(GetEntry(i) + 4));
}

std::unique_ptr<TIndexPage> TNdxPage::NewPage() { return std::make_unique<TNdxPage>(file_); }
