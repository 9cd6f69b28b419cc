#include "platform/file.h"

// How the desktop OS's sharing modes and byte-range locks are emulated.
//
// Every handle owns its own open file description (one open() call), and all
// coordination uses open-file-description locks (fcntl F_OFD_*). These belong
// to the description, not to the process, so two handles of one process
// conflict exactly as handles of two processes do, and the kernel drops them
// when the description is closed, also when a process dies.
//
// Sharing state. Far above any data and any record lock, each handle holds a
// shared (read) lock on the bytes that describe it:
//
//   offset             meaning of a shared lock held there
//   kShareBase + 0     the handle may read (every handle may)
//   kShareBase + 1     the handle denies writing to others
//   kShareBase + 2     the handle denies reading to others (deny all)
//   kShareBase + 3     the handle may write
//
// Shared locks never conflict with one another, so any number of handles can
// announce themselves. An opening handle asks F_OFD_GETLK whether an
// exclusive lock on a range would conflict, which tells whether some other
// handle holds a byte of it. The order of the bytes makes the bytes that any
// one opening must find free a single run (deny reading is always among
// them; a handle that denies all must find no handle at all, and every
// handle holds byte 0), so the check is one query; and a reader that denies
// writing, the most frequent opening after the tables, announces itself
// with one lock on bytes 0 and 1. The check and the announcement run while the new
// descriptor holds flock(LOCK_EX) on the file: flock works on read-only
// descriptors, serialises the openers of one file across processes and, on
// local file systems, does not interact with fcntl locks.
//
// Byte-range locks are exclusive OFD locks on the range itself. The kernel
// merges adjacent ranges of one description and would let a description lock
// over its own range, so each handle keeps the list of ranges it holds:
// overlapping its own range is refused, and Unlock() only releases a range
// from that list. Since the ranges of one handle never overlap, releasing one
// of them never touches a neighbour, merged or not.
//
// The desktop OS enforces its locks on reads and writes. Linux does not, so
// ReadAt and WriteAt of a handle that shares the file for writing first ask
// F_OFD_GETLK whether another handle holds an exclusive lock on the range.
// The check and the transfer are two steps; callers synchronise through
// their own locks, which is what the engine does. The query is left out
// where its answer is known: when this handle itself holds a lock over the
// whole range (nobody else can hold one there), on handles whose owner
// declared that every lock on the file lies outside its data, and past the
// end below which the owner declared every lock lies.
//
// Write locks need a writable descriptor, so a kRead handle is opened
// read-write when the file's permissions allow it and is kept read-only by
// WriteAt and SetSize; otherwise its descriptor is read-only and Lock()
// fails with kFailed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/exception.h"
#include "platform/format.h"
#include "platform/lease.h"
#include "platform/mapped_view.h"

namespace platform {

namespace {

constexpr int64_t kShareBase = 0x7FFFFFFF00000000;
constexpr int64_t kShareCanRead = kShareBase + 0;
constexpr int64_t kShareDenyWrite = kShareBase + 1;
constexpr int64_t kShareDenyRead = kShareBase + 2;
constexpr int64_t kShareCanWrite = kShareBase + 3;

// Largest single read()/write() request; longer transfers loop.
constexpr int64_t kMaxChunk = int64_t{1} << 30;

// How often Open() reopens a path that was replaced or removed between
// open() and the sharing check before it gives up.
constexpr int kOpenAttempts = 8;

struct flock MakeFlock(short type, int64_t offset, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

// True when a description other than fd's holds a lock on [offset,
// offset + length) that conflicts with a lock of `type`; false when none
// does. Sets *error to errno when the query itself failed.
bool OtherHolds(int fd, short type, int64_t offset, int64_t length, int* error) {
  struct flock fl = MakeFlock(type, offset, length);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    *error = errno;
    return false;
  }
  return fl.l_type != F_UNLCK;
}

// Takes or releases an OFD lock without waiting; returns 0 or errno.
int SetLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl = MakeFlock(type, offset, length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Flock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void CloseFd(int fd) {
  // The descriptor is released even when close() reports EINTR.
  close(fd);
}

bool Creates(FileCreate create) { return create != FileCreate::kOpenExisting; }

// Why the system refused an open with `error`, in words that follow a colon.
std::string OpenErrorReason(int error, FileCreate create) {
  switch (error) {
    case ENOENT:
      return Creates(create) ? "the folder does not exist" : "the file does not exist";
    case EISDIR:
      return "it is a folder";
    case ELOOP:
      return "it is a symbolic link";
    case EACCES:
    case EPERM:
      return "permission denied (the file or its folder is read-only, or another user's)";
    case EROFS:
      return "the file system is read-only";
    default:
      return std::strerror(error);
  }
}

[[noreturn]] void ThrowOpenError(const std::string& path, int error,
                                 FileCreate create = FileCreate::kOpenExisting) {
  const std::string reason = OpenErrorReason(error, create);
  const char* verb = error == ENOENT && Creates(create) ? "create" : "open";
  throw FileOpenError(Format("Cannot %s \"%s\": %s.", verb, path, reason), reason);
}

const char* KindOfEntry(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// Opens the descriptor for one handle. A kRead handle gets a read-write
// descriptor when possible so that it can hold write locks. Returns the
// descriptor and sets *writable, or returns -1 with errno set.
// open() that waits for a lease to be given up. With O_NONBLOCK (which keeps
// the open of a FIFO from hanging) a file whose lease another handle holds
// answers EWOULDBLOCK at once; only a regular file has leases, so the open
// is made again without it and waits until the holder lets go (or the
// system's break time ends).
int OpenWaitingForLease(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EWOULDBLOCK || (flags & O_NONBLOCK) == 0) return fd;
  do {
    fd = open(path, flags & ~O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenDescriptor(const std::string& path, FileAccess access, FileCreate create, bool* writable) {
  // O_NONBLOCK keeps open() of a FIFO from hanging until the type check.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (Creates(create)) flags |= O_CREAT;
  if (create == FileCreate::kCreateNoFollow) flags |= O_NOFOLLOW;
  int fd = OpenWaitingForLease(path.c_str(), flags | O_RDWR);
  if (fd >= 0) {
    *writable = true;
    return fd;
  }
  int error = errno;
  bool try_read_only =
      access == FileAccess::kRead &&
      (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY || error == EISDIR);
  if (!try_read_only) {
    errno = error;
    return -1;
  }
  fd = OpenWaitingForLease(path.c_str(), flags | O_RDONLY);
  *writable = false;
  return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Tells whether a handle with `access` and `share` may not join the handles
// already announced on fd's file. Sets *error to errno when the query failed.
bool SharingConflicts(int fd, FileAccess access, FileShare share, int* error) {
  // Another handle denies what we want to do (it denies reading, or we want
  // to write and it denies writing), or we would deny what another handle
  // already does (it writes and we deny writing, or we deny all: any handle
  // at all). Each set of bytes is one run of the layout above.
  int64_t first = kShareDenyRead;
  int64_t last = kShareDenyRead;
  if (access == FileAccess::kReadWrite) first = kShareDenyWrite;
  if (share != FileShare::kDenyNone) last = kShareCanWrite;
  if (share == FileShare::kDenyAll) first = kShareCanRead;
  return OtherHolds(fd, F_WRLCK, first, last - first + 1, error);
}

// Announces the handle's access and sharing mode; returns 0 or errno.
// Neighbouring bytes go in one request.
int AnnounceSharing(int fd, FileAccess access, FileShare share) {
  bool held[4] = {true, share != FileShare::kDenyNone, share == FileShare::kDenyAll,
                  access == FileAccess::kReadWrite};
  for (int i = 0; i < 4;) {
    if (!held[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < 4 && held[j + 1]) ++j;
    if (int error = SetLock(fd, F_RDLCK, kShareBase + i, j - i + 1); error != 0) return error;
    i = j + 1;
  }
  return 0;
}

std::atomic<BeforeWriteHook> before_write_hook{nullptr};

void BeforeWrite() {
  if (BeforeWriteHook hook = before_write_hook.load(std::memory_order_relaxed)) hook();
}

}  // namespace

void SetBeforeWriteHook(BeforeWriteHook hook) { before_write_hook.store(hook); }

std::unique_ptr<File> File::Open(const std::string& path, FileAccess access, FileShare share,
                                 FileCreate create) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool writable = false;
    int fd = OpenDescriptor(path, access, create, &writable);
    if (fd < 0) ThrowOpenError(path, errno, create);

    struct stat st;
    if (fstat(fd, &st) != 0) {
      int error = errno;
      CloseFd(fd);
      ThrowOpenError(path, error);
    }
    if (S_ISDIR(st.st_mode)) {
      CloseFd(fd);
      ThrowOpenError(path, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      CloseFd(fd);
      const std::string reason = std::string("it is ") + KindOfEntry(st.st_mode);
      throw FileOpenError(Format("Cannot open \"%s\": %s.", path, reason), reason);
    }
    // O_NONBLOCK stays: it changes nothing for regular files.

    if (int error = Flock(fd, LOCK_EX); error != 0) {
      CloseFd(fd);
      ThrowOpenError(path, error);
    }
    // The path may have been removed or replaced between open() and flock();
    // announcing ourselves on a file nobody can reach by name any more would
    // let a later open of the new file ignore us.
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || !SameFile(st, now)) {
      CloseFd(fd);  // also drops the flock
      continue;
    }

    int error = 0;
    bool conflict = SharingConflicts(fd, access, share, &error);
    if (!conflict && error == 0) error = AnnounceSharing(fd, access, share);
    Flock(fd, LOCK_UN);
    if (conflict) {
      CloseFd(fd);
      const char* reason = "the file is in use by another process";
      throw FileSharingError(Format("Cannot open \"%s\": %s.", path, reason), reason);
    }
    if (error != 0) {
      CloseFd(fd);
      ThrowOpenError(path, error);
    }

    std::unique_ptr<File> file(new File(fd, path, access, share));
    file->can_lock_ = writable;
    file->size_at_open_ = Creates(create) ? 0 : static_cast<int64_t>(st.st_size);
    // Truncate only now: a handle that the sharing check refused must not
    // have destroyed the contents under the handles that keep it out.
    if (Creates(create)) {
      int rc;
      do {
        rc = ftruncate(fd, 0);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) ThrowOpenError(path, errno);
    }
    return file;
  }
  const char* reason = "the file keeps being replaced";
  throw FileOpenError(Format("Cannot open \"%s\": %s.", path, reason), reason);
}

File::File(int fd, std::string path, FileAccess access, FileShare share)
    : fd_(fd), path_(std::move(path)), access_(access), share_(share), can_lock_(false) {}

bool File::NeedsLockCheck(int64_t offset, int64_t length) const {
  if (share_ != FileShare::kDenyNone || !locks_checked_ || leased_ || offset >= locks_end_) {
    return false;
  }
  uint64_t begin = static_cast<uint64_t>(offset);
  uint64_t end = begin + static_cast<uint64_t>(length);
  for (const Range& r : locks_) {
    if (r.offset <= begin && end <= r.offset + r.length) return false;
  }
  return true;
}

File::~File() {
  if (leased_) lease_thread::Unregister(fd_);
  // Closing the only descriptor of the description releases its sharing
  // state and every byte-range lock it still holds.
  CloseFd(fd_);
}

std::unique_ptr<MappedView> File::MapForReading(int64_t length) const {
  auto view = std::make_unique<MappedView>(fd_, length);
  if (!view->Valid()) return nullptr;
  return view;
}

IoResult File::ReadAt(int64_t offset, void* buffer, int64_t length) {
  if (offset < 0 || length < 0) return {0, IoStatus::kFailed};
  if (length == 0) return {0, IoStatus::kOk};
  int64_t checked = std::min(length, std::numeric_limits<int64_t>::max() - offset);
  if (NeedsLockCheck(offset, checked)) {
    int error = 0;
    if (OtherHolds(fd_, F_RDLCK, offset, checked, &error)) return {0, IoStatus::kLockViolation};
    if (error) return {0, IoStatus::kFailed};
  }
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    size_t chunk = static_cast<size_t>(std::min(length - done, kMaxChunk));
    ssize_t n = pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return {0, IoStatus::kFailed};
      break;
    }
    if (n == 0) break;  // end of file
    done += n;
  }
  return {done, IoStatus::kOk};
}

IoResult File::WriteAt(int64_t offset, const void* buffer, int64_t length) {
  if (access_ != FileAccess::kReadWrite || offset < 0 || length < 0) {
    return {0, IoStatus::kFailed};
  }
  if (length == 0) return {0, IoStatus::kOk};
  if (offset > std::numeric_limits<int64_t>::max() - length) return {0, IoStatus::kFailed};
  if (NeedsLockCheck(offset, length)) {
    int error = 0;
    if (OtherHolds(fd_, F_RDLCK, offset, length, &error)) return {0, IoStatus::kLockViolation};
    if (error) return {0, IoStatus::kFailed};
  }
  const auto* in = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < length) {
    size_t chunk = static_cast<size_t>(std::min(length - done, kMaxChunk));
    BeforeWrite();
    ssize_t n = pwrite(fd_, in + done, chunk, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += n;
  }
  // A partial write (disk full) reports what was stored; the caller sees the
  // short count. Nothing stored at all is a failure.
  if (done == 0) return {0, IoStatus::kFailed};
  return {done, IoStatus::kOk};
}

int64_t File::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::SetSize(int64_t size) {
  if (access_ != FileAccess::kReadWrite || size < 0) return false;
  BeforeWrite();
  int rc;
  do {
    rc = ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::Flush() {
  int rc;
  do {
    rc = fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int64_t File::Reserve(int64_t offset, int64_t length) {
  if (access_ != FileAccess::kReadWrite || offset < 0 || length <= 0 ||
      offset > std::numeric_limits<int64_t>::max() - length) {
    return 0;
  }
  // The file-size limit is checked by write(), not by fallocate() with
  // FALLOC_FL_KEEP_SIZE: cut the range there ourselves.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY) {
    int64_t cap = limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int64_t>::max())
                      ? std::numeric_limits<int64_t>::max()
                      : static_cast<int64_t>(limit.rlim_cur);
    if (offset >= cap) return 0;
    length = std::min(length, cap - offset);
  }
  int rc;
  do {
    rc = fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? length : 0;
}

void File::ReleaseReservation() {
  if (access_ != FileAccess::kReadWrite || (share_ == FileShare::kDenyNone && !leased_)) return;
  int64_t size = Size();
  if (size < 0) return;
  // Truncating to the size the file already has frees the blocks reserved
  // past its end (ext4, tmpfs); punching a hole there does not on ext4.
  // Nobody else can have extended the file meanwhile: we deny writing.
  int rc;
  do {
    rc = ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
}

IoStatus File::Lock(uint64_t offset, uint64_t length) {
  // Zero-length ranges mean "to the end of all offsets" to fcntl; ranges must
  // also stay clear of the sharing state.
  if (!can_lock_ || length == 0 || offset >= static_cast<uint64_t>(kShareBase) ||
      length > static_cast<uint64_t>(kShareBase) - offset) {
    return IoStatus::kFailed;
  }
  for (const Range& r : locks_) {
    if (offset < r.offset + r.length && r.offset < offset + length) return IoStatus::kLockViolation;
  }
  int error = SetLock(fd_, F_WRLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length));
  if (error == EAGAIN || error == EACCES) return IoStatus::kLockViolation;
  if (error != 0) return IoStatus::kFailed;
  locks_.push_back({offset, length});
  return IoStatus::kOk;
}

IoStatus File::Unlock(uint64_t offset, uint64_t length) {
  auto it = std::find_if(locks_.begin(), locks_.end(),
                         [&](const Range& r) { return r.offset == offset && r.length == length; });
  if (it == locks_.end()) return IoStatus::kFailed;
  if (SetLock(fd_, F_UNLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length)) != 0) {
    return IoStatus::kFailed;
  }
  locks_.erase(it);
  return IoStatus::kOk;
}

IoStatus File::UnlockTwo(uint64_t offset1, uint64_t length1, uint64_t offset2,
                         uint64_t length2) {
  auto held = [&](uint64_t offset, uint64_t length) {
    return std::find_if(locks_.begin(), locks_.end(), [&](const Range& r) {
      return r.offset == offset && r.length == length;
    });
  };
  if (offset2 < offset1) {
    std::swap(offset1, offset2);
    std::swap(length1, length2);
  }
  const uint64_t from = offset1;
  const uint64_t to = offset2 + length2;
  bool alone = held(offset1, length1) != locks_.end() && held(offset2, length2) != locks_.end() &&
               offset1 + length1 <= offset2;
  for (const Range& r : locks_) {
    if (!alone) break;
    const bool one_of_them = (r.offset == offset1 && r.length == length1) ||
                             (r.offset == offset2 && r.length == length2);
    if (!one_of_them && r.offset < to && from < r.offset + r.length) alone = false;
  }
  if (!alone) {
    const IoStatus first = Unlock(offset1, length1);
    const IoStatus second = Unlock(offset2, length2);
    return first != IoStatus::kOk ? first : second;
  }
  // Nothing of ours lies between: one request releases both (and the
  // unlocked bytes between them, which this handle does not hold).
  if (SetLock(fd_, F_UNLCK, static_cast<int64_t>(from), static_cast<int64_t>(to - from)) != 0) {
    return IoStatus::kFailed;
  }
  locks_.erase(held(offset1, length1));
  locks_.erase(held(offset2, length2));
  return IoStatus::kOk;
}

int64_t File::FirstLockedByOthers(uint64_t offset, uint64_t length) {
  if (length == 0 || offset >= static_cast<uint64_t>(kShareBase) ||
      length > static_cast<uint64_t>(kShareBase) - offset) {
    return -1;
  }
  struct flock fl = MakeFlock(F_WRLCK, static_cast<int64_t>(offset), static_cast<int64_t>(length));
  if (fcntl(fd_, F_OFD_GETLK, &fl) != 0) return static_cast<int64_t>(offset);
  return fl.l_type == F_UNLCK ? -1 : static_cast<int64_t>(fl.l_start);
}

bool File::TakeLease(LeaseHolder* holder) {
  if (leased_ || holder == nullptr) return leased_;
  const int tid = lease_thread::Start();
  if (tid <= 0) return false;
  struct f_owner_ex owner;
  owner.type = F_OWNER_TID;
  owner.pid = tid;
  if (fcntl(fd_, F_SETSIG, lease_thread::Signal()) != 0 || fcntl(fd_, F_SETOWN_EX, &owner) != 0) {
    return false;
  }
  // Known to the lease thread before the system can break the lease.
  lease_thread::Register(fd_, holder);
  if (fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
    lease_thread::Unregister(fd_);
    return false;
  }
  leased_ = true;
  return true;
}

void File::ReleaseLease() {
  if (!leased_) return;
  leased_ = false;
  fcntl(fd_, F_SETLEASE, F_UNLCK);
  lease_thread::Unregister(fd_);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DescribeEntry(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string();
  return KindOfEntry(st.st_mode);
}

bool RemoveFile(const std::string& path) {
  // The desktop OS refuses to delete a file that any handle holds open (its
  // sharing modes never allow deletion). Check for announced handles under
  // the same flock that Open() takes, so that an open and a removal of one
  // file happen one after the other.
  int fd = OpenWaitingForLease(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Without read permission the sharing state cannot be inspected; the
  // removal is then left to the folder's permissions alone.
  if (fd < 0) return errno == EACCES && unlink(path.c_str()) == 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || Flock(fd, LOCK_EX) != 0) {
    CloseFd(fd);
    return false;
  }
  struct stat now;
  int error = 0;
  bool replaced = stat(path.c_str(), &now) != 0 || !SameFile(st, now);
  bool in_use = !replaced && OtherHolds(fd, F_WRLCK, kShareCanRead, 1, &error);
  bool removed = !replaced && !in_use && error == 0 && unlink(path.c_str()) == 0;
  CloseFd(fd);  // also drops the flock
  return removed;
}

}  // namespace platform
