// Damaged index files: every count, page number and length read from the
// file is checked. Opening and walking a damaged file either works (reading
// what can be read) or raises the engine's error naming the file; it never
// crashes, loops or reads without bound.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbf/errors.h"
#include "tests/index/index_test_support.h"

namespace {

using index_test::CreateTable;
using index_test::OpenIndex;

// Writes v as four little-endian bytes at byte offset `at` of the copy held in memory; each caller
// keeps `at + 4` within the string.
void Put32(std::string& bytes, int64_t at, uint32_t v) {
  WriteLE32(reinterpret_cast<uint8_t*>(bytes.data()) + at, v);
}
// The two-byte counterpart, used for the 16-bit lengths and counts in a header.
void Put16(std::string& bytes, int64_t at, uint16_t v) {
  WriteLE16(reinterpret_cast<uint8_t*>(bytes.data()) + at, v);
}
// Reads four little-endian bytes at `at`; page and block numbers read this way are multiplied by
// 512 to give byte offsets.
uint32_t Get32(const std::string& bytes, int64_t at) {
  return ReadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// kWalks: the forward walk returned at least one record; kEmpty: it returned none; kDamaged:
// opening, selecting, walking or searching threw EDbfError.
enum class Outcome { kWalks, kEmpty, kDamaged };

// One damaged file: `mdx` picks which good file is copied, `damage` edits the copy, and `outcome`
// is what reading it must give.
struct Case {
  const char* name;
  bool mdx;
  // Changes the file's bytes; `header` is the tag header's offset.
  std::function<void(std::string& bytes, int64_t header)> damage;
  Outcome outcome;
};

// Before each test, builds a table of kRecords rows and two index files over its NAME field,
// good.mdx and good.ndx, which tests copy and damage rather than edit in place.
class IndexDamageTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    table_ = CreateTable(PathOf("t.dbf"), tfDBase4, {{"NAME", 'C', 10, 0}});
    for (int i = 0; i < kRecords; ++i) {
      char text[16];
      // 7919 and 3000 share no factor, so i*7919 mod 3000 visits each of 0..2999 once: keys K00000
      // to K02999 each appear once, in scattered order (i = 1 gives K01919, i = 2 gives K00838),
      // so insertions land all over the tree.
      std::snprintf(text, sizeof text, "K%05d", (i * 7919) % kRecords);
      auto record = index_test::TextRecord(*table_, 0, text);
      table_->AppendRecord(record.data());
    }
    // Three levels in both kinds: insertions one at a time leave half-full
    // pages.
    for (const char* file : {"good.mdx", "good.ndx"}) {
      // amExclusiveCreate makes a new file, and its extension alone decides whether it is MDX or
      // NDX.
      auto index = OpenIndex(*table_, PathOf(file), amExclusiveCreate);
      index->CreateTag("NAME", "NAME", {});
      std::vector<uint8_t> record(static_cast<size_t>(table_->RecordSize()));
      // Records are numbered from 1; each is read back from the table so its key comes from the
      // stored field bytes.
      for (int32_t r = 1; r <= kRecords; ++r) {
        table_->ReadRecord(r, record.data());
        index->InsertKeys(r, record.data());
      }
    }
  }

  // Runs one case on a copy of the good file.
  void Run(const Case& c) {
    // A fresh copy for each case, so one case's damage never carries into the next.
    std::string bytes = index_test::ReadBytes(PathOf(c.mdx ? "good.mdx" : "good.ndx"));
    // In an MDX the first tag descriptor, at byte 544, holds the tag header's 512-byte block
    // (block 4 gives byte 2048); an NDX keeps these fields in its file header at byte 0.
    const int64_t header = c.mdx ? static_cast<int64_t>(Get32(bytes, 544)) * 512 : 0;
    c.damage(bytes, header);
    // The copy keeps the good file's extension so it is opened as the same kind.
    const std::string path = WriteFile(c.mdx ? "bad.mdx" : "bad.ndx", bytes);
    Outcome got = Outcome::kWalks;
    try {
      // Any of the steps from here to the search may throw; the first throw ends the case as
      // kDamaged.
      auto index = OpenIndex(*table_, path, amReadOnly);
      index->SelectTagByName("NAME");
      // The 1,000,000 passed here bounds the walk; if a loop in the tree fed it that many records,
      // the next expectation fails instead of the test hanging.
      const std::vector<int32_t> forward = index_test::Walk(*index, 1'000'000);
      // The backward walk's records are not compared; it only has to end, by returning or by
      // throwing.
      const std::vector<int32_t> backward = index_test::WalkBackward(*index);
      EXPECT_LT(forward.size(), 1'000'000u);
      // Only the forward walk decides between kWalks and kEmpty.
      got = forward.empty() ? Outcome::kEmpty : Outcome::kWalks;
      // A search through what is there ends too.
      const std::string key = "K00500    ";
      // The search's answer is ignored; like the walks, it must return or throw the engine's
      // error.
      index->SearchKey(reinterpret_cast<const uint8_t*>(key.data()), smNearest);
    } catch (const EDbfError& e) {
      got = Outcome::kDamaged;
      // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the damaged
      // copy's own path.
      EXPECT_EQ(std::string(e.what()).rfind("Index file \"" + path + "\" is damaged: ", 0), 0u)
          << e.what();
    }
    // Compared as ints, so a mismatch prints 0, 1 or 2 for kWalks, kEmpty, kDamaged.
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.outcome));
  }

  // Enough records to give both kinds three levels, which the cases that follow a child's child
  // rely on.
  static constexpr int kRecords = 3000;
  std::unique_ptr<TDbfFile> table_;
};

// The page a tag's root names, and the first child of a page.
int64_t RootAt(const std::string& bytes, int64_t header) { return Get32(bytes, header) * 512; }
// First child of an inner page: the first entry starts after the page's key count, at byte 8 in an
// MDX page and byte 4 in an NDX page, and begins with the child's page number.
int64_t ChildAt(const std::string& bytes, int64_t page, bool mdx) {
  return Get32(bytes, page + (mdx ? 8 : 4)) * 512;
}
// Byte offset of entry i, starting where ChildAt reads, with entries of entry_size bytes (16 for
// this MDX tag's 10-byte keys).
int64_t EntryAt(int64_t page, bool mdx, int i, int entry_size) {
  return page + (mdx ? 8 : 4) + i * entry_size;
}

TEST_F(IndexDamageTest, DamagedFilesReadAsFarAsTheyCanOrFailByName) {
  const Case cases[] = {
      {"MDX intact", true, [](std::string&, int64_t) {}, Outcome::kWalks},
      {"NDX intact", false, [](std::string&, int64_t) {}, Outcome::kWalks},
      {"MDX root 0: an empty tree", true,
       [](std::string& b, int64_t h) { Put32(b, h, 0); }, Outcome::kEmpty},
      {"MDX root beyond the file: an empty tree", true,
       [](std::string& b, int64_t h) { Put32(b, h, 0x7FFFFFF0); }, Outcome::kEmpty},
      {"NDX root beyond the file: an empty tree", false,
       [](std::string& b, int64_t) { Put32(b, 0, 99999); }, Outcome::kEmpty},
      {"MDX child is its own parent", true,
       [](std::string& b, int64_t h) {
         const int64_t root = RootAt(b, h);
         // The root's first entry points back at the root, so descending never reaches a leaf and
         // the reader must report the loop.
         Put32(b, root + 8, static_cast<uint32_t>(root / 512));
       },
       Outcome::kDamaged},
      {"NDX grandchild leads back to the root", false,
       [](std::string& b, int64_t h) {
         const int64_t root = RootAt(b, h);
         const int64_t child = ChildAt(b, root, false);
         // A two-step cycle, root to child and back to the root; the child is an inner page
         // because the NDX has three levels.
         Put32(b, child + 4, static_cast<uint32_t>(root / 512));
       },
       Outcome::kDamaged},
      {"MDX child inside the header", true,
       [](std::string& b, int64_t h) { Put32(b, RootAt(b, h) + 8, 2); }, Outcome::kDamaged},
      {"NDX child beyond the file", false,
       [](std::string& b, int64_t h) { Put32(b, RootAt(b, h) + 4, 1'000'000); },
       Outcome::kDamaged},
      {"MDX root counts more keys than a page holds", true,
       [](std::string& b, int64_t h) { Put32(b, RootAt(b, h), 64); }, Outcome::kDamaged},
      {"NDX leaf counts 4 billion keys", false,
       [](std::string& b, int64_t h) {
         // Follows first entries down until an entry's child number is 0, which marks an NDX leaf.
         int64_t page = RootAt(b, h);
         while (Get32(b, page + 4) != 0) page = ChildAt(b, page, false);
         // A key count of 0xFFFFFFFF on that leaf must be refused rather than used to read 4
         // billion entries.
         Put32(b, page, 0xFFFFFFFF);
       },
       Outcome::kDamaged},
      {"MDX leaf entry without a record", true,
       [](std::string& b, int64_t h) {
         // Two levels below the root is a leaf; its first entry begins with a record number, set
         // to 0 here, which names no record.
         const int64_t leaf = ChildAt(b, ChildAt(b, RootAt(b, h), true), true);
         Put32(b, leaf + 8, 0);
       },
       Outcome::kDamaged},
      {"MDX every pointer of two levels to one page: the same records again", true,
       [](std::string& b, int64_t h) {
         // Every pointer of the root goes to its first child and every pointer of that child to
         // its first grandchild, a leaf. The tree has no loop, so the walk reads that leaf's
         // records again and again, must succeed, and stays within the 1,000,000 bound.
         const int64_t root = RootAt(b, h);
         const int64_t child = ChildAt(b, root, true);
         const uint32_t grandchild = static_cast<uint32_t>(ChildAt(b, child, true) / 512);
         for (int64_t page : {root, child}) {
           const int n = static_cast<int>(Get32(b, page));
           const uint32_t target = page == root ? static_cast<uint32_t>(child / 512) : grandchild;
           // i runs to n inclusive because an inner page holds one more pointer than it counts
           // keys.
           for (int i = 0; i <= n; ++i) Put32(b, EntryAt(page, true, i, 16), target);
         }
       },
       Outcome::kWalks},
      {"NDX of 20 inner pages, each naming the next four times: 4^20 leaves", false,
       [](std::string& b, int64_t) {
         // Header: root 1, 22 pages, key NAME of 10 bytes, 20-byte entries.
         b.assign(22 * 512, '\0');
         // Hand-built NDX header: root page at 0, page count at 4, key type at 9, key length at
         // 12, keys per page at 14, entry size at 18, expression from 24.
         Put32(b, 0, 1);
         Put32(b, 4, 22);
         b[9] = 'C';
         Put16(b, 12, 10);
         Put16(b, 14, 25);
         Put16(b, 18, 20);
         b.replace(24, 4, "NAME");
         // Pages 1 to 20 each count 3 keys and so hold 4 pointers, all to the next page: 4^20
         // (about 1.1 trillion) paths reach the one leaf, page 21, and the case expects the
         // engine's error rather than a walk over them.
         for (int page = 1; page <= 20; ++page) {
           Put32(b, page * 512, 3);
           // Each pointer is the first 4 bytes of a 20-byte entry, so they sit at 4, 24, 44 and 64
           // in the page.
           for (int i = 0; i <= 3; ++i) Put32(b, page * 512 + 4 + i * 20, page + 1);
         }
         Put32(b, 21 * 512, 2);
         // Page 21 is a leaf: its child numbers stay 0, and its 2 entries carry record numbers 1
         // and 2 in the 4 bytes after the child number.
         for (int i = 0; i < 2; ++i) Put32(b, 21 * 512 + 4 + i * 20 + 4, i + 1);
       },
       Outcome::kDamaged},
      {"MDX key length over 100 (repaired, then read as it falls)", true,
       [](std::string& b, int64_t h) { Put16(b, h + 12, 150); }, Outcome::kWalks},
      {"NDX key length over 100, entry size and keys per page 0", false,
       [](std::string& b, int64_t) {
         // All three layout fields are unusable at once; unlike the MDX key length of 150 above,
         // this must end in the engine's error.
         Put16(b, 12, 300);
         Put16(b, 14, 0);
         Put16(b, 18, 0);
       },
       Outcome::kDamaged},
      {"MDX keys per page too many for the page", true,
       [](std::string& b, int64_t h) { Put16(b, h + 14, 200); }, Outcome::kWalks},
      {"MDX 200 tags", true, [](std::string& b, int64_t) { Put16(b, 28, 200); },
       Outcome::kDamaged},
      {"MDX tag header page inside the header", true,
       [](std::string& b, int64_t) { Put32(b, 544, 1); }, Outcome::kDamaged},
      {"MDX tag header page beyond the file", true,
       [](std::string& b, int64_t) { Put32(b, 544, 0x40000000); }, Outcome::kDamaged},
      {"MDX descriptors of 0 bytes", true, [](std::string& b, int64_t) { b[26] = 0; },
       Outcome::kDamaged},
      {"MDX cut before its root: an empty tree", true,
       [](std::string& b, int64_t) { b.resize(b.size() / 2 + 100); }, Outcome::kEmpty},
      {"MDX cut after its root, before later leaves", true,
       [](std::string& b, int64_t h) { b.resize(RootAt(b, h) + 1024); }, Outcome::kDamaged},
      {"NDX cut to its header", false, [](std::string& b, int64_t) { b.resize(512); },
       Outcome::kEmpty},
  };
  // All cases share one test; SCOPED_TRACE adds the case name to any failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c);
  }
}

// A damaged next-free count must not hand out pages that are in use.
TEST_F(IndexDamageTest, NextFreeBlockInsideTheFileAppendsAtTheEnd) {
  // Byte 32 of an MDX header holds the next free block.
  std::string bytes = index_test::ReadBytes(PathOf("good.mdx"));
  const size_t size = bytes.size();
  // Block 4 is already in use (a first tag's header sits there), so handing it out would overwrite
  // live pages.
  Put32(bytes, 32, 4);
  const std::string path = WriteFile("bad.mdx", bytes);
  auto index = OpenIndex(*table_, path, amExclusiveOpen);
  index->SelectTagByName("NAME");
  const std::vector<int32_t> before = index_test::Walk(*index);
  // Keys A0 to A199 sort before every K key; their record numbers past kRecords go to the index
  // only, with no rows in the table.
  for (int i = 0; i < 200; ++i) {
    auto record = index_test::TextRecord(*table_, 0, "A" + std::to_string(i));
    index->InsertKeys(kRecords + 1 + i, record.data());
  }
  index->CloseIndexFile();
  // Growth shows new pages were appended, and the full count after reopening shows no existing
  // page was overwritten.
  EXPECT_GT(index_test::ReadBytes(path).size(), size);
  auto again = OpenIndex(*table_, path, amReadOnly);
  again->SelectTagByName("NAME");
  EXPECT_EQ(index_test::Walk(*again).size(), before.size() + 200);
}

// Nor one that would take the file beyond 2 GB (or page locks beyond
// their 32-bit offsets).
TEST_F(IndexDamageTest, NextFreeBlockBeyondTwoGigabytesIsRefused) {
  std::string bytes = index_test::ReadBytes(PathOf("good.mdx"));
  // 0x01000000 blocks of 512 bytes is 8 GiB, past the 2 GB limit; the message names it as
  // 16777216.
  Put32(bytes, 32, 0x01000000);
  const std::string path = WriteFile("bad.mdx", bytes);
  for (TFileAccessMode mode : {amExclusiveOpen, amSharedOpen}) {
    SCOPED_TRACE(mode);
    auto index = OpenIndex(*table_, path, mode);
    index->SelectTagByName("NAME");
    try {
      // 2000 insertions must need a fresh page; if none did, the test fails.
      for (int i = 0; i < 2000; ++i) {
        auto record = index_test::TextRecord(*table_, 0, "A" + std::to_string(i));
        index->InsertKeys(kRecords + 1 + i, record.data());
      }
      ADD_FAILURE() << "no page was needed";
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Index file \"" + path + "\" is damaged: its next free page 16777216 lies "
                "beyond the 2 GB a file may hold.");
    }
  }
  // The file stays below 4 MiB: nothing was written at the far offset.
  EXPECT_LT(index_test::ReadBytes(path).size(), 4u << 20);
}

// A root past 2 GB reads as an empty tree; a key put into it must not lock
// the page where its byte range wraps to: the tag header's, which the
// insertion holds, and for which it would wait forever.
TEST_F(IndexDamageTest, ARootBeyondTwoGigabytesIsRefusedWhenAKeyGoesIn) {
  std::string bytes = index_test::ReadBytes(PathOf("good.mdx"));
  const int64_t header = static_cast<int64_t>(Get32(bytes, 544)) * 512;
  // 2^23 blocks of 512 bytes is 2^32 bytes. With the tag header at block 4, the root is block
  // 8,388,612 at byte 4,294,969,344, which modulo 2^32 is 2048, the tag header's own offset.
  const uint32_t root = static_cast<uint32_t>(header / 512) + (1u << 23);  // 4 GB further on
  Put32(bytes, header, root);
  const std::string path = WriteFile("bad.mdx", bytes);
  // Shared access, so the insertion takes page locks; it must throw the error naming the root
  // instead of waiting.
  auto index = OpenIndex(*table_, path, amSharedOpen);
  index->SelectTagByName("NAME");
  auto record = index_test::TextRecord(*table_, 0, "A1");
  try {
    index->InsertKeys(kRecords + 1, record.data());
    ADD_FAILURE() << "the key went in";
  } catch (const EDbfError& e) {
    EXPECT_EQ(std::string(e.what()), "Index file \"" + path + "\" is damaged: page " +
                                         std::to_string(root) +
                                         " lies beyond the 2 GB a file may hold.");
  }
}

}  // namespace
