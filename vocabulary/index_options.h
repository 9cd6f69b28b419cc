// Index options, as a set of flags: what the record-set framework's index
// definitions ask for and what the engine's index files are created with.
#ifndef VOCABULARY_INDEX_OPTIONS_H_
#define VOCABULARY_INDEX_OPTIONS_H_

#include <cstdint>
#include <initializer_list>

enum TIndexOption : uint8_t {
  ixPrimary = 0,
  ixUnique = 1,
  ixDescending = 2,
  ixCaseInsensitive = 3,
  ixExpression = 4,
  ixNonMaintained = 5,
};

// A set of TIndexOption values: bit (1 << option).
class TIndexOptions {
 public:
  constexpr TIndexOptions() = default;
  constexpr TIndexOptions(std::initializer_list<TIndexOption> options) {
    for (TIndexOption o : options) bits_ |= static_cast<uint8_t>(1u << o);
  }
  constexpr bool Contains(TIndexOption o) const { return (bits_ >> o) & 1u; }
  constexpr void Include(TIndexOption o) { bits_ |= static_cast<uint8_t>(1u << o); }
  constexpr void Exclude(TIndexOption o) { bits_ &= static_cast<uint8_t>(~(1u << o)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TIndexOptions&) const = default;

 private:
  uint8_t bits_ = 0;
};

#endif  // VOCABULARY_INDEX_OPTIONS_H_
