/*
 * Keeps key-to-sort-key pairs in an open-addressed table of Slots, with the bytes of both copied
 * into blocks by Store. Add builds the table at the first key, Probe finds a key's slot or the
 * empty slot where it would go, and Clear empties every slot and rewinds to block 0 so the blocks
 * are reused. Keys are never removed one at a time, so an empty slot ends every probe.
 */
#include "index/sort_key_cache.h"

#include <algorithm>
#include <cstring>

namespace {

// Keys are tens to a hundred bytes and are looked up at every comparison:
// eight bytes a step, each step one multiplication. Most keys end in
// spaces, which tell nothing: whole words of them at the end are left out.
uint64_t HashKey(std::string_view key) {
  const char* p = key.data();
  size_t n = key.size();
  // The original length is mixed in first, so keys that differ only in how many space words they
  // end with still hash apart.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  constexpr uint64_t kSpaces = 0x2020202020202020ull;
  for (; n >= 8; n -= 8) {
    uint64_t word;
    std::memcpy(&word, p + n - 8, 8);
    // Trims from the end: a 20-byte key ending in 16 spaces drops to n=12 and then n=4, so only
    // its first four bytes are hashed, all as the tail.
    if (word != kSpaces) break;
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t word = 0;
  // The fewer than eight bytes left are copied into a zeroed word.
  std::memcpy(&word, p, n);
  h = (h ^ word) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

}  // namespace

SortKeyCache::SortKeyCache(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

size_t SortKeyCache::Probe(std::string_view key, uint64_t hash) const {
  // The loop always ends: the table has at least twice the capacity and Add requires !Full, so at
  // least half the slots are empty.
  for (size_t i = SlotOf(hash);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[i];
    if (slot.key == nullptr) return i;
    if (slot.hash == hash && slot.key_length == key.size() &&
        std::memcmp(slot.key, key.data(), key.size()) == 0) {
      return i;
    }
  }
}

bool SortKeyCache::Find(std::string_view key, std::string_view* sort_key) const {
  // The size_ check also covers a table not yet built, where SlotOf would index an empty vector.
  if (size_ == 0) return false;
  const Slot& slot = slots_[Probe(key, HashKey(key))];
  if (slot.key == nullptr) return false;
  *sort_key = std::string_view(slot.sort_key, slot.sort_length);
  return true;
}

std::string_view SortKeyCache::Add(std::string_view key, std::string_view sort_key) {
  if (slots_.empty()) {
    // Made at the first key: most index files compare no collated keys.
    size_t slots = 2;
    while (slots < 2 * capacity_) slots *= 2;
    slots_.resize(slots);
  }
  const uint64_t hash = HashKey(key);
  Slot& slot = slots_[Probe(key, hash)];
  // A key already present keeps its first sort key; the one passed in is dropped and size_ stays
  // the same.
  if (slot.key != nullptr) return std::string_view(slot.sort_key, slot.sort_length);
  slot.hash = hash;
  slot.key = Store(key);
  slot.key_length = static_cast<uint32_t>(key.size());
  slot.sort_key = Store(sort_key);
  slot.sort_length = static_cast<uint32_t>(sort_key.size());
  ++size_;
  return std::string_view(slot.sort_key, slot.sort_length);
}

void SortKeyCache::Clear() {
  if (size_ == 0) return;
  std::fill(slots_.begin(), slots_.end(), Slot{});
  size_ = 0;
  block_ = 0;
  used_ = 0;
}

const char* SortKeyCache::Store(std::string_view bytes) {
  if (blocks_.empty() || used_ + bytes.size() > block_sizes_[block_]) {
    if (!blocks_.empty()) ++block_;
    used_ = 0;
    // A block reused after Clear that is too small for these bytes is passed over; a new block, at
    // least kBlockBytes and large enough for the bytes, goes in at its place.
    if (block_ == blocks_.size() || block_sizes_[block_] < bytes.size()) {
      const size_t size = std::max(kBlockBytes, bytes.size());
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block_),
                     std::unique_ptr<char[]>(new char[size]));
      block_sizes_.insert(block_sizes_.begin() + static_cast<std::ptrdiff_t>(block_), size);
    }
  }
  char* at = blocks_[block_].get() + used_;
  // Even empty bytes get a non-null pointer into a block, so an empty key does not read as an
  // empty slot.
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  used_ += bytes.size();
  return at;
}
