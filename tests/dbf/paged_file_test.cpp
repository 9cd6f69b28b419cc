/*
 * Tests TPagedFile, which maps numbered pages onto a stream: page 0 is the header, and later pages
 * are fixed-size records that follow the header offset and size, or memo blocks counted from the
 * start of the file. The in-memory tests drive it through a platform::MemoryStream. The disk tests
 * use files in a temporary folder, a second platform::File handle to probe byte-range locks, and
 * child processes to show conflicts between processes. Each test gives a file name or stream and a
 * mode before OpenFile, and most set the header and record sizes after it.
 */
#include "dbf/paged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/errors.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/raises.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture for tests that need real files; MakeFile fills them with a pattern that shows which
// offset a read came from.
class PagedFileDiskTest : public TempDirTest {
 protected:
  // Writes `size` bytes: byte i holds i mod 251.
  std::string MakeFile(const std::string& name, int size) const {
    std::string bytes(static_cast<size_t>(size), '\0');
    // For example, byte 10 holds 10 and byte 251 wraps back to 0.
    for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i % 251);
    return WriteFile(name, bytes);
  }
};

// A table file of a 65-byte header and 20-byte records: the table file sets
// its geometry in this order on open.
void SetTableGeometry(TPagedFile& f) {
  f.SetHeaderSize(65);
  f.SetRecordSize(20);
}

TEST(PagedFileTest, CountsRecordsFromTheSizeIgnoringTheEndOfFileByte) {
  platform::MemoryStream stream;
  // 65 + 60 + 1 = 126 bytes, and (126 - 65) / 20 = 3 records with 1 byte left over, so the
  // trailing byte is not counted as a record.
  stream.data().assign(65 + 3 * 20 + 1, 0);  // header, 3 records, end-of-file byte
  TPagedFile f;
  f.SetStream(&stream);
  f.SetMode(amMemoryOpen);
  f.OpenFile();
  SetTableGeometry(f);
  EXPECT_EQ(f.GetRecordCount(), 3);

  char record[20];
  std::memset(record, 'x', sizeof record);
  // Record 4 starts at 65 + 3 * 20 = 125, where the end-of-file byte stood, so the stream grows to
  // 145 bytes and no end byte follows.
  f.WriteRecord(4, record);
  EXPECT_EQ(f.GetRecordCount(), 4);
  EXPECT_EQ(stream.Size(), 65 + 4 * 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data().data()) + 125, 20),
            std::string(20, 'x'));

  // Pages from 0 up to the record count are present; a negative page or one past the count is not.
  EXPECT_TRUE(f.IsRecordPresent(0));
  EXPECT_TRUE(f.IsRecordPresent(4));
  EXPECT_FALSE(f.IsRecordPresent(5));
  EXPECT_FALSE(f.IsRecordPresent(-1));
}

TEST(PagedFileTest, PageOffsets) {
  TPagedFile table;
  table.SetHeaderOffset(4);
  table.SetRecordSize(20);
  // The header page stays at offset 0 even though the header offset is 4.
  EXPECT_EQ(table.CalcPageOffset(0), 0);  // the header is page 0 wherever it lies
  EXPECT_EQ(table.CalcPageOffset(1), 4);  // header size 0 so far
  table.SetHeaderSize(65);
  EXPECT_EQ(table.CalcPageOffset(0), 0);
  // Page 1 starts at header offset plus header size: 4 + 65 = 69.
  EXPECT_EQ(table.CalcPageOffset(1), 69);
  // Page 3 starts at 69 + 2 * 20 = 109.
  EXPECT_EQ(table.CalcPageOffset(3), 109);

  // A memo file counts blocks from the start of the file.
  TPagedFile memo;
  // Without header numbering, page n starts at n times the record size, here 3 * 512 = 1536.
  memo.SetPageOffsetByHeader(false);
  memo.SetRecordSize(512);
  EXPECT_EQ(memo.CalcPageOffset(3), 1536);
  EXPECT_EQ(memo.CalcPageOffset(0), 0);
}

TEST(PagedFileTest, MemoryBlocksWithoutHeaderNumbering) {
  TPagedFile memo;
  memo.SetMode(amMemoryCreate);
  memo.SetPageOffsetByHeader(false);
  memo.OpenFile();
  memo.SetHeaderSize(512);
  memo.SetRecordSize(512);
  EXPECT_EQ(memo.GetRecordCount(), 0);
  std::vector<char> block(512, 'm');
  // Block 3 covers bytes 1536 to 2047, so the stream grows to 2048 bytes and the count becomes
  // 2048 / 512 = 4, with block 0 counted too.
  memo.WriteRecord(3, block.data());
  EXPECT_EQ(memo.Stream()->Size(), 2048);
  EXPECT_EQ(memo.GetRecordCount(), 4);
  std::vector<char> back(512);
  EXPECT_EQ(memo.ReadRecord(3, back.data()), 512);
  EXPECT_EQ(back, block);
  // ReadRecord returns the number of bytes read, which is 0 for a block past the end.
  EXPECT_EQ(memo.ReadRecord(9, back.data()), 0);
  EXPECT_EQ(memo.GetRecordCount(), 4);  // a read past the end does not grow the file
}

TEST(PagedFileTest, MemoryStreamSurvivesClose) {
  TPagedFile f;
  f.SetMode(amMemoryOpen);  // no stream supplied: becomes a new memory table
  f.OpenFile();
  // While the file is open its mode reads as amMemoryCreate. CloseFile sets it back to
  // amMemoryOpen, so the next OpenFile reuses the kept stream and finds the header written here.
  EXPECT_EQ(f.Mode(), amMemoryCreate);
  f.SetHeaderSize(8);
  std::memcpy(f.Header(), "HEADER!!", 8);
  f.WriteHeader();
  f.CloseFile();
  EXPECT_EQ(f.Mode(), amMemoryOpen);

  f.OpenFile();
  f.ReadHeader();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.Header()), 8), "HEADER!!");
}

TEST(PagedFileTest, SetHeaderSizeRereadsAndZeroFills) {
  platform::MemoryStream stream;
  stream.data() = {1, 2, 3, 4, 5};
  TPagedFile f;
  f.SetStream(&stream);
  f.SetMode(amMemoryOpen);
  f.OpenFile();
  // The header is larger than the 5-byte stream, so the read stops at the end and the rest of the
  // buffer is zero-filled.
  f.SetHeaderSize(8);
  const uint8_t want[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f.Header(), want, 8), 0);

  f.SetHeaderOffset(3);  // beyond what is left: bytes 4, 5 then zeros
  f.ReadHeader();
  const uint8_t shifted[8] = {4, 5, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f.Header(), shifted, 8), 0);

  f.SetHeaderOffset(50);  // past the end of the file: all zeros
  f.ReadHeader();
  const uint8_t zeros[8] = {};
  EXPECT_EQ(std::memcmp(f.Header(), zeros, 8), 0);

  // A negative header size throws a platform::Exception instead of resizing the buffer.
  EXPECT_THROW(f.SetHeaderSize(-1), platform::Exception);
}

TEST(PagedFileTest, SetRecordCountTruncatesAndExtends) {
  TPagedFile f;
  f.SetMode(amMemoryCreate);
  f.OpenFile();
  SetTableGeometry(f);
  f.SetRecordCount(5);
  // Five records of 20 bytes after the 65-byte header. Lowering the count to 2 then truncates the
  // stream to 105 bytes.
  EXPECT_EQ(f.Stream()->Size(), 65 + 100);
  f.SetRecordCount(2);
  EXPECT_EQ(f.Stream()->Size(), 65 + 40);
  EXPECT_EQ(f.GetRecordCount(), 2);
}

TEST_F(PagedFileDiskTest, MissingFileRaisesTheGeneralException) {
  TPagedFile f;
  std::string path = PathOf("missing.dbf");
  f.SetFileName(path);
  f.SetMode(amSharedOpen);
  // The second OpenFile call checks only the exception type. It fails the same way because the
  // first call created nothing.
  EXPECT_THAT([&] { f.OpenFile(); },
              Raises<platform::Exception>("Open: file not found: \"" + path + "\"."));
  // A missing file is not an engine error.
  EXPECT_THAT([&] { f.OpenFile(); }, testing::Not(testing::Throws<EDbfError>()));
  // A failed open leaves the file inactive and keeps the requested mode.
  EXPECT_FALSE(f.Active());
  EXPECT_EQ(f.Mode(), amSharedOpen);
  EXPECT_FALSE(fs::exists(path));
}

// A folder or pipe where the file should be is no missing file: the message
// says what stands there, and auto-create does not try to create over it.
TEST_F(PagedFileDiskTest, SomethingElseThanAFileIsNamed) {
  fs::create_directory(PathOf("folder.dbf"));
  // A named pipe with owner read and write permission, created with the POSIX mkfifo call.
  ASSERT_EQ(mkfifo(PathOf("pipe.dbf").c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool auto_create;
    const char* kind;
  } cases[] = {
      {PathOf("folder.dbf"), false, "a folder"},
      {PathOf("folder.dbf"), true, "a folder"},
      {PathOf("pipe.dbf"), true, "a named pipe (FIFO)"},
      {"/dev/null", false, "a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TPagedFile f;
    f.SetFileName(c.path);
    f.SetMode(amSharedOpen);
    f.SetAutoCreate(c.auto_create);
    // The message names the kind of entry found at the path. With auto-create set, the open still
    // fails the same way.
    EXPECT_THAT([&] { f.OpenFile(); }, Raises<platform::Exception>("Open: \"" + c.path + "\" is " +
                                                                   c.kind + ", not a file."));
    EXPECT_THAT([&] { f.OpenFile(); },
                testing::Not(testing::Throws<EDbfError>()));  // not an engine error
    EXPECT_FALSE(f.Active());
    EXPECT_EQ(f.Mode(), amSharedOpen);
  }
}

TEST_F(PagedFileDiskTest, AutoCreateTurnsOpenModesIntoCreateModes) {
  struct Case {
    // The mode asked for, and the mode the file reports while it is open after auto-create made
    // it.
    TFileAccessMode requested, while_open;
  } cases[] = {
      {amSharedOpen, amSharedCreate},
      {amReadOnly, amSharedCreate},
      {amExclusiveOpen, amExclusiveCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    std::string path = PathOf("auto.dbf");
    fs::remove(path);
    TPagedFile f;
    f.SetFileName(path);
    f.SetMode(c.requested);
    f.SetAutoCreate(true);
    f.OpenFile();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(f.Mode(), c.while_open);
    // Locks are needed only when the open mode is a shared one.
    EXPECT_EQ(f.NeedLocks(), IsSharedMode(c.while_open));
    f.CloseFile();
    // CloseFile puts back the requested mode, so a later open asks for the same mode again.
    EXPECT_EQ(f.Mode(), c.requested);
  }
}

TEST_F(PagedFileDiskTest, CreateModesTruncateAndHeaderReachesTheDisk) {
  std::string path = MakeFile("t.dbf", 300);
  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amExclusiveCreate);
  f.OpenFile();
  // A create mode truncates the existing 300-byte file to nothing.
  EXPECT_EQ(SizeOf(path), 0);
  f.SetHeaderSize(32);
  std::memset(f.Header(), 0xAB, 32);
  f.WriteHeader();
  // Exclusive: the header waits for the next flush.
  EXPECT_EQ(SizeOf(path), 0);
  EXPECT_TRUE(f.HeaderModified());
  f.CloseFile();
  // Closing flushes the pending 32-byte header to disk.
  EXPECT_EQ(SizeOf(path), 32);

  // Shared: the header is written at once, for the other processes.
  f.SetMode(amSharedOpen);
  f.OpenFile();
  f.ReadHeader();
  EXPECT_EQ(f.Header()[31], 0xAB);
  f.Header()[0] = 0x03;
  f.WriteHeader();
  // In a shared mode WriteHeader writes at once, so no header change is left pending.
  EXPECT_FALSE(f.HeaderModified());
  // A separate stdio read confirms that the new first byte is already on disk.
  FILE* raw = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(std::fgetc(raw), 0x03);
  std::fclose(raw);
}

TEST_F(PagedFileDiskTest, WriteErrorIsStickyUntilReset) {
  std::string path = MakeFile("ro.dbf", 100);
  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amReadOnly);
  f.OpenFile();
  f.SetHeaderSize(10);
  f.SetRecordSize(10);
  char rec[10] = {};
  // With a 10-byte header and 10-byte records, record 1 starts at offset 10, and the pattern puts
  // 10 there.
  EXPECT_EQ(f.ReadRecord(1, rec), 10);
  EXPECT_EQ(rec[0], 10);
  // Writing to a read-only file throws nothing; it sets the write-error flag instead.
  f.WriteRecord(1, rec);
  EXPECT_TRUE(f.WriteError());
  EXPECT_EQ(f.ReadRecord(2, rec), 10);  // reads do not clear it
  EXPECT_TRUE(f.WriteError());
  f.ResetError();
  EXPECT_FALSE(f.WriteError());
  // The failed write left the file at its original 100 bytes.
  EXPECT_EQ(SizeOf(path), 100);
}

TEST_F(PagedFileDiskTest, CheckExclusiveAccessInSharedModes) {
  std::string path = MakeFile("x.dbf", 10);
  struct Case {
    TFileAccessMode mode;
    bool raises;
  } cases[] = {{amSharedOpen, true}, {amReadOnly, true}, {amExclusiveOpen, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TPagedFile f;
    f.SetFileName(path);
    f.SetMode(c.mode);
    f.OpenFile();
    if (c.raises) {
      EXPECT_THAT([&] { f.CheckExclusiveAccess(); },
                  Raises<EDbfError>("Exclusive access is required for this operation."));
    } else {
      EXPECT_NO_THROW(f.CheckExclusiveAccess());
    }
  }
}

TEST_F(PagedFileDiskTest, VirtualLocksTakeOneByteCountingDownFromTheBase) {
  std::string path = MakeFile("locks.dbf", 200);
  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amSharedOpen);
  f.OpenFile();
  SetTableGeometry(f);
  ASSERT_TRUE(f.LockPage(5, false));

  auto other = platform::File::Open(path, platform::FileAccess::kReadWrite,
                                    platform::FileShare::kDenyNone);
  // Page 5's lock byte lies 5 bytes below kVirtualLockBase, and page 4's lies 4 below, so only the
  // first byte conflicts.
  EXPECT_EQ(other->Lock(0xEFFFFFF9u, 1), platform::IoStatus::kLockViolation);
  EXPECT_EQ(other->Lock(0xEFFFFFFAu, 1), platform::IoStatus::kOk);  // record 4 is free
  EXPECT_EQ(other->Unlock(0xEFFFFFFAu, 1), platform::IoStatus::kOk);
  EXPECT_FALSE(f.LockPage(5, false)) << "a record lock is not taken twice";

  // The data itself stays readable: virtual locks lie far above it.
  char rec[20];
  // Reading the first record at offset 65 still succeeds, because the lock bytes lie far past the
  // data.
  EXPECT_EQ(other->ReadAt(65, rec, 20).status, platform::IoStatus::kOk);

  f.UnlockPage(5);
  EXPECT_EQ(other->Lock(0xEFFFFFF9u, 1), platform::IoStatus::kOk);
  // While the other handle holds page 5's byte, f cannot take it, which shows the lock is a real
  // system lock on that byte.
  EXPECT_FALSE(f.LockPage(5, false));
  EXPECT_EQ(other->Unlock(0xEFFFFFF9u, 1), platform::IoStatus::kOk);

  // The header is page 0, at the base itself.
  ASSERT_TRUE(f.LockPage(0, false));
  EXPECT_EQ(other->Lock(TPagedFile::kVirtualLockBase, 1), platform::IoStatus::kLockViolation);
  f.UnlockPage(0);
}

TEST_F(PagedFileDiskTest, BlockLocksCoverTheBlockItself) {
  std::string path = MakeFile("memo.dbt", 2048);
  TPagedFile memo;
  memo.SetFileName(path);
  memo.SetMode(amSharedOpen);
  // With virtual locks off, a lock covers the block's own bytes: block 2 spans 2 * 512 = 1024 to
  // 1535.
  memo.SetVirtualLocks(false);
  memo.SetPageOffsetByHeader(false);
  memo.OpenFile();
  memo.SetRecordSize(512);
  ASSERT_TRUE(memo.LockPage(2, false));

  auto other = platform::File::Open(path, platform::FileAccess::kReadWrite,
                                    platform::FileShare::kDenyNone);
  EXPECT_EQ(other->Lock(1024, 1), platform::IoStatus::kLockViolation);
  EXPECT_EQ(other->Lock(1535, 1), platform::IoStatus::kLockViolation);
  EXPECT_EQ(other->Lock(1536, 1), platform::IoStatus::kOk);
  memo.UnlockPage(2);
  // After the unlock the whole 512-byte block can be locked from the other handle.
  EXPECT_EQ(other->Lock(1024, 512), platform::IoStatus::kOk);
}

TEST_F(PagedFileDiskTest, ExclusiveFilesLockWithoutTouchingTheSystem) {
  std::string path = MakeFile("excl.dbf", 200);
  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amExclusiveOpen);
  f.OpenFile();
  SetTableGeometry(f);
  // In exclusive mode LockPage reports success without asking the system for a lock.
  EXPECT_TRUE(f.LockPage(5, false));
  EXPECT_TRUE(f.LockPage(5, false));  // nothing was taken, so nothing conflicts
  f.UnlockPage(5);

  // A reader may still come in (exclusive denies only writing) and finds the
  // byte free.
  auto reader = platform::File::Open(path, platform::FileAccess::kRead,
                                     platform::FileShare::kDenyNone);
  EXPECT_EQ(reader->Lock(0xEFFFFFF9u, 1), platform::IoStatus::kOk);
}

TEST_F(PagedFileDiskTest, TryExclusiveWithAndWithoutOtherUsers) {
  std::string path = MakeFile("share.dbf", 200);
  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amSharedOpen);
  f.OpenFile();

  {
    TPagedFile other;
    other.SetFileName(path);
    other.SetMode(amSharedOpen);
    other.OpenFile();
    // While another user holds the file, TryExclusive leaves f open in its shared mode and records
    // no earlier mode.
    f.TryExclusive();  // refused quietly
    EXPECT_TRUE(f.Active());
    EXPECT_EQ(f.Mode(), amSharedOpen);
    EXPECT_EQ(f.ModeBeforeExclusive(), amNone);
  }

  // Once the block has ended, the same call switches to exclusive and saves the shared mode.
  f.TryExclusive();
  EXPECT_TRUE(f.Active());
  EXPECT_EQ(f.Mode(), amExclusiveOpen);
  EXPECT_EQ(f.ModeBeforeExclusive(), amSharedOpen);
  EXPECT_NO_THROW(f.CheckExclusiveAccess());

  TPagedFile late;
  late.SetFileName(path);
  late.SetMode(amSharedOpen);
  // While f is exclusive, a later shared open throws platform::FileSharingError.
  EXPECT_THROW(late.OpenFile(), platform::FileSharingError);

  // EndExclusive goes back to the saved mode and clears it, which lets the late open succeed.
  f.EndExclusive();
  EXPECT_EQ(f.Mode(), amSharedOpen);
  EXPECT_EQ(f.ModeBeforeExclusive(), amNone);
  EXPECT_NO_THROW(late.OpenFile());
  EXPECT_EQ(SizeOf(path), 200);  // nothing was truncated on the way
}

TEST_F(PagedFileDiskTest, RecordLocksConflictBetweenProcesses) {
  // 65 + 10 * 20 + 1 = 266 bytes: ten records plus an end byte.
  std::string path = MakeFile("proc.dbf", 65 + 10 * 20 + 1);
  // The child locks page 7 and sends 'L'. It then waits for 'U', unlocks, and answers 'u'.
  ChildProcess child([&](ChildProcess::Channel& ch) {
    TPagedFile f;
    f.SetFileName(path);
    f.SetMode(amSharedOpen);
    f.OpenFile();
    SetTableGeometry(f);
    if (!f.LockPage(7, false)) return 1;
    ch.Send('L');
    if (ch.Receive() != 'U') return 2;
    f.UnlockPage(7);
    ch.Send('u');
    ch.Receive();  // hold the file until the parent is done
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'L');

  TPagedFile f;
  f.SetFileName(path);
  f.SetMode(amSharedOpen);
  f.OpenFile();
  SetTableGeometry(f);
  // Page 7 is held by the child, but page 8 is free.
  EXPECT_FALSE(f.LockPage(7, false));
  EXPECT_TRUE(f.LockPage(8, false));
  // An exclusive open is refused while the other process has the file.
  f.TryExclusive();
  EXPECT_EQ(f.Mode(), amSharedOpen);

  child.Send('U');
  ASSERT_EQ(child.Receive(), 'u');
  // After the child answers 'u', page 7 can be locked here.
  EXPECT_TRUE(f.LockPage(7, true));
  EXPECT_EQ(child.Wait(), 0);

  // Another process appended: a shared file re-reads its size before counting.
  EXPECT_EQ(f.GetRecordCount(), 10);
  ChildProcess appender([&](ChildProcess::Channel&) {
    TPagedFile g;
    g.SetFileName(path);
    g.SetMode(amSharedOpen);
    g.OpenFile();
    SetTableGeometry(g);
    char rec[20] = {' '};
    // Record 11 starts at 65 + 10 * 20 = 265, over the end byte, so the file becomes 285 bytes,
    // which holds 11 records.
    g.WriteRecord(11, rec);
    return g.WriteError() ? 1 : 0;
  });
  EXPECT_EQ(appender.Wait(), 0);
  EXPECT_EQ(f.GetRecordCount(), 11);
  EXPECT_TRUE(f.IsRecordPresent(11));
}

}  // namespace
