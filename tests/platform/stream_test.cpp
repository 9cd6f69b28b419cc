/*
 * Tests MemoryStream and FileStream. Both keep a position that each Read or Write advances by the
 * bytes moved, and both report each transfer as an IoResult with a status and a byte count.
 * MemoryStream grows on writes, zero-fills gaps and stops reads at its end.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace platform {
namespace {

std::string Bytes(const std::vector<uint8_t>& data) {
  return std::string(data.begin(), data.end());
}

TEST(MemoryStreamTest, WritesGrowAndFillGapsWithZeros) {
  MemoryStream s;
  EXPECT_EQ(s.Write("abc", 3).bytes, 3);
  EXPECT_EQ(s.Position(), 3);
  // Seeking to 6, past the 3-byte end, is allowed. The next write pads bytes 3 to 5 with zeros
  // before "xy", giving 8 bytes.
  s.Seek(6);
  IoResult r = s.Write("xy", 2);
  EXPECT_EQ(r.status, IoStatus::kOk);
  EXPECT_EQ(r.bytes, 2);
  EXPECT_EQ(Bytes(s.data()), std::string("abc\0\0\0xy", 8));
  s.Seek(1);
  s.Write("B", 1);  // overwrite inside keeps the size
  EXPECT_EQ(Bytes(s.data()), std::string("aBc\0\0\0xy", 8));
  // Truncating to 2 bytes drops "c", the zeros and "xy".
  EXPECT_TRUE(s.SetSize(2));
  EXPECT_EQ(s.Position(), 2) << "SetSize leaves the position alone";
  EXPECT_EQ(Bytes(s.data()), "aB");
}

TEST(MemoryStreamTest, ReadsStopAtTheEnd) {
  MemoryStream s;
  s.Write("0123456789", 10);
  char buffer[8];
  struct Case {
    const char* name;
    int64_t position;
    int64_t length;
    int64_t want_bytes;
    const char* want_text;
  } cases[] = {
      {"inside", 2, 3, 3, "234"},
      {"across the end", 7, 8, 3, "789"},
      {"at the end", 10, 4, 0, ""},
      {"past the end", 50, 4, 0, ""},
      {"negative seek clamps to 0", -5, 2, 2, "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.Seek(c.position);
    int64_t start = s.Position();
    IoResult r = s.Read(buffer, c.length);
    EXPECT_EQ(r.status, IoStatus::kOk);
    ASSERT_EQ(r.bytes, c.want_bytes);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(r.bytes)), c.want_text);
    // The position moves by exactly the bytes read. A short read across the end leaves it at 10,
    // and a read at or past the end moves nothing.
    EXPECT_EQ(s.Position(), start + r.bytes);
  }
}

TEST(MemoryStreamTest, WriteThatWouldOverflowFails) {
  MemoryStream s;
  // Writing 3 bytes at INT64_MAX - 1 would push the end past INT64_MAX, so the write fails and the
  // stream stays empty.
  s.Seek(INT64_MAX - 1);
  EXPECT_EQ(s.Write("abc", 3).status, IoStatus::kFailed);
  EXPECT_EQ(s.Size(), 0);
}

TEST(FileStreamTest, PositionFollowsTransfers) {
  std::string folder = (std::filesystem::temp_directory_path() / "tessivo-stream-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place, so the buffer from data() must be writable. Afterwards it
  // holds the created folder's name.
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  {
    FileStream s(File::Open(folder + "/f", FileAccess::kReadWrite, FileShare::kDenyWrite,
                            FileCreate::kCreateAlways));
    EXPECT_EQ(s.Write("hello", 5).bytes, 5);
    EXPECT_EQ(s.Position(), 5);
    s.Seek(1);
    char buffer[8];
    // Reading 8 bytes at position 1 of the 5-byte file yields 4 and leaves the position at the
    // end.
    IoResult r = s.Read(buffer, 8);
    EXPECT_EQ(r.bytes, 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(s.Read(buffer, 8).bytes, 0);
    EXPECT_EQ(s.Position(), 5);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
