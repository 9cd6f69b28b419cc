/*
 * Keeps a vector of TRecordBuffer pointers and moves records only by std::rotate or std::swap on
 * those pointers, so record data is never copied. The buffers past Count() stay in the vector as
 * free slots. Grow, Shrink and FreeAll change how many buffers exist, through the data set's
 * callbacks. The record methods move records and the active and cursor rows, and each mutator ends
 * with Check() so a broken invariant is caught in debug builds at the step that caused it.
 */
#include "recordset/record_ring.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

TRecordBuffer RecordRing::Buffer(int index) const {
  // Index Size() is the spare, so it is allowed; with no buffers the vector check fails for every
  // index.
  assert(index >= 0 && index <= size_ && static_cast<size_t>(index) < buffers_.size());
  return buffers_[static_cast<size_t>(index)];
}

void RecordRing::Check() const {
  // With buffers the vector must hold exactly one more than size_, the one extra being the spare.
  assert(buffers_.empty() ? size_ == 0 && count_ == 0
                          : size_ >= 1 && buffers_.size() == static_cast<size_t>(size_) + 1);
  assert(count_ >= 0 && count_ <= size_);
  assert(count_ == 0 ? active_ == 0 : active_ >= 0 && active_ < count_);
  assert(cursor_ == kCursorMoved || cursor_ == kCursorLost || (cursor_ >= 0 && cursor_ < count_));
}

// ---- Buffers ---------------------------------------------------------------------

void RecordRing::Grow(int size, const MakeBuffer& make) {
  assert(size > size_);
  // Existing buffers and their order are kept and new ones are only appended: from size 0 to 3,
  // four buffers are made.
  const size_t wanted = static_cast<size_t>(size) + 1;
  buffers_.reserve(wanted);
  while (buffers_.size() < wanted) buffers_.push_back(make());
  size_ = size;
  Check();
}

int RecordRing::Shrink(int size, const DisposeBuffer& dispose, bool* changed) {
  assert(size >= 1 && size < size_);
  int shift = 0;
  *changed = false;
  // The active row would fall outside the new window. With size_ 5, count 5, active 4 and a new
  // size of 3: drop is 2, r2..r4 move to 0..2, active becomes 2, cursor 3 becomes 1 and cursor 1
  // becomes lost.
  if (active_ >= size) {
    // Records above the active one leave the ring.
    const int drop = active_ - size + 1;
    // The rotation only covers the records, so the dropped buffers land right after the kept ones
    // and become free slots.
    std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + count_);
    count_ -= drop;
    active_ -= drop;
    cursor_ = cursor_ >= drop ? cursor_ - drop : kCursorLost;
    shift = -drop;
    *changed = true;
  }
  // Records after the active one are cut by the count alone; their buffers stay in the vector as
  // free slots.
  if (count_ > size) {
    count_ = size;
    *changed = true;
  }
  if (cursor_ >= count_) cursor_ = kCursorLost;
  const size_t wanted = static_cast<size_t>(size) + 1;
  // Every index above size is at least count_ by now, so only free buffers are disposed.
  while (buffers_.size() > wanted) {
    dispose(buffers_.back());
    buffers_.pop_back();
  }
  size_ = size;
  Check();
  return shift;
}

void RecordRing::FreeAll(const DisposeBuffer& dispose) {
  for (TRecordBuffer buffer : buffers_) dispose(buffer);
  buffers_.clear();
  size_ = 0;
  // Clear() passes Check because the vector is empty and size_ is 0.
  Clear();
}

// ---- Records ---------------------------------------------------------------------

void RecordRing::Clear() {
  count_ = 0;
  active_ = 0;
  cursor_ = kCursorLost;
  Check();
}

int RecordRing::TakeNext() {
  int shift = 0;
  // In an empty ring Free() is buffer 0, so the fetched record is already in place.
  if (count_ == 0) {
    count_ = 1;
    active_ = 0;
  } else if (count_ < size_) {
    ++count_;
  } else {
    // On a full ring the range includes the spare: r1 goes to the spare slot and the new record
    // lands at count_-1. The active row moves down with its record; if it was 0 (the record that
    // left), it stays on the new first record.
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + count_ + 1);
    if (active_ > 0) --active_;
    shift = -1;
  }
  cursor_ = count_ - 1;
  Check();
  return shift;
}

int RecordRing::TakePrior() {
  int shift = 0;
  if (count_ == 0) {
    count_ = 1;
    active_ = 0;
  } else {
    // Rotating right by one brings the Free() buffer to 0. In a full ring the last record is
    // pushed into the spare slot.
    std::rotate(buffers_.begin(), buffers_.begin() + count_, buffers_.begin() + count_ + 1);
    if (count_ < size_) ++count_;
    // Size 3 full with active 2: the active record has left, so active stays at 2 rather than 3.
    active_ = std::min(active_ + 1, count_ - 1);
    shift = 1;
  }
  cursor_ = 0;
  Check();
  return shift;
}

void RecordRing::TakeOnlyFromFree() {
  // The old buffer 0 goes to the free side, and every other record is dropped by count_ = 1.
  std::swap(buffers_[0], buffers_[static_cast<size_t>(count_)]);
  count_ = 1;
  active_ = 0;
  cursor_ = 0;
  Check();
}

void RecordRing::InsertAtActive() {
  if (count_ == 0) {
    count_ = 1;
    active_ = 0;
  } else {
    // Free() moves to the active row. In a full ring the last record is pushed to index count_ and
    // leaves.
    std::rotate(buffers_.begin() + active_, buffers_.begin() + count_,
                buffers_.begin() + count_ + 1);
    if (count_ < size_) ++count_;
    // Negative cursor codes never pass this test. Size 3 full, active 1, cursor 2: the cursor
    // becomes 3, which equals count_, so it is lost.
    if (cursor_ >= active_) {
      ++cursor_;
      if (cursor_ >= count_) cursor_ = kCursorLost;
    }
  }
  Check();
}

void RecordRing::AppendFree() {
  // A full ring has no free buffer at count_ that could still become a record.
  assert(count_ < size_);
  ++count_;
  active_ = count_ - 1;
  cursor_ = kCursorLost;
  Check();
}

void RecordRing::DropActive() {
  assert(count_ > 0);
  // The dropped buffer ends at count_-1, which after the decrement is Free().
  std::rotate(buffers_.begin() + active_, buffers_.begin() + active_ + 1,
              buffers_.begin() + count_);
  --count_;
  if (cursor_ > active_) {
    --cursor_;
  } else if (cursor_ == active_) {
    cursor_ = kCursorLost;
  }
  if (count_ == 0) {
    active_ = 0;
    cursor_ = kCursorMoved;
  } else {
    if (active_ >= count_) active_ = count_ - 1;
    // A kCursorMoved that came in is turned into kCursorLost while records remain.
    if (cursor_ == kCursorMoved) cursor_ = kCursorLost;
  }
  Check();
}

void RecordRing::SetActive(int index) {
  // The value is stored as given; only Check's assertion guards the range.
  active_ = index;
  Check();
}

void RecordRing::SetCursor(int index) {
  cursor_ = index;
  Check();
}
