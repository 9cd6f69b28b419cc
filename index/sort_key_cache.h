// The sort keys of index keys met lately, found by the key's bytes.
//
// A collated comparison of two keys compares their sort keys; a search and
// an insertion meet the same keys of upper pages again and again, so each
// key's sort key is made once and kept here. Keys and sort keys are copied
// into large blocks, and the table that finds them is open-addressed: a key
// kept allocates nothing once the blocks have grown, and Clear drops every
// key at once, keeping the blocks for the next ones.
#ifndef INDEX_SORT_KEY_CACHE_H_
#define INDEX_SORT_KEY_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class SortKeyCache {
 public:
  // Holds at most `capacity` keys.
  explicit SortKeyCache(size_t capacity);

  size_t size() const { return size_; }
  bool Full() const { return size_ >= capacity_; }

  // The sort key kept for `key`; false when there is none. The view stays
  // valid until Clear.
  bool Find(std::string_view key, std::string_view* sort_key) const;
  // Keeps `sort_key` for `key` (the one kept already when the key is
  // there) and returns the view of the kept sort key. REQUIRES: !Full().
  std::string_view Add(std::string_view key, std::string_view sort_key);
  void Clear();

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* key = nullptr;  // null: an empty slot
    const char* sort_key = nullptr;
    uint32_t key_length = 0;
    uint32_t sort_length = 0;
  };
  static constexpr size_t kBlockBytes = size_t{1} << 20;

  size_t SlotOf(uint64_t hash) const { return static_cast<size_t>(hash) & (slots_.size() - 1); }
  // The slot that holds `key`, or the empty one where it would go.
  size_t Probe(std::string_view key, uint64_t hash) const;
  const char* Store(std::string_view bytes);

  size_t capacity_;
  size_t size_ = 0;
  std::vector<Slot> slots_;  // none yet, or a power of two, twice the capacity or more
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> block_sizes_;
  size_t block_ = 0;  // the block being filled
  size_t used_ = 0;   // its bytes in use
};

#endif  // INDEX_SORT_KEY_CACHE_H_
