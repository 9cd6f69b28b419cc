/*
 * Tests the sorted collection template and its owning and non-owning list variants. ItemList keys
 * shared Items by their string, IntList uses each int as its own key, and Item appends its key to
 * a shared log when destroyed, so a test can see exactly which items were freed and in what order.
 * Together the tests cover where Search lands, where equal keys go, lookup by identity, bulk and
 * replacing insertion, and which lists free their items.
 */
#include "expr/sorted_collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An item that records its own destruction.
struct Item {
  // The log may be null, and then destruction records nothing.
  Item(std::string k, std::vector<std::string>* log) : key(std::move(k)), freed(log) {}
  ~Item() {
    if (freed != nullptr) freed->push_back(key);
  }
  std::string key;
  std::vector<std::string>* freed;
};

class ItemList : public TSortedCollection<std::shared_ptr<Item>, std::string> {
 public:
  // Only the sign of std::string::compare matters to the collection.
  int32_t Compare(const std::string& a, const std::string& b) const override {
    return a.compare(b);
  }
  std::string KeyOf(const std::shared_ptr<Item>& item) const override { return item->key; }
};

// Keys are the items themselves.
class IntList : public TSortedCollection<int, int> {
 public:
  // The sign of the difference gives the order; the values in these tests are small.
  int32_t Compare(const int& a, const int& b) const override { return a - b; }
};

// Reads the keys in list order through Count and Get, so a test can compare the whole order at
// once.
std::vector<std::string> Keys(const ItemList& list) {
  std::vector<std::string> keys;
  for (int32_t i = 0; i < list.Count(); ++i) keys.push_back(list.Get(i)->key);
  return keys;
}

TEST(SortedCollectionTest, SearchReportsTheFirstPositionNotBelowTheKey) {
  IntList list;
  int32_t index = -1;
  EXPECT_FALSE(list.Search(5, &index));
  EXPECT_EQ(index, 0);
  // After these inserts the list is 10, 20, 20, 30. A key that is found reports the first of its
  // equal run (20 at 1). A missing key reports where it would go (15 at 1, 25 at 3), and 99
  // reports 4, which is Count.
  for (int v : {30, 10, 20, 20}) list.Insert(v);
  struct Case {
    int key;
    bool found;
    int32_t index;
  } cases[] = {{5, false, 0}, {10, true, 0}, {15, false, 1}, {20, true, 1},
               {25, false, 3}, {30, true, 3}, {99, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(list.Search(c.key, &index), c.found);
    EXPECT_EQ(index, c.index);
  }
}

TEST(SortedCollectionTest, EqualKeysGoNewestFirstAndIndexOfFindsTheVeryItem) {
  ItemList list;
  auto first = std::make_shared<Item>("A", nullptr);
  auto second = std::make_shared<Item>("A", nullptr);
  auto stranger = std::make_shared<Item>("A", nullptr);
  list.Insert(std::make_shared<Item>("B", nullptr));
  list.Insert(first);
  list.Insert(second);
  // The later of two equal keys goes before the earlier one.
  EXPECT_EQ(list.Get(0), second);
  EXPECT_EQ(list.Get(1), first);
  EXPECT_EQ(list.IndexOf(second), 0);
  EXPECT_EQ(list.IndexOf(first), 1);
  // IndexOf matches the very item, not just an equal key.
  EXPECT_EQ(list.IndexOf(stranger), -1);  // its key is present, the item is not
  EXPECT_EQ(list.IndexOf(std::make_shared<Item>("Z", nullptr)), -1);
}

TEST(SortedCollectionTest, InsertFromReversesRunsOfEqualKeys) {
  ItemList source;
  auto a1 = std::make_shared<Item>("A", nullptr);
  auto a2 = std::make_shared<Item>("A", nullptr);
  auto a3 = std::make_shared<Item>("A", nullptr);
  source.Add(a1);  // in list order, unsorted on purpose
  source.Add(a2);
  source.Add(a3);
  ItemList copy;
  // Add appends without sorting, so the source holds a1, a2, a3. InsertFrom inserts them one by
  // one, and each new equal key goes in front, which leaves a3, a2, a1.
  copy.InsertFrom(source, 0, source.Count() - 1);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Get(0), a3);
  EXPECT_EQ(copy.Get(1), a2);
  EXPECT_EQ(copy.Get(2), a1);
  copy.InsertFrom(source, 2, 1);  // last < first: nothing
  EXPECT_EQ(copy.Count(), 3);
}

TEST(SortedCollectionTest, InsertReplacingTakesOutTheEqualItemWithoutFreeingIt) {
  std::vector<std::string> freed;
  ItemList list;
  auto old_b = std::make_shared<Item>("B", &freed);
  list.Insert(std::make_shared<Item>("A", &freed));
  list.Insert(old_b);
  // The equal "B" is replaced. Nothing is destroyed: "A" is still listed and old_b is still held
  // by the test.
  list.InsertReplacing(std::make_shared<Item>("B", &freed));
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(list.Get(1), old_b);
  EXPECT_TRUE(freed.empty());
}

TEST(SortedCollectionTest, OwningListFreesOnAtFreeFreeAllAndDestruction) {
  std::vector<std::string> freed;
  {
    TOCollection<std::unique_ptr<Item>> list;
    for (const char* key : {"x", "y", "z", "w"}) list.Add(std::make_unique<Item>(key, &freed));
    list.AtFree(1);
    EXPECT_EQ(freed, std::vector<std::string>{"y"});
    // Take hands "x" to the caller, so FreeAll below destroys only "z" and "w", in list order.
    std::unique_ptr<Item> kept = list.Take(0);
    EXPECT_EQ(list.Count(), 2);
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(freed, (std::vector<std::string>{"y", "z", "w"}));
    list.Add(std::make_unique<Item>("v", &freed));
  }
  // "x" went with `kept`, then "v" with the list.
  EXPECT_EQ(freed, (std::vector<std::string>{"y", "z", "w", "x", "v"}));
}

TEST(SortedCollectionTest, NoOwnerListFreesNothing) {
  std::vector<std::string> freed;
  Item a("a", &freed);
  Item b("b", &freed);
  {
    TNoOwnerCollection<Item> list;
    list.Add(&a);
    list.Add(&b);
    // The same pointer may be listed twice.
    list.Add(&a);
    // Removes one entry at index 1 ("b"), leaving a, a.
    list.Delete(1, 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(1), &a);
    // For this list AtFree and FreeAll only drop entries; the stack objects stay alive.
    list.AtFree(0);
    list.FreeAll();
    EXPECT_EQ(list.Count(), 0);
    list.Add(&b);
  }
  EXPECT_TRUE(freed.empty());
}

}  // namespace
