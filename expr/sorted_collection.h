// Small list classes: an owning list, a non-owning one, and an owning list
// kept sorted by a key with binary search.
//
// Items are held through a handle type chosen by the user of the template:
// std::unique_ptr<T> for a list that owns its items outright,
// std::shared_ptr<T> for items that several lists hold, a plain T* for a list
// that owns nothing. An item leaves a list either taken out (Take: the handle
// goes back to the caller, nothing is freed) or released (AtFree, FreeAll,
// destruction: FreeItem drops the list's handle, which frees an owned item).
//
//   class NameList : public TSortedCollection<std::unique_ptr<Entry>, std::string_view> {
//     int32_t Compare(const std::string_view& a, const std::string_view& b) const override;
//     std::string_view KeyOf(const std::unique_ptr<Entry>& e) const override { return e->name; }
//   };
#ifndef EXPR_SORTED_COLLECTION_H_
#define EXPR_SORTED_COLLECTION_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// An ordered list of item handles. Releasing an item through FreeItem drops
// the list's handle; for owning handles that frees the item.
template <typename Item>
class TOCollection {
 public:
  TOCollection() = default;
  // Releases every item. A descendant whose FreeItem does more than drop the
  // handle calls FreeAll in its own destructor, since only its override
  // knows how.
  virtual ~TOCollection() { FreeAll(); }
  TOCollection(const TOCollection&) = delete;
  TOCollection& operator=(const TOCollection&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count().
  const Item& Get(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  void Add(Item item) { items_.push_back(std::move(item)); }
  // REQUIRES: 0 <= index <= Count().
  void InsertAt(int32_t index, Item item) {
    items_.insert(items_.begin() + index, std::move(item));
  }
  // Takes item `index` out of the list without releasing it.
  // REQUIRES: 0 <= index < Count().
  Item Take(int32_t index) {
    Item item = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
    return item;
  }
  // Takes item `index` out of the list, then releases it.
  void AtFree(int32_t index) {
    Item item = Take(index);
    FreeItem(item);
  }
  // Releases every item, first to last; the list is empty afterwards even
  // when releasing an item fails.
  void FreeAll() {
    std::vector<Item> items = std::move(items_);
    items_.clear();
    for (Item& item : items) FreeItem(item);
  }

 protected:
  virtual void FreeItem(Item& item) { item = Item(); }

  std::vector<Item> items_;
};

// A list that owns nothing: releasing an item leaves it alone.
template <typename T>
class TNoOwnerCollection : public TOCollection<T*> {
 public:
  // Removes `count` items from `index` on.
  // REQUIRES: 0 <= index, count >= 0, index + count <= Count().
  void Delete(int32_t index, int32_t count) {
    this->items_.erase(this->items_.begin() + index, this->items_.begin() + index + count);
  }

 protected:
  void FreeItem(T*& item) override { item = nullptr; }
};

// An owning list kept in ascending key order. Items with equal keys stand
// next to each other, the newest first.
template <typename Item, typename Key>
class TSortedCollection : public TOCollection<Item> {
 public:
  // Negative, 0 or positive as `a` sorts before, with or after `b`.
  virtual int32_t Compare(const Key& a, const Key& b) const = 0;

  // The item's key; by default the item itself. A collection whose items do
  // not convert to their key must override it.
  virtual Key KeyOf(const Item& item) const {
    if constexpr (std::is_convertible_v<const Item&, Key>) {
      return item;
    } else {
      return Key();
    }
  }

  // Binary search for `key`: `*index` becomes the position of the first item
  // whose key is not below `key` (Count() when there is none); true when an
  // item with an equal key stands there.
  virtual bool Search(const Key& key, int32_t* index) const {
    int32_t lo = 0;
    int32_t hi = this->Count() - 1;
    bool found = false;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t c = Compare(KeyOf(this->Get(mid)), key);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) found = true;
      }
    }
    *index = lo;
    return found;
  }

  // Position of that very item (not merely one with an equal key), or -1.
  // Identity: the same object for pointers and smart pointers, equality for
  // plain values.
  virtual int32_t IndexOf(const Item& item) const {
    int32_t index = 0;
    if (!Search(KeyOf(item), &index)) return -1;
    for (; index < this->Count(); ++index) {
      if (SameItem(this->Get(index), item)) return index;
    }
    return -1;
  }

  // Inserts in front of any items with an equal key.
  virtual void Insert(Item item) {
    int32_t index = 0;
    Search(KeyOf(item), &index);
    this->InsertAt(index, std::move(item));
  }

  // Takes the first item with an equal key out of the list (without
  // releasing it), then inserts `item`.
  virtual void InsertReplacing(Item item) {
    int32_t index = 0;
    if (Search(KeyOf(item), &index)) this->Take(index);
    Insert(std::move(item));
  }

  // Inserts items first..last of `other`, one by one in that order; nothing
  // when last < first. Only for handles that can be copied.
  // REQUIRES: 0 <= first and last < other.Count() when last >= first.
  void InsertFrom(const TOCollection<Item>& other, int32_t first, int32_t last) {
    for (int32_t i = first; i <= last; ++i) Insert(other.Get(i));
  }

 private:
  // Handles are the same when they point at the same object; plain values
  // when they are equal.
  static bool SameItem(const Item& a, const Item& b) {
    if constexpr (requires { a.get(); }) {
      return a.get() == b.get();
    } else {
      return a == b;
    }
  }
};

#endif  // EXPR_SORTED_COLLECTION_H_
