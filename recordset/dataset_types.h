// Small types shared by the data set, its fields and its data links.
#ifndef RECORDSET_DATASET_TYPES_H_
#define RECORDSET_DATASET_TYPES_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,  // computing calculated fields of a buffer (CalcBuffer)
  dsFilter,      // testing a record against the filter
  dsNewValue,    // supplying a new value (set while a field gets its default)
  dsOpening,
};

// What a data set tells its data sources' links.
enum TDataEvent {
  deFieldChange,      // info: the field (a value was written)
  deRecordChange,     // the active record's values changed (field: null = all)
  deDataSetChange,    // the buffers were refilled
  deDataSetScroll,    // info: by how many buffers the ring's records moved
                      // (-1: one record left at the top, +1: at the bottom)
  deLayoutChange,     // fields were bound, unbound or changed
  deUpdateRecord,     // links store pending edits (before post)
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // links finish pending edits before a move
  deFocusControl,     // field: the field a control should focus
};

// FetchRecord's direction and answer.
enum TGetMode { gmCurrent = 0, gmNext = 1, gmPrior = 2 };
enum TGetResult { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

// A record buffer's bookmark flag.
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

// What an OnEditError / OnPostError / OnDeleteError handler decides.
enum TDataAction { daFail, daAbort, daRetry };

enum TResyncMode : uint8_t { rmExact = 0, rmCenter = 1 };

enum TFilterOption : uint8_t { foCaseInsensitive = 0, foNoPartialCompare = 1 };
enum TLocateOption : uint8_t { loCaseInsensitive = 0, loPartialKey = 1 };

// A small set of enumeration values (bit 1 << value).
template <typename E>
class TEnumSet {
 public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> values) {
    for (E v : values) bits_ |= 1u << static_cast<unsigned>(v);
  }
  constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
  constexpr void Include(E v) { bits_ |= 1u << static_cast<unsigned>(v); }
  constexpr void Exclude(E v) { bits_ &= ~(1u << static_cast<unsigned>(v)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TEnumSet&) const = default;

 private:
  uint32_t bits_ = 0;
};
using TFilterOptions = TEnumSet<TFilterOption>;
using TLocateOptions = TEnumSet<TLocateOption>;
using TResyncModes = TEnumSet<TResyncMode>;

// A bookmark: the data set's bookmark bytes (BookmarkSize of them); empty
// for none.
using TBookmark = std::vector<uint8_t>;

// A value given to Locate: null, a Boolean, an integer, a floating number
// or a text (ANSI code page).
using TVariant = std::variant<std::monostate, bool, int64_t, double, std::string>;

// A record buffer, made and freed by the data set's NewRecordBuffer /
// DisposeRecordBuffer.
using TRecordBuffer = uint8_t*;

#endif  // RECORDSET_DATASET_TYPES_H_
