// Byte streams with a current position: a disk file (FileStream) or a
// growable block of memory (MemoryStream). The engine's paged files read and
// write through this interface so that a table can live on disk or in memory.
#ifndef PLATFORM_STREAM_H_
#define PLATFORM_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file.h"

namespace platform {

class Stream {
 public:
  virtual ~Stream() = default;

  virtual int64_t Size() = 0;              // -1 on failure
  virtual bool SetSize(int64_t size) = 0;  // the position is left unchanged

  int64_t Position() const { return position_; }
  void Seek(int64_t position) { position_ = position < 0 ? 0 : position; }

  // Transfers up to `length` bytes at Position() and advances the position by
  // the bytes transferred.
  virtual IoResult Read(void* buffer, int64_t length) = 0;
  virtual IoResult Write(const void* buffer, int64_t length) = 0;

  // Byte-range locks (see File). A memory stream has no other users, so its
  // locks always succeed.
  virtual IoStatus Lock(uint64_t offset, uint64_t length) = 0;
  virtual IoStatus Unlock(uint64_t offset, uint64_t length) = 0;
  // Both ranges, in as few requests as the stream can.
  virtual IoStatus UnlockTwo(uint64_t offset1, uint64_t length1, uint64_t offset2,
                             uint64_t length2) {
    const IoStatus first = Unlock(offset1, length1);
    const IoStatus second = Unlock(offset2, length2);
    return first != IoStatus::kOk ? first : second;
  }

 protected:
  int64_t position_ = 0;
};

class MemoryStream : public Stream {
 public:
  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  bool SetSize(int64_t size) override;
  IoResult Read(void* buffer, int64_t length) override;
  // Writing beyond the end grows the stream; a gap is filled with zero bytes.
  IoResult Write(const void* buffer, int64_t length) override;
  IoStatus Lock(uint64_t, uint64_t) override { return IoStatus::kOk; }
  IoStatus Unlock(uint64_t, uint64_t) override { return IoStatus::kOk; }

  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// A disk file as a stream.
//
// Buffering. A buffered stream on a handle that denies writing to others
// (FileShare::kDenyWrite or kDenyAll), so that nobody else changes the file
// under it, saves system calls in two ways:
//  - Read-ahead. A read that moves on from the previous one (starts at or
//    after where that one started and at most kSequentialGap bytes after
//    where it ended) fetches kBufferBytes at once; later reads inside them
//    are served from memory.
//  - Reads at random places (records in the order of an index) of bytes the
//    file holds are copied from a view of the file (MappedView), up to
//    kViewedReadBytes each, without a system call. The view is made at the
//    first such read and widened when the file has outgrown it. Where the
//    system will not map the file, or for what is held back, a read fetches
//    only what it asks for.
//  - Write-behind, on a kReadWrite handle. Writes that lie wholly past the
//    data the file already holds (appends, and rewrites of bytes that are
//    still held back) are collected, up to kBufferBytes in one run (or the
//    length SetHoldBackBytes gave), and written in one call when the run is
//    full or cannot take the next write, before any other write (so the
//    file sees writes in order), before a read or SetSize that touches the
//    held bytes, and by FlushBuffer() and the destructor. Until then other
//    processes, which may only read, do not see them; this handle always
//    does (reads and Size() include them).
//
// Failures of held-back writes. Bytes are held back only once the file
// system has reserved room for them (File::Reserve, in steps of
// kReserveBytes): a full disk, a quota or the process's file-size limit make
// the reservation fail, and the write that needed it goes straight to the
// file and fails there, at once, as it would without buffering. From then on
// the stream writes through. What can still fail later is the device itself
// (an I/O error, which the system's own page cache would also report only
// later). Such a failure loses the held-back bytes and is reported once, as
// a failure (0 bytes, kFailed) of the Write() that triggered the flush or, if
// a read or SetSize triggered it, of the next Write(); FlushBuffer() reports
// it too. Size() then gives the file's real size again.
//
// Write order. A buffered stream tells its WriteListener before bytes go to
// the file (held-back bytes written out, or a write that is not held back)
// and after a write that made the file longer or failed. The owner of a
// file whose bytes depend on another file's (a table's records on its memo
// blocks) puts those on the disk first, and records afterwards what the
// file's own header may now claim. BeforeFileWrite must not write to this
// stream; AfterFileWrite may, and those writes are not told again. The
// stream's position is the same after the calls as before them.
//
// An unbuffered stream, or one on a handle that lets others write, passes
// every call straight to the file and tells no listener.
class FileStream : public Stream {
 public:
  static constexpr int64_t kBufferBytes = 128 * 1024;
  static constexpr int64_t kReserveBytes = 1024 * 1024;
  static constexpr int64_t kSequentialGap = 4096;
  // Reads at random places up to this size are copied from a view of the
  // file (no system call each); the view is made at least this long.
  static constexpr int64_t kViewedReadBytes = 64 * 1024;
  static constexpr int64_t kMinViewBytes = 1024 * 1024;

  class WriteListener {
   public:
    virtual ~WriteListener() = default;
    // Bytes are about to go to the file. False keeps them out: held-back
    // bytes are then lost as in a failed write-out, a direct write fails.
    virtual bool BeforeFileWrite() = 0;
    // A write made the file `file_size` bytes long (`written`), or failed,
    // leaving `file_size` bytes in the file.
    virtual void AfterFileWrite(bool written, int64_t file_size) = 0;
  };

  explicit FileStream(std::unique_ptr<File> file, bool buffered = false);
  // Writes held-back bytes out and gives back unused reserved room. A failure
  // here goes unnoticed: call FlushBuffer() first to learn of it.
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  int64_t Size() override;
  bool SetSize(int64_t size) override;
  IoResult Read(void* buffer, int64_t length) override;
  IoResult Write(const void* buffer, int64_t length) override;
  IoStatus Lock(uint64_t offset, uint64_t length) override { return file_->Lock(offset, length); }
  IoStatus Unlock(uint64_t offset, uint64_t length) override {
    return file_->Unlock(offset, length);
  }
  IoStatus UnlockTwo(uint64_t offset1, uint64_t length1, uint64_t offset2,
                     uint64_t length2) override {
    return file_->UnlockTwo(offset1, length1, offset2, length2);
  }

  // Writes held-back bytes to the file. False when they, or bytes of an
  // earlier flush not yet reported, could not be written.
  bool FlushBuffer();
  // A hint: bytes a read at a random place will want soon, brought into
  // the processor's caches where the view holds them.
  void Prefetch(int64_t offset, int64_t length) const;

  // Not owned; null for none. Only a buffered stream tells it.
  void SetWriteListener(WriteListener* listener) { listener_ = listener; }

  bool Buffered() const { return buffered_; }
  // Turns buffering on or off while the stream is open. On: the caller
  // knows that nobody else has the file open (a handle that denies writing,
  // or one with a lease), and the stream starts from the file's size. Off:
  // held-back bytes are written (a failure is reported by FlushBuffer() or
  // the next Write()) and unused reserved room given back.
  void SetBuffered(bool buffered);
  // The longest run of held-back bytes (kBufferBytes unless set): how
  // much a process killed before the run goes out loses, and how many
  // appends each write to the file (and the listener's work) takes in.
  void SetHoldBackBytes(int64_t bytes) { hold_back_bytes_ = std::max<int64_t>(bytes, 1); }
  // The file itself. Its own reads and writes bypass the buffers: call
  // FlushBuffer() before using them on a buffered stream.
  File& file() { return *file_; }

 private:
  int64_t PendingEnd() const { return pending_offset_ + static_cast<int64_t>(pending_.size()); }
  // Writes the held-back bytes; false (and deferred_error_ set) on failure.
  bool WritePending();
  // Tries to hold [offset, offset + length) back; false when it must go to
  // the file instead.
  bool HoldBack(int64_t offset, const void* buffer, int64_t length);
  // A read of bytes the file holds, copied from view_ (made or widened when
  // needed); false when it must go to the file.
  bool ReadThroughView(int64_t offset, void* out, int64_t length);
  // Copies freshly written bytes into the read-ahead copy where they overlap.
  void UpdateCache(int64_t offset, const void* buffer, int64_t length);
  // The listener's calls, unless one is already in progress.
  bool TellBefore();
  void TellAfter(bool written);

  std::unique_ptr<File> file_;
  bool buffered_ = false;         // nobody else writes: buffering allowed
  bool write_behind_ = false;     // appends are held back (until a reservation fails)
  bool deferred_error_ = false;   // a flush failed and no Write() has reported it yet
  int64_t size_ = 0;              // buffered: the file's size, held-back bytes included
  int64_t stored_end_ = 0;        // buffered: bytes below this are in the file
  int64_t reserved_end_ = 0;      // room is reserved up to here
  int64_t hold_back_bytes_ = kBufferBytes;  // SetHoldBackBytes
  std::vector<uint8_t> pending_;  // held-back bytes, one run from pending_offset_
  int64_t pending_offset_ = 0;
  std::vector<uint8_t> cache_;  // read-ahead copy: cache_length_ bytes from cache_offset_
  int64_t cache_offset_ = 0;
  int64_t cache_length_ = 0;
  std::unique_ptr<MappedView> view_;  // buffered: for reads at random places
  bool view_refused_ = false;         // the system would not map the file
  int64_t last_read_start_ = -1;  // where the previous read began...
  int64_t last_read_end_ = -1;    // ...and ended
  WriteListener* listener_ = nullptr;
  bool telling_ = false;  // a listener call is in progress
};

}  // namespace platform

#endif  // PLATFORM_STREAM_H_
