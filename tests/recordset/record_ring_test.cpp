// The ring of record buffers on its own: which buffer holds which row, the
// active row, the cursor and the shift after each way of taking a record
// in or letting one go.
#include "recordset/record_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// The ring's buffers are one byte each, labelled 'a', 'b', ... in the order
// they were made, so that a layout reads as "bcd|a": the rows, a bar, the
// free buffers.
class Ring {
 public:
  // Each buffer points at one label byte, handed out in order. A ring of 3 shows four letters, so
  // one buffer is made beyond Size(), and at most 8 labels exist.
  explicit Ring(int size) {
    ring.Grow(size, [this] { return &labels_[next_++]; });
  }
  // The buffers point into labels_, so there is nothing to free.
  ~Ring() {
    ring.FreeAll([](TRecordBuffer) {});
  }

  // Walks positions 0 to Size() and puts the bar before position Count(). An empty ring of 3 reads
  // "|abcd" and a full one "abc|d".
  std::string Layout() const {
    std::string layout;
    for (int i = 0; i <= ring.Size(); ++i) {
      if (i == ring.Count()) layout += '|';
      layout += static_cast<char>(*ring.Buffer(i));
    }
    return layout;
  }

  RecordRing ring;

 private:
  uint8_t labels_[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  int next_ = 0;
};

// Fills a ring of `size` with `count` records taken after each other,
// leaves the active row on `active` and the cursor on `cursor`.
void Fill(Ring& r, int count, int active, int cursor) {
  // From an empty ring, each TakeNext adds a row in label order, so two leave "ab|cd".
  for (int i = 0; i < count; ++i) r.ring.TakeNext();
  r.ring.SetActive(active);
  r.ring.SetCursor(cursor);
}

// Cursor values that stand on no row. Cases use them where the cursor has moved or its record has
// left the ring.
constexpr int kMoved = RecordRing::kCursorMoved;
constexpr int kLost = RecordRing::kCursorLost;

struct Case {
  const char* name;
  int size, count, active, cursor;       // the ring before
  std::function<int(RecordRing&)> step;  // returns the shift
  const char* layout;                    // after
  int after_active, after_cursor, shift;
};

// Trace of the second case: rows abc, active 1, cursor 1. TakeNext lets a go and takes d, giving
// "bcd|a", with active 0, cursor 2 and shift -1, one row up.
TEST(RecordRingTest, EachWayOfTakingAndDroppingKeepsRowsActiveAndCursor) {
  const Case cases[] = {
      {"next into room", 3, 2, 0, 0, [](RecordRing& r) { return r.TakeNext(); },
       "abc|d", 0, 2, 0},
      {"next into a full ring lets the first go", 3, 3, 1, 1,
       [](RecordRing& r) { return r.TakeNext(); }, "bcd|a", 0, 2, -1},
      {"next with the first row active keeps it at 0", 3, 3, 0, 0,
       [](RecordRing& r) { return r.TakeNext(); }, "bcd|a", 0, 2, -1},
      {"prior into room moves the rows down", 3, 2, 1, 1,
       [](RecordRing& r) { return r.TakePrior(); }, "cab|d", 2, 0, 1},
      {"prior into a full ring lets the last go", 3, 3, 1, 2,
       [](RecordRing& r) { return r.TakePrior(); }, "dab|c", 2, 0, 1},
      {"prior with the last row active keeps it last", 3, 3, 2, 2,
       [](RecordRing& r) { return r.TakePrior(); }, "dab|c", 2, 0, 1},
      {"first record into an empty ring", 3, 0, 0, kLost,
       [](RecordRing& r) { return r.TakePrior(); }, "a|bcd", 0, 0, 0},
      {"resync: the fetched record is the only one", 3, 3, 2, 1,
       [](RecordRing& r) { r.TakeOnlyFromFree(); return 0; }, "d|bca", 0, 0, 0},
      {"insert: the cursor's record below moves down with it", 3, 2, 0, 1,
       [](RecordRing& r) { r.InsertAtActive(); return 0; }, "cab|d", 0, 2, 0},
      {"insert: the cursor above stays", 3, 3, 1, 0,
       [](RecordRing& r) { r.InsertAtActive(); return 0; }, "adb|c", 1, 0, 0},
      {"insert: the cursor's record leaves a full ring", 3, 3, 1, 2,
       [](RecordRing& r) { r.InsertAtActive(); return 0; }, "adb|c", 1, kLost, 0},
      {"insert into an empty ring", 3, 0, 0, kMoved,
       [](RecordRing& r) { r.InsertAtActive(); return 0; }, "a|bcd", 0, kMoved, 0},
      {"append after the records", 3, 2, 0, 1,
       [](RecordRing& r) { r.AppendFree(); return 0; }, "abc|d", 2, kLost, 0},
      {"drop: the rows below move up, the cursor with them", 3, 3, 0, 2,
       [](RecordRing& r) { r.DropActive(); return 0; }, "bc|ad", 0, 1, 0},
      {"drop the last row: the row above becomes active", 3, 3, 2, 2,
       [](RecordRing& r) { r.DropActive(); return 0; }, "ab|cd", 1, kLost, 0},
      {"drop the only row: read where the cursor stands", 3, 1, 0, kLost,
       [](RecordRing& r) { r.DropActive(); return 0; }, "|abcd", 0, kMoved, 0},
      {"drop with a moved cursor: seek the active row", 3, 3, 1, kMoved,
       [](RecordRing& r) { r.DropActive(); return 0; }, "ac|bd", 1, kLost, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r(c.size);
    Fill(r, c.count, c.active, c.cursor);
    // Steps that report no shift return 0, so the shift check still applies to them.
    const int shift = c.step(r.ring);
    EXPECT_EQ(r.Layout(), c.layout);
    EXPECT_EQ(r.ring.Active(), c.after_active);
    EXPECT_EQ(r.ring.Cursor(), c.after_cursor);
    EXPECT_EQ(shift, c.shift);
  }
}

// Trace of the second case: "abcd|e" with active 3 shrinks to 2. c and d stay as the rows and a
// stays as the free buffer. e and b go to the dispose callback, and the shift is -2.
TEST(RecordRingTest, ShrinkingLetsRowsAboveTheActiveGoFirstAndGivesBackBuffers) {
  struct ShrinkCase {
    const char* name;
    int active, cursor, size;
    const char* layout;
    int after_active, after_cursor, shift;
    bool changed;
    std::string disposed;
  } cases[] = {
      {"active in the kept rows: the rows after go", 1, 3, 2, "ab|c", 1, kLost, 0, true, "ed"},
      {"active beyond: rows above go", 3, 2, 2, "cd|a", 1, 0, -2, true, "eb"},
      {"active beyond, cursor on a row that goes", 3, 0, 2, "cd|a", 1, kLost, -2, true, "eb"},
  };
  for (const ShrinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r(4);
    Fill(r, 4, c.active, c.cursor);
    std::string disposed;
    bool changed = false;
    // The callback records each buffer given back, and changed reports whether the layout moved.
    const int shift = r.ring.Shrink(
        c.size, [&](TRecordBuffer b) { disposed += static_cast<char>(*b); }, &changed);
    EXPECT_EQ(r.Layout(), c.layout);
    EXPECT_EQ(r.ring.Active(), c.after_active);
    EXPECT_EQ(r.ring.Cursor(), c.after_cursor);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(disposed, c.disposed);
  }
}

#ifndef NDEBUG
// With two rows, 2 is past the last row, so setting the active row or the cursor there must end
// the process. Only debug builds check this.
TEST(RecordRingDeathTest, BreakingAnInvariantStopsADebugBuild) {
  Ring r(3);
  Fill(r, 2, 0, 0);
  EXPECT_DEATH(r.ring.SetActive(2), "");
  EXPECT_DEATH(r.ring.SetCursor(2), "");
}
#endif

}  // namespace
