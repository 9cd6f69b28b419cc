// PageSet: a set of page numbers for the index file's bookkeeping between
// write-outs (the pages changed, touched, new, dirty). Every change of a
// page adds to it and every write-out empties it, thousands of times in a
// long run of appends: it keeps its room when emptied, and adding or finding
// a page takes no allocation (open addressing, linear probing).
#ifndef INDEX_PAGE_SET_H_
#define INDEX_PAGE_SET_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class PageSet {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // True when `n` was not in the set.
  bool insert(int32_t n) {
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    size_t i = Home(n);
    size_t tomb = kNone;
    for (;; i = (i + 1) & mask_) {
      const int32_t at = slots_[i];
      if (at == n) return false;
      if (at == kEmpty) break;
      if (at == kGone && tomb == kNone) tomb = i;
    }
    if (tomb != kNone) {
      i = tomb;
    } else {
      ++used_;
    }
    slots_[i] = n;
    ++size_;
    return true;
  }

  // True when `n` was in the set.
  bool erase(int32_t n) {
    const size_t i = Find(n);
    if (i == kNone) return false;
    slots_[i] = kGone;
    --size_;
    return true;
  }

  bool contains(int32_t n) const { return Find(n) != kNone; }

  void clear() {
    if (used_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), kEmpty);
    size_ = 0;
    used_ = 0;
  }

  // The pages in no particular order.
  template <typename F>
  void ForEach(F&& f) const {
    for (int32_t at : slots_) {
      if (at != kEmpty && at != kGone) f(at);
    }
  }

  std::vector<int32_t> Items() const {
    std::vector<int32_t> items;
    items.reserve(size_);
    ForEach([&](int32_t n) { items.push_back(n); });
    return items;
  }

 private:
  static constexpr int32_t kEmpty = std::numeric_limits<int32_t>::min();
  static constexpr int32_t kGone = kEmpty + 1;  // erased: a search goes on past it
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();

  // The high bits of a multiplicative hash: page numbers go in steps.
  size_t Home(int32_t n) const {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(n)) *
                                0x9E3779B97F4A7C15ull) >> shift_);
  }

  size_t Find(int32_t n) const {
    if (size_ == 0) return kNone;
    for (size_t i = Home(n);; i = (i + 1) & mask_) {
      const int32_t at = slots_[i];
      if (at == n) return i;
      if (at == kEmpty) return kNone;
    }
  }

  void Grow() {
    // Twice the room for what is in the set (erased slots go).
    size_t room = 16;
    while (room * 3 < (size_ + 1) * 4 * 2) room *= 2;
    std::vector<int32_t> old;
    old.swap(slots_);
    slots_.assign(room, kEmpty);
    mask_ = room - 1;
    shift_ = 64 - std::countr_zero(room);
    size_ = 0;
    used_ = 0;
    for (int32_t at : old) {
      if (at != kEmpty && at != kGone) insert(at);
    }
  }

  std::vector<int32_t> slots_;
  size_t mask_ = 0;
  int shift_ = 63;
  size_t size_ = 0;  // pages in the set
  size_t used_ = 0;  // slots not empty: pages and erased ones
};

#endif  // INDEX_PAGE_SET_H_
