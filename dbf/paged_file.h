// TPagedFile: the base of every file the engine keeps (table, memo and index
// files). It sees a file as a header of fixed size followed by equal-sized
// records or pages, numbered from 1. It owns the stream for disk modes,
// chooses how the file is shared with other processes, keeps the header in
// memory, counts records from the file size and takes byte-range locks on
// records. Reads and writes go to the stream; the only copy kept here is a
// shared walk's window of records (see ReadRecord). In the exclusive modes, where nobody else may write the file, the
// disk stream itself reads ahead and holds appends back in memory (see
// platform::FileStream): other processes, which may only read, see appended
// bytes once a buffer's worth has gathered, at CloseFile() or when this
// object writes elsewhere in the file, much as they see the header only when
// it is flushed.
//
// Writes never throw here: a write that stores less than asked sets the sticky
// WriteError() flag, which stays set until ResetError(); the caller decides
// what to raise. Held-back appends fail where they are made when the disk is
// full or the file-size limit is reached (the stream reserves room first); a
// device error while writing them out later sets WriteError() on the write
// that follows or on CloseFile().
//
// Write order in the exclusive modes. The stream tells this object before
// bytes reach the file and after the file grew (BeforeFileWrite and
// AfterFileWrite, see platform::FileStream): a descendant whose records
// depend on another file's bytes writes those out first, and brings its
// header up to date with what is now in the file afterwards. Here they do
// nothing.
//
// One thread uses a paged file at a time. Other processes may share a file
// opened in a shared mode; the page locks below, writing the header at once
// in shared mode, and re-reading the file size before counting keep them
// consistent.
//
// Held alone. A file opened in a shared mode whose owner has the system's
// word that nobody else has it open (a lease, see TDbfFile) works as in
// the exclusive modes while that lasts: no locks, the header written when
// flushed, the stream reading ahead and holding appends back. EndHeldAlone()
// writes everything out, takes the system's locks for the pages locked
// meanwhile, and goes back to the locking protocol. The owner's lease thread
// may make that call while the owner's thread is idle: every public
// operation here runs under the owner's gate (SetGate), so the switch falls
// between two of them.
#ifndef DBF_PAGED_FILE_H_
#define DBF_PAGED_FILE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"

// The ways a paged file is opened. The order matters: callers compare modes.
enum TFileAccessMode {
  amNone = 0,             // no file yet
  amMemoryCreate = 1,     // new table held in memory
  amMemoryOpen = 2,       // table in a memory stream supplied by the caller
  amExclusiveCreate = 3,  // create or truncate a disk file; others may only read
  amExclusiveOpen = 4,    // open a disk file; others may only read
  amSharedCreate = 5,     // create or truncate a disk file; others may read and write
  amSharedOpen = 6,       // open a disk file; others may read and write
  amReadOnly = 7,         // open a disk file for reading; others may read and write
};

bool IsCreateMode(TFileAccessMode mode);  // 1, 3, 5
bool IsSharedMode(TFileAccessMode mode);  // 5, 6, 7
bool IsMemoryMode(TFileAccessMode mode);  // 1, 2

class TPagedFile : private platform::FileStream::WriteListener {
 public:
  // Record locks lie one byte per record counting down from here.
  static constexpr uint32_t kVirtualLockBase = 0xEFFFFFFE;

  TPagedFile();
  // Closes the file (this class's CloseFile: descendants close their own
  // state in their destructors).
  virtual ~TPagedFile();

  TPagedFile(const TPagedFile&) = delete;
  TPagedFile& operator=(const TPagedFile&) = delete;

  // ---- Configuration. File name, stream, mode and AutoCreate change only
  // while the file is closed; otherwise the call does nothing.
  void SetFileName(const std::string& name);
  // A stream for the memory modes; not owned, must outlive the paged file's
  // use of it. Replaces (and frees) a memory stream this object created.
  void SetStream(platform::Stream* stream);
  void SetMode(TFileAccessMode mode);
  void SetAutoCreate(bool auto_create);
  void SetVirtualLocks(bool virtual_locks);

  // Virtual operations, in slot order (descendants override in this order).
  virtual void SetHeaderOffset(int32_t offset);
  virtual void SetRecordSize(int32_t size);  // sets PageSize too
  // Reallocates the header buffer and re-reads it from the file. Throws
  // platform::Exception for a negative size.
  virtual void SetHeaderSize(int32_t size);
  virtual void SetPageOffsetByHeader(bool flag);
  virtual bool LockSection(uint32_t offset, int32_t length, bool wait);
  virtual bool UnlockSection(uint32_t offset, int32_t length);
  virtual void CloseFile();
  // Throws platform::Exception (MsgFileNotFound) for a missing file in a mode
  // that does not create it, and platform::FileOpenError (or its subclass
  // FileSharingError) when the system refuses the open. The object stays
  // closed on failure.
  virtual void OpenFile();
  virtual void TryExclusive();
  virtual void EndExclusive();
  // Returns the bytes read: RecordSize, fewer, or 0 beyond the end. In
  // shared mode records read one after the other come from a window read
  // at once (see LoadWindow), and a record just written from its bytes.
  virtual int32_t ReadRecord(int32_t n, void* buffer);
  // A hint: record `n` is read soon (a walk in key order reads records in
  // no order the disk stream could read ahead for).
  void PrefetchRecord(int32_t n) const;
  virtual void WriteRecord(int32_t n, const void* buffer);
  virtual void WriteHeader();
  virtual void Flush();

  void SetPageSize(int32_t size);

  // ---- Files
  void DeleteFile();  // only while closed
  // Throws EDbfError (MsgNeedExclusive) when opened in a shared mode.
  void CheckExclusiveAccess() const;

  // ---- Header
  void ReadHeader();
  void FlushHeader();
  // Writes a changed header and the appends the stream holds back to the
  // file. False (and WriteError() set) when either could not be written.
  bool WriteOut();
  uint8_t* Header() { return header_.data(); }
  const uint8_t* Header() const { return header_.data(); }

  // ---- Records and blocks
  // File position of record `n`; 0 for n = 0 when numbering starts after
  // the header.
  int64_t CalcPageOffset(int32_t n) const;
  int32_t ReadBlock(void* buffer, int32_t length, int64_t offset);
  // ReadBlock that does not wait when another handle holds a lock on part
  // of the range: returns -1 then.
  int32_t ReadBlockUnlessLocked(void* buffer, int32_t length, int64_t offset);
  bool WriteBlock(const void* buffer, int32_t length, int64_t offset);  // returns WriteError()
  uint8_t ReadChar();             // one byte at the current position (0 at the end)
  void WriteChar(uint8_t c);
  void ResetError() { write_error_ = false; }

  int32_t GetRecordCount();
  void SetRecordCount(int32_t n);  // truncates or extends the file
  bool IsRecordPresent(int32_t n);

  // ---- Locks: page 0 locks the header and anything that needs one writer
  // at a time.
  bool LockPage(int32_t n, bool wait);
  void UnlockPage(int32_t n);
  // UnlockPage of two pages, with one request when the system allows.
  void UnlockPages(int32_t a, int32_t b);

  // The disk file under the stream; null for memory streams and while closed.
  platform::File* DiskFile() const;

  // ---- Held alone (see the top of this file). REQUIRES: a disk file in
  // amSharedOpen or amSharedCreate, and nobody else has it open (the
  // caller holds a lease on it). BeginHeldAlone re-reads the header and
  // size; EndHeldAlone returns false (WriteError() set) when what was held
  // back could not be written.
  virtual void BeginHeldAlone();
  virtual bool EndHeldAlone();
  bool HeldAlone() const { return held_alone_; }
  // The mutex every operation on this file takes; null for none. Not owned.
  void SetGate(std::recursive_mutex* gate) { gate_ = gate; }
  std::recursive_mutex* Gate() const { return gate_; }

  // ---- State
  platform::Stream* Stream() const { return stream_; }
  int32_t HeaderOffset() const { return header_offset_; }
  int32_t HeaderSize() const { return header_size_; }
  int32_t RecordSize() const { return record_size_; }
  int32_t PageSize() const { return page_size_; }
  int32_t PagesPerRecord() const { return pages_per_record_; }
  int64_t CachedSize() const { return cached_size_; }
  bool Active() const { return active_; }
  bool HeaderModified() const { return header_modified_; }
  bool PageOffsetByHeader() const { return page_offset_by_header_; }
  TFileAccessMode Mode() const { return mode_; }
  TFileAccessMode ModeBeforeExclusive() const { return mode_before_exclusive_; }
  bool AutoCreate() const { return auto_create_; }
  bool NeedLocks() const { return need_locks_.load(std::memory_order_relaxed); }
  bool VirtualLocks() const { return virtual_locks_; }
  const std::string& FileName() const { return file_name_; }
  bool WriteError() const { return write_error_; }

 protected:
  // For a file that belongs to another one (a table's memo file): takes over
  // the owner's remembered pre-exclusive mode.
  void SetModeBeforeExclusive(TFileAccessMode mode) { mode_before_exclusive_ = mode; }
  // Grows the known size to `end` (a position data now reaches), for a
  // descendant that writes several pages with one WriteBlock.
  void ExtendCachedSize(int64_t end);
  // Cuts the file to `size` bytes (bytes written in part by a failed write).
  // False, and WriteError() set, when the file cannot be cut.
  bool TruncateTo(int64_t size);
  // The longest run of appends a disk stream in an exclusive mode holds
  // back (0: the stream's own); kept for the streams of later opens too.
  void SetHoldBackBytes(int64_t bytes);

  // platform::FileStream::WriteListener, for a disk stream in an exclusive
  // mode. Both are called with the stream in the middle of a call: they
  // may write to it only after the write (AfterFileWrite), and must not
  // throw.
  bool BeforeFileWrite() override;
  void AfterFileWrite(bool written, int64_t file_size) override;

 private:
  // Offset and length of the lock that stands for page `n`.
  void PageLockRange(int32_t n, uint32_t* offset, int32_t* length) const;

  // Read-ahead in shared mode. A walk that reads record after record takes
  // a window of records with one read, after one question to the system
  // about the window's record locks; records locked by others at that
  // moment are left out and read by themselves. A record this handle has
  // just written stands in a window of its own. The window goes when this
  // handle locks one of its records, writes bytes in it, or the layout
  // changes.
  static constexpr int64_t kWindowBytes = 64 * 1024;
  static constexpr int kWindowTries = 4;  // shrinkings before the walk reads record by record
  bool LoadWindow(int32_t n);
  void DropWindow();

  platform::Stream* stream_ = nullptr;
  std::unique_ptr<platform::Stream> owned_stream_;  // disk stream, or a memory stream made here
  platform::FileStream* file_stream_ = nullptr;     // owned_stream_ when it is a disk stream
  int64_t hold_back_bytes_ = 0;                     // SetHoldBackBytes
  int32_t header_offset_ = 0;
  int32_t header_size_ = 0;
  int32_t record_size_ = 0;
  int32_t page_size_ = 0;
  int32_t record_count_ = 0;     // in pages; valid while !count_stale_
  int32_t pages_per_record_ = 0;
  int64_t cached_size_ = 0;      // last known file size in bytes
  int32_t present_count_ = 0;    // record count remembered for IsRecordPresent
  std::vector<uint8_t> header_;  // at least header_size_ bytes
  bool active_ = false;
  bool count_stale_ = false;
  bool header_modified_ = false;
  bool page_offset_by_header_ = true;
  TFileAccessMode mode_ = amReadOnly;
  TFileAccessMode mode_before_exclusive_ = amNone;
  TFileAccessMode mode_at_open_ = amNone;
  bool auto_create_ = false;
  std::atomic<bool> need_locks_{false};
  bool virtual_locks_ = true;
  bool held_alone_ = false;
  std::vector<int32_t> pages_locked_alone_;  // LockPage'd while held alone, not yet unlocked
  std::recursive_mutex* gate_ = nullptr;
  std::string file_name_;
  bool write_error_ = false;
  std::vector<uint8_t> window_;  // records window_first_... as read together
  int32_t window_first_ = 0;
  int32_t window_records_ = 0;
  int32_t last_read_record_ = 0;  // a walk starts at record 1
};

// The gate of a paged file held for a scope (nothing when it has none).
class GateLock {
 public:
  explicit GateLock(const TPagedFile& file) : gate_(file.Gate()) {
    if (gate_ != nullptr) gate_->lock();
  }
  ~GateLock() {
    if (gate_ != nullptr) gate_->unlock();
  }
  GateLock(const GateLock&) = delete;
  GateLock& operator=(const GateLock&) = delete;

 private:
  std::recursive_mutex* gate_;
};

// A page lock held for a scope: TPagedFile::LockPage on construction
// (unless `take` is false), UnlockPage by Unlock() or on destruction, so
// that an exception gives it back too. Held() tells whether it was got; a
// lock that was not got is never given back. Movable: a lock got while
// looking for a free record number is kept by the code that writes it.
//
//   PageLock header(file, 0, /*wait=*/true, file.NeedLocks());
//   file.ReadHeader();  // the header is ours until Unlock()
//   ...
//   header.Unlock();
class PageLock {
 public:
  PageLock() = default;
  PageLock(TPagedFile& file, int32_t page, bool wait, bool take = true)
      : file_(&file), page_(page), held_(take && file.LockPage(page, wait)) {}
  ~PageLock() { Unlock(); }
  PageLock(PageLock&& other) noexcept
      : file_(other.file_), page_(other.page_), held_(std::exchange(other.held_, false)) {}
  PageLock& operator=(PageLock&& other) noexcept {
    if (this != &other) {
      Unlock();
      file_ = other.file_;
      page_ = other.page_;
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;

  bool Held() const { return held_; }
  void Unlock() {
    if (!held_) return;
    held_ = false;
    file_->UnlockPage(page_);
  }
  // Unlock() of this lock and `other` (of the same file) together.
  void UnlockWith(PageLock& other) {
    if (held_ && other.held_ && file_ == other.file_) {
      held_ = other.held_ = false;
      file_->UnlockPages(page_, other.page_);
    }
    Unlock();
    other.Unlock();
  }

 private:
  TPagedFile* file_ = nullptr;
  int32_t page_ = 0;
  bool held_ = false;
};

#endif  // DBF_PAGED_FILE_H_
