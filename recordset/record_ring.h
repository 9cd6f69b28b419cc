// RecordRing: the ring of record buffers through which a data set shows a
// window of its records. The data set fetches records into it and moves
// its active row; the ring keeps the buffers and their order.
//
// There are Size() buffers for records and one spare. Buffers [0, Count())
// hold consecutive records of the data set's order, Buffer(Active()) the
// current one; every buffer from Count() on is free, and Free() (buffer
// Count(), the spare when the ring is full) is where the next fetch lands.
// Taking a fetched record in rotates pointers only:
//
//   next, ring full:   [r1 r2 r3 | new]  ->  [r2 r3 new | r1]   shift -1
//   prior, ring full:  [r1 r2 r3 | new]  ->  [new r1 r2 | r3]   shift +1
//
// The shift tells the data links how far the records moved within the ring
// so that their windows can follow.
//
// Cursor() is the buffer whose record the data set's cursor stands on, or
// kCursorMoved (the cursor was moved on purpose: a resync takes the record
// there) or kCursorLost (the cursor is somewhere else: the active record is
// sought again by its bookmark).
//
// Invariants, asserted after every change in debug builds:
//   - without buffers the ring has Size() 0 and no records; with buffers it
//     has Size() + 1 of them, Size() >= 1;
//   - 0 <= Count() <= Size();
//   - Active() is 0 in an empty ring, else in [0, Count());
//   - Cursor() is kCursorMoved, kCursorLost or in [0, Count()).
//
// The ring does not own the buffers' memory: the data set makes them and
// the ring hands them back to it when it shrinks or is freed.
#ifndef RECORDSET_RECORD_RING_H_
#define RECORDSET_RECORD_RING_H_

#include <functional>
#include <vector>

#include "recordset/dataset_types.h"

class RecordRing {
 public:
  static constexpr int kCursorMoved = -1;  // moved on purpose: resync there
  static constexpr int kCursorLost = -2;   // elsewhere: seek the active record first

  using MakeBuffer = std::function<TRecordBuffer()>;
  using DisposeBuffer = std::function<void(TRecordBuffer)>;

  RecordRing() = default;
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // ---- State
  int Size() const { return size_; }
  int Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  int Active() const { return active_; }
  int Cursor() const { return cursor_; }
  bool HasBuffers() const { return !buffers_.empty(); }
  // REQUIRES: 0 <= index <= Size().
  TRecordBuffer Buffer(int index) const;
  TRecordBuffer Free() const { return Buffer(count_); }
  // Null when the ring holds no record.
  TRecordBuffer ActiveBuffer() const { return count_ > 0 ? Buffer(active_) : nullptr; }

  // ---- Buffers
  // Adds buffers from `make` up to a ring of `size` (more than Size()).
  void Grow(int size, const MakeBuffer& make);
  // Cuts the ring to `size` (fewer than Size(), at least 1), giving the
  // buffers that go to `dispose`. Records above the active one leave first,
  // then those after it. Returns the shift of the records that stay (0 or
  // negative); *changed tells whether any record left.
  int Shrink(int size, const DisposeBuffer& dispose, bool* changed);
  // Gives every buffer to `dispose`: no buffers, no records.
  void FreeAll(const DisposeBuffer& dispose);

  // ---- Records
  // No records; the cursor is lost.
  void Clear();
  // The record just fetched into Free() becomes the last one (the first
  // when the ring is empty); a full ring lets its first go. Returns the
  // shift (-1 when the first left). The cursor stands on the new record.
  int TakeNext();
  // The same before the first record; a full ring lets its last go, and
  // the active row follows its record where it can. Returns the shift (+1
  // when the records moved down).
  int TakePrior();
  // The record just fetched into Free() replaces every record: it moves to
  // buffer 0 and is the only, active one, under the cursor.
  void TakeOnlyFromFree();
  // A blank buffer (Free()) enters at the active row, the rows below moving
  // down (the last leaves a full ring); in an empty ring it is the only
  // record. Where the cursor stood, it stays with its record.
  void InsertAtActive();
  // Free() becomes the last record and the active one; the cursor is lost.
  // REQUIRES: Count() < Size().
  void AppendFree();
  // The active record leaves the ring, the rows below moving up. When it
  // was the only one, the cursor becomes kCursorMoved: what the ring showed
  // went with it, so the record to show is where the cursor stands.
  // REQUIRES: the ring holds a record.
  void DropActive();

  // REQUIRES: 0 <= index < max(Count(), 1).
  void SetActive(int index);
  // REQUIRES: `index` is kCursorMoved, kCursorLost or in [0, Count()).
  void SetCursor(int index);

 private:
  // Asserts the invariants above (nothing in release builds).
  void Check() const;

  std::vector<TRecordBuffer> buffers_;  // size_ + 1 of them, or none
  int size_ = 0;
  int count_ = 0;
  int active_ = 0;
  int cursor_ = kCursorLost;
};

#endif  // RECORDSET_RECORD_RING_H_
