// Disk files with the desktop OS's sharing modes and byte-range locks.
//
// Sharing. Every open handle declares what it does (read, or read and write)
// and what it lets later handles do (deny nothing, deny write, deny all).
// An open succeeds only when it is compatible with every handle already open
// on the same file, in this process or any other one that uses this layer:
// the new handle's access must not be denied by an existing handle, and the
// new handle's sharing mode must allow every existing handle's access.
// A conflicting open throws FileSharingError.
//
// Locks. Lock() takes an exclusive lock on a byte range, owned by the handle:
// two handles conflict even inside one process, and one handle cannot lock a
// range that overlaps one it already holds. Ranges may lie beyond the end of
// the file (the table engine keeps its record locks near 0xEFFFFFFE). Unlock()
// must name exactly a range that the handle locked. A range locked by another
// handle cannot be read or written through a handle that shares the file for
// writing; such a read or write reports kLockViolation and the caller decides
// whether to retry. An owner whose locks all lie outside the file's data (so
// that no lock can ever cover a byte it reads or writes) may switch that
// check off with SetLocksOutsideData().
//
// Locks and sharing state vanish when the handle is destroyed or its process
// ends.
#ifndef PLATFORM_FILE_H_
#define PLATFORM_FILE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class LeaseHolder;
class MappedView;

enum class FileAccess { kRead, kReadWrite };
enum class FileShare { kDenyNone, kDenyWrite, kDenyAll };
enum class FileCreate {
  kOpenExisting,  // fail (FileOpenError) when the file does not exist
  kCreateAlways,  // create, or truncate an existing file to 0 bytes
  // As kCreateAlways, but a symbolic link at the path itself is never
  // followed: the open fails ("it is a symbolic link") instead of creating
  // or truncating the file the link points to. For writers that replace a
  // link rather than write through it (they remove the link first).
  kCreateNoFollow,
};

enum class IoStatus {
  kOk,
  kLockViolation,  // another handle holds a lock on (part of) the range
  kFailed,         // any other failure (errno-level I/O error, bad handle)
};

struct IoResult {
  int64_t bytes = 0;  // bytes transferred; 0 when status is not kOk
  IoStatus status = IoStatus::kOk;
};

// Called before each write, and each change of size, of any file reaches
// the system; none by default. Tests stop a process at a chosen write with
// it, to look at the files as a kill at that moment leaves them.
using BeforeWriteHook = void (*)();
void SetBeforeWriteHook(BeforeWriteHook hook);

class File {
 public:
  // Opens `path`. Throws FileSharingError when an open handle conflicts and
  // FileOpenError for any other refusal (missing file with kOpenExisting,
  // access denied, a folder in place of a file); both carry the reason in
  // words (FileOpenError::Reason). Never returns null.
  static std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                                    FileCreate create = FileCreate::kOpenExisting);

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Positional I/O; neither moves any file pointer. A read at or beyond the
  // end of the file returns 0 bytes with kOk. A write through a kRead handle
  // fails with kFailed.
  IoResult ReadAt(int64_t offset, void* buffer, int64_t length);
  IoResult WriteAt(int64_t offset, const void* buffer, int64_t length);

  int64_t Size();                // -1 on failure
  // The size the file had when it was opened (0 for kCreateAlways): a hint
  // for reading a whole file without asking again.
  int64_t SizeAtOpen() const { return size_at_open_; }
  bool SetSize(int64_t size);    // truncates or extends with zero bytes
  bool Flush();

  // Space reservation, for callers that hold writes back in memory and must
  // not learn only later that the disk was full. Reserve() has the file
  // system set aside room for [offset, offset + length) without changing the
  // file's size, so that writes into that range later cannot fail for want
  // of space or quota. It returns how many bytes from `offset` are reserved:
  // fewer than asked where the range crosses this process's file-size limit
  // (a write there would fail however much room there is), and 0 when the
  // system refuses (disk full, no support for reservations, a kRead handle).
  int64_t Reserve(int64_t offset, int64_t length);
  // Gives back the reserved room that lies beyond the end of the file; best
  // effort. Only for a handle that denies writing to others or holds a
  // lease (it sets the file's size to the size it sees); does nothing for
  // any other.
  void ReleaseReservation();

  // Byte-range locks as described above. kLockViolation when another handle
  // (or this one) holds an overlapping lock; kFailed for anything else,
  // including Unlock() of a range this handle did not lock, a zero length,
  // and Lock() through a kRead handle on a file that this process may not
  // write (the system needs a writable descriptor for exclusive locks).
  IoStatus Lock(uint64_t offset, uint64_t length);
  IoStatus Unlock(uint64_t offset, uint64_t length);
  // Unlock() of two ranges; with one request to the system when no other
  // range of this handle lies between them.
  IoStatus UnlockTwo(uint64_t offset1, uint64_t length1, uint64_t offset2, uint64_t length2);
  // Where another handle holds a lock on [offset, offset + length): the
  // start of one such lock (the system names one of them), or -1 when
  // there is none. Asks the system once; when it cannot answer, `offset`.
  int64_t FirstLockedByOthers(uint64_t offset, uint64_t length);
  // Declares that every handle's locks on this file lie outside the bytes
  // read and written (as the table engine's record locks do): reads and
  // writes then skip the lock check described above.
  void SetLocksOutsideData(bool outside) { locks_checked_ = !outside; }
  // Declares that every handle's locks on this file lie below `end` (as a
  // memo file's header lock does): reads and writes from `end` on skip the
  // lock check.
  void SetLocksBelow(int64_t end) { locks_end_ = end; }

  // Leases (see platform/lease.h). TakeLease() asks the system for a write
  // lease on the file: true when this handle is now the only open one,
  // false when another is open, the file system has no leases, or the file
  // belongs to another user. `holder` (not owned) is told when the lease is
  // broken and must call ReleaseLease(); it must outlive the lease. A lease
  // ends with ReleaseLease() or with the handle.
  bool TakeLease(LeaseHolder* holder);
  void ReleaseLease();
  bool HasLease() const { return leased_; }

  // A read-only view of the file's first `length` bytes (which may reach
  // past its end; see MappedView); null when the system refuses. For a
  // handle that reads without asking for locks (one that denies writing to
  // others): a view sees no locks.
  std::unique_ptr<MappedView> MapForReading(int64_t length) const;

  const std::string& path() const { return path_; }
  FileAccess access() const { return access_; }
  FileShare share() const { return share_; }

 private:
  File(int fd, std::string path, FileAccess access, FileShare share);
  // Whether a read or write of the range must first ask for other handles'
  // locks: not when this handle denies writing or holds a lease (nobody
  // else writes), not
  // when the owner keeps locks outside the data, not when this handle holds
  // a lock over the whole range itself.
  bool NeedsLockCheck(int64_t offset, int64_t length) const;

  struct Range {
    uint64_t offset;
    uint64_t length;
  };

  int fd_;
  std::string path_;
  FileAccess access_;
  FileShare share_;
  bool can_lock_;             // the descriptor is writable, so it can hold write locks
  bool locks_checked_ = true; // reads and writes ask for other handles' locks
  int64_t size_at_open_ = 0;
  int64_t locks_end_ = INT64_MAX;  // no handle locks bytes from here on
  std::vector<Range> locks_;  // ranges this handle holds, in locking order
  std::atomic<bool> leased_{false};  // a lease of TakeLease() is held
};

bool FileExists(const std::string& path);     // a file (not a folder) exists
bool FolderExists(const std::string& path);
// What `path` names (links followed), in words for a message: "a file", "a
// folder", "a named pipe (FIFO)", "a character device", "a block device",
// "a socket"; empty when nothing is there.
std::string DescribeEntry(const std::string& path);
// False when the file could not be deleted: missing, a folder, no
// permission, or held open by a handle of this layer (in any process).
bool RemoveFile(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_FILE_H_
