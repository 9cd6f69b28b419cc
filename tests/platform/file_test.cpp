/*
 * Tests the platform File wrapper's share modes and byte-range locks on a POSIX system. Each
 * FileTest runs in a fresh temporary folder holding the 36-byte table.dbf, which OpenAs opens with
 * one of the Mode pairs of access and sharing. Sharing conflicts show up as FileSharingError from
 * File::Open, and lock conflicts as IoStatus::kLockViolation from Lock, ReadAt and WriteAt.
 * LockTest holds two shared handles in one process, and TwoProcessTest adds Peer, a forked child
 * that opens the same file and takes locks on line commands, so the same rules are checked across
 * processes.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace platform {
namespace {

// Record locks of the table engine: one byte per record counting down from
// here, far beyond the end of any table.
constexpr uint64_t kRecordLockBase = 0xEFFFFFFE;

// name is used only in SCOPED_TRACE; access and share go straight to File::Open.
struct Mode {
  const char* name;
  FileAccess access;
  FileShare share;
};

// The engine's three disk modes, plus the modes of programs that keep others
// out (a file copy that shares with nobody, a writer that shares with nobody)
// or only keep writers out.
constexpr Mode kExclusive{"read-write deny-write", FileAccess::kReadWrite, FileShare::kDenyWrite};
constexpr Mode kShared{"read-write deny-none", FileAccess::kReadWrite, FileShare::kDenyNone};
constexpr Mode kReadOnly{"read deny-none", FileAccess::kRead, FileShare::kDenyNone};
constexpr Mode kCopy{"read deny-all", FileAccess::kRead, FileShare::kDenyAll};
constexpr Mode kSole{"read-write deny-all", FileAccess::kReadWrite, FileShare::kDenyAll};
constexpr Mode kReadDenyWrite{"read deny-write", FileAccess::kRead, FileShare::kDenyWrite};

// The same strings serve as the readable form in EXPECT_STREQ and as Peer's reply to lock and
// unlock, so the parent's expected replies "ok", "violation" and "failed" depend on them.
const char* StatusName(IoStatus s) {
  switch (s) {
    case IoStatus::kOk:
      return "ok";
    case IoStatus::kLockViolation:
      return "violation";
    case IoStatus::kFailed:
      return "failed";
  }
  return "?";
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why it gets pattern.data(); a
    // null result means no folder was made and stops the test.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessivo-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/table.dbf";
    // 10 digits plus 26 letters make the 36 bytes that the size and offset checks below rely on.
    WriteText(path_, "0123456789abcdefghijklmnopqrstuvwxyz");
  }
  // remove_all also removes the pipe, links and extra files that single tests create in the
  // folder.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The default kOpenExisting opens the file written in SetUp without creating or truncating it.
  std::unique_ptr<File> OpenAs(const Mode& m, FileCreate create = FileCreate::kOpenExisting) {
    return File::Open(path_, m.access, m.share, create);
  }

  std::string folder_;
  std::string path_;  // a 36-byte file
};

// For each row the first mode is held while the second is tried. When the second is refused,
// closing the first must let it in, which proves the refusal came from the first handle alone. In
// the allowed branch the second handle is a temporary that closes at once.
TEST_F(FileTest, SharingMatrixWithinOneProcess) {
  struct Case {
    Mode first;
    Mode second;
    bool allowed;
  } cases[] = {
      {kExclusive, kExclusive, false},  // the second wants to write
      {kExclusive, kShared, false},
      {kExclusive, kReadOnly, true},
      {kShared, kExclusive, false},  // the second would deny the first's writing
      {kShared, kShared, true},
      {kShared, kReadOnly, true},
      {kReadOnly, kExclusive, true},
      {kReadOnly, kShared, true},
      {kReadOnly, kReadOnly, true},
      {kReadDenyWrite, kReadOnly, true},
      {kReadDenyWrite, kReadDenyWrite, true},
      {kReadDenyWrite, kShared, false},
      {kShared, kReadDenyWrite, false},
      {kCopy, kReadOnly, false},  // a copy that shares with nobody keeps all out
      {kCopy, kShared, false},
      {kExclusive, kCopy, false},  // and cannot start while anyone has the file
      {kShared, kCopy, false},
      {kReadOnly, kCopy, false},
      {kSole, kReadOnly, false},
      {kReadOnly, kSole, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first.name) + " then " + c.second.name);
    // first is released at the end of each iteration, so no row's handle is still open when the
    // next row starts.
    auto first = OpenAs(c.first);
    if (c.allowed) {
      EXPECT_NO_THROW(OpenAs(c.second));
    } else {
      EXPECT_THROW(OpenAs(c.second), FileSharingError);
      first.reset();
      EXPECT_NO_THROW(OpenAs(c.second)) << "closing the blocking handle lets it in";
    }
  }
}

TEST_F(FileTest, SharingCountsEveryOpenHandle) {
  // Two readers in; the exclusive open must respect both, and only the last
  // close lets a sole writer in.
  auto a = OpenAs(kReadOnly);
  auto b = OpenAs(kShared);
  EXPECT_THROW(OpenAs(kExclusive), FileSharingError);
  b.reset();
  auto exclusive = OpenAs(kExclusive);
  // kSole denies all sharing, so it needs no other handle open: it is refused while the exclusive
  // handle and a are open, and still refused with only a left.
  EXPECT_THROW(OpenAs(kSole), FileSharingError);
  exclusive.reset();
  EXPECT_THROW(OpenAs(kSole), FileSharingError);
  a.reset();
  EXPECT_NO_THROW(OpenAs(kSole));
}

// A kCreateAlways that is refused for sharing must leave the file as it was; both the text on disk
// and the size seen by the holder are checked.
TEST_F(FileTest, RefusedCreateDoesNotTruncate) {
  const std::string before = ReadText(path_);
  {
    auto holder = OpenAs(kShared);
    EXPECT_THROW(OpenAs(kExclusive, FileCreate::kCreateAlways), FileSharingError);
    EXPECT_EQ(ReadText(path_), before);
    EXPECT_EQ(holder->Size(), static_cast<int64_t>(before.size()));
  }
  // Once the holder is closed, the same create goes through and truncates the file to 0 bytes.
  auto created = OpenAs(kExclusive, FileCreate::kCreateAlways);
  EXPECT_EQ(created->Size(), 0);
}

TEST_F(FileTest, CreateAlwaysMakesMissingFile) {
  std::string path = folder_ + "/new.dbf";
  auto f =
      File::Open(path, FileAccess::kReadWrite, FileShare::kDenyNone, FileCreate::kCreateAlways);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(f->Size(), 0);
}

// FileOpenError's message must contain the path in double quotes and the reason. Reason() returns
// the reason alone, and it must appear inside the full message. A FileSharingError is caught
// separately, so it fails the row instead of being checked as an open error.
TEST_F(FileTest, OpenFailuresNameTheFile) {
  struct Case {
    const char* name;
    std::string path;
    FileAccess access;
    FileCreate create;
    const char* reason;  // part of the message
  } cases[] = {
      {"missing file", folder_ + "/missing.dbf", FileAccess::kReadWrite, FileCreate::kOpenExisting,
       "does not exist"},
      {"missing file, read", folder_ + "/missing.dbf", FileAccess::kRead, FileCreate::kOpenExisting,
       "does not exist"},
      {"folder", folder_, FileAccess::kReadWrite, FileCreate::kOpenExisting, "folder"},
      {"folder, read", folder_, FileAccess::kRead, FileCreate::kOpenExisting, "folder"},
      {"create in missing folder", folder_ + "/none/new.dbf", FileAccess::kReadWrite,
       FileCreate::kCreateAlways, "folder does not exist"},
      {"pipe", folder_ + "/pipe.dbf", FileAccess::kReadWrite, FileCreate::kOpenExisting,
       "it is a named pipe (FIFO)"},
      {"link, not followed", folder_ + "/link.dbf", FileAccess::kReadWrite,
       FileCreate::kCreateNoFollow, "it is a symbolic link"},
      {"dangling link, not followed", folder_ + "/dangling.dbf", FileAccess::kReadWrite,
       FileCreate::kCreateNoFollow, "it is a symbolic link"},
  };
  // The pipe, the target with its link, and the dangling link are made before the loop because
  // several rows open them.
  ASSERT_EQ(mkfifo((folder_ + "/pipe.dbf").c_str(), 0600), 0);
  std::ofstream(folder_ + "/target.dbf") << "keep";
  std::filesystem::create_symlink(folder_ + "/target.dbf", folder_ + "/link.dbf");
  std::filesystem::create_symlink(folder_ + "/nowhere.dbf", folder_ + "/dangling.dbf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      File::Open(c.path, c.access, FileShare::kDenyNone, c.create);
      ADD_FAILURE() << "no exception";
    } catch (const FileSharingError& e) {
      ADD_FAILURE() << "a sharing error: " << e.what();
    } catch (const FileOpenError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      // The reason alone, for callers that word the message themselves.
      EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << e.Reason();
      EXPECT_NE(message.find(e.Reason()), std::string::npos) << message;
    }
  }
  // Neither link's target was created or touched.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/nowhere.dbf"));
  // The target must still read "keep", so the refused kCreateNoFollow did not truncate the link's
  // target.
  std::ifstream in(folder_ + "/target.dbf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// ReadAt returns the bytes actually read with kOk. Reading past the end gives a short count: 30
// plus 10 stops at 36, giving 6 bytes. Reading at or beyond the end gives 0 bytes and still kOk,
// not kFailed.
TEST_F(FileTest, ReadsAndWritesArePositional) {
  auto f = OpenAs(kShared);
  char buffer[16] = {};
  struct Case {
    const char* name;
    int64_t offset;
    int64_t length;
    int64_t want_bytes;
    const char* want_text;
  } cases[] = {
      {"inside", 10, 6, 6, "abcdef"},
      {"runs past the end", 30, 10, 6, "uvwxyz"},
      {"at the end", 36, 4, 0, ""},
      {"beyond the end", 1000, 4, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IoResult r = f->ReadAt(c.offset, buffer, c.length);
    EXPECT_EQ(r.status, IoStatus::kOk);
    ASSERT_EQ(r.bytes, c.want_bytes);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(r.bytes)), c.want_text);
  }

  // A write beyond the end extends the file with zero bytes.
  IoResult w = f->WriteAt(40, "XY", 2);
  EXPECT_EQ(w.status, IoStatus::kOk);
  EXPECT_EQ(w.bytes, 2);
  // The write at 40 leaves a gap at 36..39, which is filled with 4 zero bytes, so the size is 36
  // plus 4 plus 2, that is 42.
  EXPECT_EQ(f->Size(), 42);
  EXPECT_EQ(ReadText(path_),
            std::string("0123456789abcdefghijklmnopqrstuvwxyz") + std::string(4, '\0') + "XY");
  // SetSize truncates the file on disk, which ReadText sees from outside the handle.
  ASSERT_TRUE(f->SetSize(5));
  EXPECT_EQ(ReadText(path_), "01234");
  EXPECT_TRUE(f->Flush());
}

// A read handle gets kFailed from WriteAt and false from SetSize, and the file keeps its 36 bytes.
TEST_F(FileTest, ReadHandleCannotWrite) {
  auto f = OpenAs(kReadOnly);
  EXPECT_EQ(f->WriteAt(0, "x", 1).status, IoStatus::kFailed);
  EXPECT_FALSE(f->SetSize(0));
  EXPECT_EQ(ReadText(path_).size(), 36u);
}

// Two handles sharing one file, as two programs in the shared modes would.
class LockTest : public FileTest {
 protected:
  // Both handles are opened in kShared, so any conflict in these tests comes from locks and not
  // from sharing.
  void SetUp() override {
    FileTest::SetUp();
    handles_[0] = OpenAs(kShared);
    handles_[1] = OpenAs(kShared);
  }
  // Index 0 and 1 are the two lock owners that Step.handle picks between.
  std::unique_ptr<File> handles_[2];
};

// Steps run in order and each relies on the locks left by the ones before. Locks do not nest: the
// same handle is refused an overlap with its own range, while an adjacent range is allowed. Unlock
// must name exactly one range that this handle locked; a merged span, part of a range, or another
// handle's range gives kFailed. A zero length fails. Offsets go past 32 bits: 0xFFFFFFF0 plus 0x20
// reaches 0x10000000F and so covers 0xFFFFFFFF, which handle 0 holds.
TEST_F(LockTest, LockRulesBetweenAndWithinHandles) {
  enum Op { kLock, kUnlock };
  struct Step {
    const char* name;
    int handle;
    Op op;
    uint64_t offset;
    uint64_t length;
    IoStatus want;
  } steps[] = {
      {"first lock", 0, kLock, 10, 5, IoStatus::kOk},
      {"other handle overlaps", 1, kLock, 14, 3, IoStatus::kLockViolation},
      {"same handle overlaps its own range", 0, kLock, 12, 1, IoStatus::kLockViolation},
      {"same handle, same range again", 0, kLock, 10, 5, IoStatus::kLockViolation},
      {"adjacent range of the same handle", 0, kLock, 15, 1, IoStatus::kOk},
      {"other handle next to both", 1, kLock, 16, 4, IoStatus::kOk},
      {"unlock of the merged span", 0, kUnlock, 10, 6, IoStatus::kFailed},
      {"unlock of part of a range", 0, kUnlock, 10, 4, IoStatus::kFailed},
      {"unlock of another handle's range", 1, kUnlock, 10, 5, IoStatus::kFailed},
      {"exact unlock", 0, kUnlock, 10, 5, IoStatus::kOk},
      {"second unlock of the same range", 0, kUnlock, 10, 5, IoStatus::kFailed},
      {"freed range can be taken", 1, kLock, 10, 5, IoStatus::kOk},
      {"adjacent range stays locked", 1, kLock, 15, 1, IoStatus::kLockViolation},
      {"its owner unlocks it", 0, kUnlock, 15, 1, IoStatus::kOk},
      {"and now it is free", 1, kLock, 15, 1, IoStatus::kOk},
      {"zero length", 0, kLock, 30, 0, IoStatus::kFailed},
      {"header record lock", 0, kLock, kRecordLockBase, 1, IoStatus::kOk},
      {"header record lock, other handle", 1, kLock, kRecordLockBase, 1, IoStatus::kLockViolation},
      {"record 1 lock, other handle", 1, kLock, kRecordLockBase - 1, 1, IoStatus::kOk},
      {"record 1 lock, first handle", 0, kLock, kRecordLockBase - 1, 1, IoStatus::kLockViolation},
      {"top of 32-bit offsets", 0, kLock, 0xFFFFFFFF, 1, IoStatus::kOk},
      {"top of 32-bit offsets, other handle", 1, kLock, 0xFFFFFFFF, 1, IoStatus::kLockViolation},
      {"range crossing 4 GiB", 1, kLock, 0xFFFFFFF0, 0x20, IoStatus::kLockViolation},
      {"range past 4 GiB", 1, kLock, 0x100000000, 0x10, IoStatus::kOk},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    File& f = *handles_[s.handle];
    // StatusName on both sides makes a mismatch print as words rather than enum values.
    IoStatus got = s.op == kLock ? f.Lock(s.offset, s.length) : f.Unlock(s.offset, s.length);
    EXPECT_STREQ(StatusName(got), StatusName(s.want));
  }
  // Destroying a handle drops its locks.
  handles_[0].reset();
  // Both of handle 0's high locks, including 0xFFFFFFFF, are now free for handle 1.
  EXPECT_EQ(handles_[1]->Lock(kRecordLockBase, 1), IoStatus::kOk);
  EXPECT_EQ(handles_[1]->Lock(0xFFFFFFFF, 1), IoStatus::kOk);
}

// Handle 0 locks bytes 10..19. Any read by another handle that touches them is refused with 0
// bytes read: 19 plus 5 touches only byte 19 and is still refused, while 0..9 and 20..35 pass. A
// read-only handle is blocked too, and the owner is not.
TEST_F(LockTest, LockedRangeBlocksOtherHandlesIo) {
  ASSERT_EQ(handles_[0]->Lock(10, 10), IoStatus::kOk);
  auto reader = OpenAs(kReadOnly);
  char buffer[40];
  struct Case {
    const char* name;
    File* file;
    int64_t offset;
    int64_t length;
    IoStatus want;
  } reads[] = {
      {"other handle over the range", handles_[1].get(), 0, 36, IoStatus::kLockViolation},
      {"other handle touching its last byte", handles_[1].get(), 19, 5, IoStatus::kLockViolation},
      {"other handle before the range", handles_[1].get(), 0, 10, IoStatus::kOk},
      {"other handle after the range", handles_[1].get(), 20, 16, IoStatus::kOk},
      {"read-only handle over the range", reader.get(), 5, 10, IoStatus::kLockViolation},
      {"the owner itself", handles_[0].get(), 0, 36, IoStatus::kOk},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    IoResult r = c.file->ReadAt(c.offset, buffer, c.length);
    EXPECT_STREQ(StatusName(r.status), StatusName(c.want));
    // A refused read reports 0 bytes, and an allowed one reads its full length because every range
    // lies inside the 36 bytes.
    EXPECT_EQ(r.bytes, c.want == IoStatus::kOk ? c.length : 0);
  }
  // A write by the other handle into the locked range is refused and stores nothing, while the
  // owner's own write at the same offset succeeds.
  IoResult w = handles_[1]->WriteAt(12, "zz", 2);
  EXPECT_EQ(w.status, IoStatus::kLockViolation);
  EXPECT_EQ(w.bytes, 0);
  EXPECT_EQ(ReadText(path_).substr(12, 2), "cd") << "a refused write stores nothing";
  EXPECT_EQ(handles_[0]->WriteAt(12, "zz", 2).status, IoStatus::kOk);

  // An owner that keeps every lock outside the data (the table files' record
  // locks) switches the check off for its handle only.
  handles_[1]->SetLocksOutsideData(true);
  EXPECT_EQ(handles_[1]->ReadAt(0, buffer, 36).status, IoStatus::kOk);
  // The switch is per handle: reader never set it and is still blocked.
  EXPECT_EQ(reader->ReadAt(5, buffer, 10).status, IoStatus::kLockViolation);
  handles_[1]->SetLocksOutsideData(false);
  EXPECT_EQ(handles_[1]->ReadAt(0, buffer, 36).status, IoStatus::kLockViolation);

  ASSERT_EQ(handles_[0]->Unlock(10, 10), IoStatus::kOk);
  IoResult r = handles_[1]->ReadAt(0, buffer, 36);
  EXPECT_EQ(r.status, IoStatus::kOk);
  // After the unlock the read sees the owner's earlier write "zz" at 12 and 13; the write at 849
  // then restores "cd".
  EXPECT_EQ(std::string(buffer, 14), "0123456789abzz");
  EXPECT_EQ(handles_[1]->WriteAt(12, "cd", 2).status, IoStatus::kOk);
}

// A read-only handle's lock still blocks a read-write handle, so record locking does not depend on
// write access.
TEST_F(LockTest, ReadHandleCanLock) {
  // The engine's read-only mode still takes record locks.
  auto reader = OpenAs(kReadOnly);
  EXPECT_EQ(reader->Lock(kRecordLockBase - 3, 1), IoStatus::kOk);
  EXPECT_EQ(handles_[0]->Lock(kRecordLockBase - 3, 1), IoStatus::kLockViolation);
}

// FileExists is false for a folder and FolderExists is false for a file. RemoveFile refuses a
// missing path, a folder, and a file that has an open handle, and deletes the file once that
// handle is closed.
TEST_F(FileTest, ExistsAndRemove) {
  struct Case {
    const char* name;
    std::string path;
    bool file;
    bool folder;
  } cases[] = {
      {"file", path_, true, false},
      {"folder", folder_, false, true},
      {"missing", folder_ + "/missing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(FolderExists(c.path), c.folder);
  }
  EXPECT_FALSE(RemoveFile(folder_ + "/missing"));
  EXPECT_FALSE(RemoveFile(folder_));
  {
    auto open = OpenAs(kReadOnly);
    EXPECT_FALSE(RemoveFile(path_)) << "an open file cannot be deleted";
    EXPECT_TRUE(FileExists(path_));
  }
  EXPECT_TRUE(RemoveFile(path_));
  EXPECT_FALSE(FileExists(path_));
}

// A second process that opens the file and takes locks on command. It is
// forked before the test opens anything, so it inherits no handle of ours.
// Commands and replies are lines over a socket pair:
//   open <r|rw> <none|write|all> <path>  ->  ok | sharing | error
//   close                                ->  ok
//   lock|unlock <offset> <length>        ->  ok | violation | failed
//   exit                                 ->  (the process ends)
class Peer {
 public:
  // SOCK_CLOEXEC keeps the socket out of any program the child might exec. If socketpair or fork
  // fails, pid_ or fd_ stays negative and started() reports false. The child closes the parent's
  // end, serves until told to exit, and leaves with _exit, which skips atexit handlers and static
  // destructors so that it does not run the parent's test teardown.
  Peer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_ = fork();
    if (pid_ < 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid_ == 0) {
      close(fds[0]);
      Serve(fds[1]);
      _exit(0);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  // "exit" gets no reply, so Ask returns once the child closes its end; after Kill, pid_ is -1 and
  // this step is skipped.
  ~Peer() {
    if (pid_ > 0) {
      Ask("exit");
      Reap();
    }
    if (fd_ >= 0) close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // true only in the parent, after both the fork and the socket succeeded.
  bool started() const { return pid_ > 0 && fd_ >= 0; }

  // MSG_NOSIGNAL turns a send to a child that has ended into an error return instead of SIGPIPE,
  // and a short send gives "send failed". Otherwise Ask blocks until the child's one-line reply
  // arrives.
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      return "send failed";
    }
    return ReadLine(fd_);
  }

  // Ends the process abruptly, as a crash would; the kernel drops its handles.
  void Kill() {
    // Kill reaps the child at once, so the test can rely on its handles being gone before the next
    // check.
    kill(pid_, SIGKILL);
    Reap();
  }

 private:
  // waitpid is retried on EINTR, and pid_ is set to -1 so the destructor neither asks nor waits a
  // second time.
  void Reap() {
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // Reading one byte at a time never consumes past the newline. A closed or failed socket returns
  // "eof" if nothing was read, or the partial line otherwise, and Serve treats "eof" as the
  // command to stop.
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    for (;;) {
      ssize_t n = recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return line.empty() ? "eof" : line;
      if (c == '\n') return line;
      line += c;
    }
  }

  static void Reply(int fd, const std::string& text) {
    std::string line = text + "\n";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  }

  // The child holds at most one File. A new open assigns over the old one, so the old handle is
  // released only after the new open succeeds or throws. lock and unlock with no file open, or any
  // unknown word, get "bad command".
  static void Serve(int fd) {
    std::unique_ptr<File> file;
    for (;;) {
      std::istringstream in(ReadLine(fd));
      std::string op;
      in >> op;
      if (op == "open") {
        std::string access, share, path;
        in >> access >> share >> path;
        try {
          file = File::Open(path, access == "rw" ? FileAccess::kReadWrite : FileAccess::kRead,
                            share == "all"     ? FileShare::kDenyAll
                            : share == "write" ? FileShare::kDenyWrite
                                               : FileShare::kDenyNone);
          Reply(fd, "ok");
        } catch (const FileSharingError&) {
          Reply(fd, "sharing");
        } catch (const std::exception&) {
          Reply(fd, "error");
        }
      } else if (op == "close") {
        file.reset();
        Reply(fd, "ok");
      } else if ((op == "lock" || op == "unlock") && file) {
        uint64_t offset = 0, length = 0;
        in >> offset >> length;
        Reply(fd,
              StatusName(op == "lock" ? file->Lock(offset, length) : file->Unlock(offset, length)));
      } else if (op == "exit" || op == "eof") {
        return;
      } else {
        Reply(fd, "bad command");
      }
    }
  }

  // -1 in the parent after Kill or reaping; 0 in the child.
  pid_t pid_ = -1;
  // The parent's end of the socket pair; -1 if it could not be made.
  int fd_ = -1;
};

class TwoProcessTest : public FileTest {
 protected:
  // The peer is forked after FileTest::SetUp has written and closed the file, so it inherits no
  // File handle.
  void SetUp() override {
    FileTest::SetUp();
    peer_ = std::make_unique<Peer>();
    ASSERT_TRUE(peer_->started());
  }
  // The peer is ended first so that its open handle is gone before the folder is removed.
  void TearDown() override {
    peer_.reset();
    FileTest::TearDown();
  }
  std::unique_ptr<Peer> peer_;
};

// The peer's read-write kDenyNone handle blocks our kDenyWrite and kDenyAll opens, and it also
// blocks a kCreateAlways, which must not truncate on the way. The reverse case then checks that
// our exclusive handle admits the peer's reader and refuses its writer and its deny-all reader.
TEST_F(TwoProcessTest, SharingBetweenProcesses) {
  ASSERT_EQ(peer_->Ask("open rw none " + path_), "ok");
  EXPECT_THROW(OpenAs(kExclusive), FileSharingError);
  EXPECT_THROW(OpenAs(kCopy), FileSharingError);
  EXPECT_NO_THROW(OpenAs(kShared));
  EXPECT_NO_THROW(OpenAs(kReadOnly));
  EXPECT_THROW(OpenAs(kExclusive, FileCreate::kCreateAlways), FileSharingError);
  EXPECT_EQ(ReadText(path_).size(), 36u) << "the refused create truncated the file";
  ASSERT_EQ(peer_->Ask("close"), "ok");

  // The other way round: our exclusive handle keeps the peer's writers out
  // but lets a reader in.
  auto exclusive = OpenAs(kExclusive);
  EXPECT_EQ(peer_->Ask("open rw none " + path_), "sharing");
  EXPECT_EQ(peer_->Ask("open r none " + path_), "ok");
  EXPECT_EQ(peer_->Ask("open r all " + path_), "sharing");
  ASSERT_EQ(peer_->Ask("close"), "ok");

  // A process that ends without closing leaves nothing behind.
  exclusive.reset();
  ASSERT_EQ(peer_->Ask("open rw write " + path_), "ok");
  EXPECT_THROW(OpenAs(kShared), FileSharingError);
  // The peer never closes; only the kernel dropping its handles on SIGKILL can let the exclusive
  // open through.
  peer_->Kill();
  EXPECT_NO_THROW(OpenAs(kExclusive));
}

// record5 is kRecordLockBase minus 5, one byte below the base like the other record locks. Locks
// taken by either process block the same byte for the other process, an unlock frees only its own
// byte, and killing the peer releases the rest.
TEST_F(TwoProcessTest, RecordLocksBetweenProcesses) {
  ASSERT_EQ(peer_->Ask("open rw none " + path_), "ok");
  auto f = OpenAs(kShared);
  const uint64_t record5 = kRecordLockBase - 5;
  ASSERT_EQ(peer_->Ask("lock " + std::to_string(record5) + " 1"), "ok");
  ASSERT_EQ(peer_->Ask("lock " + std::to_string(kRecordLockBase) + " 1"), "ok");

  EXPECT_EQ(f->Lock(record5, 1), IoStatus::kLockViolation);
  EXPECT_EQ(f->Lock(kRecordLockBase, 1), IoStatus::kLockViolation);
  EXPECT_EQ(f->Lock(record5 - 1, 1), IoStatus::kOk);
  EXPECT_EQ(peer_->Ask("lock " + std::to_string(record5 - 1) + " 1"), "violation");

  ASSERT_EQ(peer_->Ask("unlock " + std::to_string(record5) + " 1"), "ok");
  EXPECT_EQ(f->Lock(record5, 1), IoStatus::kOk);
  EXPECT_EQ(f->Lock(kRecordLockBase, 1), IoStatus::kLockViolation) << "still held by the peer";

  peer_->Kill();
  EXPECT_EQ(f->Lock(kRecordLockBase, 1), IoStatus::kOk) << "freed when the peer ended";
}

// The peer's lock on bytes 8..11 blocks our read of the whole file and our one-byte write at 10,
// and after the unlock the same read returns all 36 bytes.
TEST_F(TwoProcessTest, OtherProcessLockBlocksReads) {
  ASSERT_EQ(peer_->Ask("open rw none " + path_), "ok");
  ASSERT_EQ(peer_->Ask("lock 8 4"), "ok");
  auto f = OpenAs(kShared);
  char buffer[36];
  EXPECT_EQ(f->ReadAt(0, buffer, 36).status, IoStatus::kLockViolation);
  EXPECT_EQ(f->WriteAt(10, "x", 1).status, IoStatus::kLockViolation);
  ASSERT_EQ(peer_->Ask("unlock 8 4"), "ok");
  IoResult r = f->ReadAt(0, buffer, 36);
  EXPECT_EQ(r.status, IoStatus::kOk);
  EXPECT_EQ(r.bytes, 36);
}

}  // namespace
}  // namespace platform
