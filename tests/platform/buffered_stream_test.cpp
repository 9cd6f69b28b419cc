// The buffered FileStream: read-ahead and held-back appends on handles that
// keep other writers out. Whatever it holds back, the stream must answer
// every call as an unbuffered one would, and leave the same bytes behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/stream.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

class BufferedStreamTest : public TempDirTest {
 protected:
  std::unique_ptr<FileStream> Open(const std::string& name, bool buffered,
                                   FileShare share = FileShare::kDenyWrite) {
    return std::make_unique<FileStream>(
        File::Open(PathOf(name), FileAccess::kReadWrite, share, FileCreate::kCreateAlways),
        buffered);
  }

 public:
  static std::string Contents(const std::string& path) { return ReadFile(path); }
};

std::vector<uint8_t> Pattern(int64_t length, int seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

IoResult WriteAt(Stream& s, int64_t offset, const std::vector<uint8_t>& bytes) {
  s.Seek(offset);
  return s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string ReadAt(Stream& s, int64_t offset, int64_t length, IoResult* result = nullptr) {
  std::string out(static_cast<size_t>(length), '\0');
  s.Seek(offset);
  IoResult r = s.Read(out.data(), length);
  if (result != nullptr) *result = r;
  out.resize(static_cast<size_t>(r.bytes));
  return out;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// One operation of a script run against a memory stream (the model) and a
// buffered file stream alike.
struct Op {
  enum Kind { kWrite, kRead, kSetSize } kind;
  int64_t offset;  // kSetSize: the new size
  int64_t length;
};

// Runs `ops` on both streams, comparing every answer, then compares what
// the file holds once the buffered stream is gone.
void RunScript(const std::vector<Op>& ops, MemoryStream& model, std::unique_ptr<FileStream> file,
               const std::string& path) {
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    SCOPED_TRACE(::testing::Message() << "op " << i << " kind " << op.kind << " offset "
                                      << op.offset << " length " << op.length);
    switch (op.kind) {
      case Op::kWrite: {
        std::vector<uint8_t> bytes = Pattern(op.length, static_cast<int>(i));
        IoResult want = WriteAt(model, op.offset, bytes);
        IoResult got = WriteAt(*file, op.offset, bytes);
        ASSERT_EQ(got.bytes, want.bytes);
        ASSERT_EQ(got.status, want.status);
        break;
      }
      case Op::kRead: {
        IoResult want_result, got_result;
        std::string want = ReadAt(model, op.offset, op.length, &want_result);
        std::string got = ReadAt(*file, op.offset, op.length, &got_result);
        ASSERT_EQ(got_result.status, want_result.status);
        ASSERT_EQ(got, want);
        break;
      }
      case Op::kSetSize:
        ASSERT_EQ(file->SetSize(op.offset), model.SetSize(op.offset));
        break;
    }
    ASSERT_EQ(file->Position(), model.Position());
    ASSERT_EQ(file->Size(), model.Size());
  }
  ASSERT_TRUE(file->FlushBuffer());
  file.reset();
  EXPECT_EQ(BufferedStreamTest::Contents(path), AsText(model.data()));
}

constexpr int64_t kBuffer = FileStream::kBufferBytes;

TEST_F(BufferedStreamTest, AnswersAsAnUnbufferedStream) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
  } cases[] = {
      {"appends, then reads of held-back and stored bytes",
       {{Op::kWrite, 0, 300},
        {Op::kWrite, 300, 1000},
        {Op::kRead, 100, 500},
        {Op::kWrite, 1300, kBuffer},  // does not fit the run: the run goes first
        {Op::kRead, 200, 2000},
        {Op::kRead, kBuffer + 1200, 500}}},
      {"a held-back byte rewritten before it is stored (end-of-file byte, then the record)",
       {{Op::kWrite, 0, 100}, {Op::kWrite, 100, 1}, {Op::kWrite, 100, 50}, {Op::kWrite, 150, 1}}},
      {"a write below the held-back run, as a header write",
       {{Op::kWrite, 0, 64},
        {Op::kWrite, 64, 4000},
        {Op::kWrite, 0, 32},
        {Op::kRead, 0, 5000},
        {Op::kWrite, 4064, 10}}},
      {"a gap before the run and one inside the file",
       {{Op::kWrite, 5000, 10},
        {Op::kWrite, 9000, 10},
        {Op::kWrite, 20, 10},
        {Op::kRead, 0, 20000}}},
      {"reads ahead, then writes into the copy read ahead",
       {{Op::kWrite, 0, 3 * kBuffer},
        {Op::kSetSize, 3 * kBuffer, 0},  // stores everything
        {Op::kRead, 0, 100},
        {Op::kRead, 100, 100},
        {Op::kWrite, 150, 20},
        {Op::kRead, 100, 100},
        {Op::kWrite, 3 * kBuffer, 10},
        {Op::kRead, 200, 1000},
        {Op::kRead, 3 * kBuffer - 5, 20}}},
      {"size changes with bytes held back",
       {{Op::kWrite, 0, 1000},
        {Op::kSetSize, 500, 0},
        {Op::kRead, 400, 200},
        {Op::kWrite, 500, 10},
        {Op::kSetSize, 2000, 0},
        {Op::kRead, 0, 3000},
        {Op::kWrite, 2000, 5}}},
      {"writes larger than the buffer",
       {{Op::kWrite, 0, 10}, {Op::kWrite, 10, kBuffer + 1}, {Op::kWrite, 5, 2 * kBuffer}}},
      {"reads past the end",
       {{Op::kWrite, 0, 10}, {Op::kRead, 5, 100}, {Op::kRead, 10, 5}, {Op::kRead, 500, 5}}},
      {"a read that runs from stored bytes into held-back ones",
       {{Op::kWrite, 0, 10}, {Op::kSetSize, 10, 0}, {Op::kWrite, 10, 10}, {Op::kRead, 5, 100}}},
      {"reads at random places while the file is rewritten, grows and shrinks",
       {{Op::kWrite, 0, 3 * kBuffer},
        {Op::kSetSize, 3 * kBuffer, 0},
        {Op::kRead, 5000, 100},
        {Op::kRead, 100, 50},
        {Op::kWrite, 200, 20},
        {Op::kRead, 50000, 10},
        {Op::kRead, 190, 40},
        {Op::kWrite, 3 * kBuffer, FileStream::kMinViewBytes * 2},
        {Op::kSetSize, 3 * kBuffer + FileStream::kMinViewBytes * 2, 0},
        {Op::kRead, 2 * kBuffer + FileStream::kMinViewBytes * 2, 300},
        {Op::kRead, 7, 30},
        {Op::kSetSize, 1000, 0},
        {Op::kRead, 2000, 10},
        {Op::kRead, 500, 600},
        {Op::kRead, 20, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream model;
    RunScript(c.ops, model, Open("script.dat", true), PathOf("script.dat"));
  }
}

// Many mixed operations, mostly appends and forward reads as a table's are.
TEST_F(BufferedStreamTest, AnswersAsAnUnbufferedStreamUnderMixedUse) {
  std::mt19937 random(20240611);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(random);
  };
  std::vector<Op> ops;
  int64_t size = 0, read_end = 0;
  for (int i = 0; i < 3000; ++i) {
    const int64_t roll = pick(0, 99);
    if (roll < 45) {
      const int64_t length = pick(0, 20) == 0 ? pick(kBuffer / 2, 2 * kBuffer) : pick(1, 3000);
      const int64_t offset = pick(0, 3) == 0 ? pick(0, size + 2000) : size;
      ops.push_back({Op::kWrite, offset, length});
      size = std::max(size, offset + length);
    } else if (roll < 98) {
      const int64_t offset = pick(0, 2) == 0 ? pick(0, size + 100) : read_end + pick(0, 600);
      const int64_t length = pick(1, 5000);
      ops.push_back({Op::kRead, offset, length});
      read_end = offset + length;
    } else {
      size = pick(0, size + 1000);
      ops.push_back({Op::kSetSize, size, 0});
    }
  }
  MemoryStream model;
  RunScript(ops, model, Open("mixed.dat", true), PathOf("mixed.dat"));
}

// Another program that ignores the sharing modes cuts the file short: the
// bytes read at random places that are gone read as the end of the file,
// and the process goes on.
TEST_F(BufferedStreamTest, AFileCutShortUnderItsViewReadsAsEnded) {
  auto stream = Open("cut.dat", true);
  WriteAt(*stream, 0, Pattern(3 * kBuffer, 3));
  ASSERT_TRUE(stream->FlushBuffer());
  EXPECT_EQ(ReadAt(*stream, 2 * kBuffer, 10), AsText(Pattern(3 * kBuffer, 3)).substr(2 * kBuffer, 10));
  ASSERT_EQ(::truncate(PathOf("cut.dat").c_str(), 100), 0);
  IoResult result;
  EXPECT_EQ(ReadAt(*stream, kBuffer + 7, 10, &result), "");
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(ReadAt(*stream, 50, 10), AsText(Pattern(3 * kBuffer, 3)).substr(50, 10));
}

TEST_F(BufferedStreamTest, OthersSeeHeldBackBytesOnceTheyAreWritten) {
  auto stream = Open("held.dat", true);
  ASSERT_TRUE(stream->Buffered());
  WriteAt(*stream, 0, Pattern(1000, 1));
  EXPECT_EQ(SizeOf(PathOf("held.dat")), 0);
  EXPECT_EQ(stream->Size(), 1000);
  ASSERT_TRUE(stream->FlushBuffer());
  EXPECT_EQ(ReadFile(PathOf("held.dat")), AsText(Pattern(1000, 1)));

  WriteAt(*stream, 1000, Pattern(10, 2));
  stream.reset();  // the destructor writes what is left
  EXPECT_EQ(SizeOf(PathOf("held.dat")), 1010);
}

// What an owner hears of the bytes that reach the file: before them (when
// the file holds none of them yet), and after them with the file's size.
// The stamp it writes afterwards reaches the file at once and leaves the
// position of the write that brought the bytes out alone. Refused, the
// held-back bytes are lost, and the flush that tried says so.
class RecordingListener : public FileStream::WriteListener {
 public:
  RecordingListener(FileStream& stream, std::string path) : stream_(stream), path_(std::move(path)) {}
  bool BeforeFileWrite() override {
    calls.push_back("before, file " + std::to_string(std::filesystem::file_size(path_)));
    return go;
  }
  void AfterFileWrite(bool written, int64_t file_size) override {
    calls.push_back(std::string(written ? "after, " : "failed, ") + std::to_string(file_size));
    if (!written) return;
    const uint8_t stamp[4] = {'S', 'T', 'M', 'P'};
    stream_.Seek(0);
    stream_.Write(stamp, 4);
  }
  std::vector<std::string> calls;
  bool go = true;

 private:
  FileStream& stream_;
  std::string path_;
};

TEST_F(BufferedStreamTest, AListenerHearsOfWriteOutsAndWritesAfterThem) {
  auto stream = Open("told.dat", true);
  RecordingListener listener(*stream, PathOf("told.dat"));
  stream->SetWriteListener(&listener);
  constexpr int64_t kRecord = 1000;
  constexpr int64_t kPerRun = kBuffer / kRecord;
  WriteAt(*stream, 0, Pattern(8, 0));
  for (int64_t i = 0; i < kPerRun; ++i) WriteAt(*stream, 8 + i * kRecord, Pattern(kRecord, 1));
  EXPECT_TRUE(listener.calls.empty());  // all held back
  // The next record does not fit the run: the run goes out first.
  WriteAt(*stream, 8 + kPerRun * kRecord, Pattern(kRecord, 2));
  EXPECT_EQ(stream->Position(), 8 + (kPerRun + 1) * kRecord);
  const std::vector<std::string> first_run = {
      "before, file 0", "after, " + std::to_string(8 + kPerRun * kRecord)};
  EXPECT_EQ(listener.calls, first_run);
  EXPECT_EQ(ReadFile(PathOf("told.dat")).substr(0, 4), "STMP");
  EXPECT_EQ(ReadAt(*stream, 8 + kPerRun * kRecord, kRecord), AsText(Pattern(kRecord, 2)));

  // Refused: the held-back record is lost, the next write fails.
  listener.calls.clear();
  listener.go = false;
  ASSERT_FALSE(stream->FlushBuffer());
  const std::vector<std::string> refused = {
      "before, file " + std::to_string(8 + kPerRun * kRecord),
      "failed, " + std::to_string(8 + kPerRun * kRecord)};
  EXPECT_EQ(listener.calls, refused);
  EXPECT_EQ(stream->Size(), 8 + kPerRun * kRecord);
  stream->SetWriteListener(nullptr);
}

TEST_F(BufferedStreamTest, HandlesThatLetOthersWriteAreNotBuffered) {
  auto stream = Open("shared.dat", true, FileShare::kDenyNone);
  EXPECT_FALSE(stream->Buffered());
  WriteAt(*stream, 0, Pattern(100, 1));
  EXPECT_EQ(SizeOf(PathOf("shared.dat")), 100);
}

TEST_F(BufferedStreamTest, ReservedRoomIsGivenBackOnClosing) {
  auto stream = Open("room.dat", true);
  WriteAt(*stream, 0, Pattern(5000, 1));
  stream.reset();
  struct stat st;
  ASSERT_EQ(stat(PathOf("room.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  // Room for the file's blocks and the file system's own bookkeeping, far
  // below the megabyte reserved at a time.
  EXPECT_LT(static_cast<int64_t>(st.st_blocks) * 512, 64 * 1024);
}

// The file-size limit stops a buffered append where it stops an unbuffered
// one, at once and with the same count of bytes stored.
TEST_F(BufferedStreamTest, FileSizeLimitFailsTheWriteThatCrossesIt) {
  constexpr int64_t kLimit = 300000;
  constexpr int64_t kChunk = 7000;
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    const std::string name = buffered ? "limit_b.dat" : "limit_u.dat";
    auto stream = Open(name, buffered);
    ChildProcess child([&](ChildProcess::Channel&) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {kLimit, kLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      const std::vector<uint8_t> chunk = Pattern(kChunk, 3);
      int64_t offset = 0;
      for (;;) {
        IoResult r = WriteAt(*stream, offset, chunk);
        if (r.bytes != kChunk) {
          // The crossing write stores what fits; the next one stores nothing.
          if (r.bytes != kLimit - offset) return 2;
          if (WriteAt(*stream, kLimit, chunk).status != IoStatus::kFailed) return 3;
          return stream->FlushBuffer() && stream->Size() == kLimit ? 0 : 4;
        }
        offset += kChunk;
        if (offset > kLimit) return 1;
      }
    });
    EXPECT_EQ(child.Wait(), 0);
    stream.reset();
    EXPECT_EQ(SizeOf(PathOf(name)), kLimit);
  }
}

// Bytes held back with room reserved can still fail to reach the file (a
// device error; here the file-size limit lowered after the room was
// reserved). The failure is reported once: by the write that made the
// stream write them out, by the next write when a read or size change did,
// or by FlushBuffer.
TEST_F(BufferedStreamTest, FailureToWriteHeldBackBytesIsReportedOnce) {
  struct Case {
    const char* name;
    char trigger;  // 'w' a write elsewhere, 'r' a read of held bytes, 'f' FlushBuffer
  } cases[] = {
      {"by the write", 'w'}, {"by a read, then the next write", 'r'}, {"by FlushBuffer", 'f'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = Open("late.dat", true);
    ChildProcess child([&](ChildProcess::Channel&) {
      std::signal(SIGXFSZ, SIG_IGN);
      WriteAt(*stream, 0, Pattern(100, 1));
      if (!stream->FlushBuffer()) return 1;
      WriteAt(*stream, 100, Pattern(10000, 2));  // held back
      struct rlimit limit = {5000, 5000};
      setrlimit(RLIMIT_FSIZE, &limit);
      switch (c.trigger) {
        case 'w':
          if (WriteAt(*stream, 0, Pattern(10, 3)).status != IoStatus::kFailed) return 2;
          break;
        case 'r':
          ReadAt(*stream, 50, 100);
          if (WriteAt(*stream, 0, Pattern(10, 3)).status != IoStatus::kFailed) return 3;
          break;
        case 'f':
          if (stream->FlushBuffer()) return 4;
          break;
      }
      // Reported once; the stream goes on from what the file holds.
      if (!stream->FlushBuffer()) return 5;
      if (stream->Size() != 5000) return 6;
      if (WriteAt(*stream, 0, Pattern(10, 4)).bytes != 10) return 7;
      return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
  }
}

}  // namespace
}  // namespace platform
