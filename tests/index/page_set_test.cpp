// The set of page numbers the write-out keeps: it must answer as a set
// does through long runs of adding, erasing and emptying (erased places
// are searched past, and reused).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "index/page_set.h"

namespace {

TEST(PageSetTest, AnswersAsASetThroughAddsErasesAndClears) {
  PageSet pages;
  std::set<int32_t> expected;
  std::mt19937 random(7);
  // Page numbers in steps of two, as pages of two units go, over a range
  // small enough that the same pages come and go again and again.
  std::uniform_int_distribution<int32_t> page(1, 600);
  for (int round = 0; round < 40; ++round) {
    for (int step = 0; step < 2000; ++step) {
      const int32_t n = page(random) * 2;
      if (random() % 3 == 0) {
        ASSERT_EQ(pages.erase(n), expected.erase(n) == 1) << n;
      } else {
        ASSERT_EQ(pages.insert(n), expected.insert(n).second) << n;
      }
      ASSERT_EQ(pages.size(), expected.size());
    }
    for (int32_t n = 0; n <= 1202; ++n) ASSERT_EQ(pages.contains(n), expected.count(n) == 1) << n;
    std::vector<int32_t> items = pages.Items();
    std::sort(items.begin(), items.end());
    ASSERT_EQ(items, std::vector<int32_t>(expected.begin(), expected.end()));
    if (round % 5 == 4) {
      pages.clear();
      expected.clear();
      ASSERT_TRUE(pages.empty());
      ASSERT_FALSE(pages.contains(2));
    }
  }
}

TEST(PageSetTest, HoldsPageZeroAndTheLargestPages) {
  PageSet pages;
  for (int32_t n : {0, 1, 4194302, 4194303, -1}) EXPECT_TRUE(pages.insert(n));
  for (int32_t n : {0, 1, 4194302, 4194303, -1}) EXPECT_TRUE(pages.contains(n));
  EXPECT_FALSE(pages.contains(2));
  EXPECT_TRUE(pages.erase(0));
  EXPECT_FALSE(pages.contains(0));
  EXPECT_EQ(pages.size(), 4u);
}

}  // namespace
