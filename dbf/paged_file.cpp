// File layout as a paged file sees it (all offsets in bytes):
//
//   HeaderOffset                 header, HeaderSize bytes
//   HeaderOffset + HeaderSize    record 1, RecordSize bytes
//   ... + (n-1) * PageSize       record n
//
// Without PageOffsetByHeader (memo files) block n starts at n * PageSize and
// the header is simply block 0.
//
// Record locks ("virtual locks") take one byte at 0xEFFFFFFE - n, far above
// any data of a file limited to 2 GB, so they never block reads of data.
// Memo and index files switch them off and lock the bytes of the block or
// page itself.

#include "dbf/paged_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbf/errors.h"
#include "dbf/messages.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/system.h"

namespace {

constexpr int kReadRetryMs = 1;   // a read blocked by another handle's lock
constexpr int kLockRetryMs = 10;  // a lock held by another handle

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < 0) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

bool IsCreateMode(TFileAccessMode mode) {
  return mode == amMemoryCreate || mode == amExclusiveCreate || mode == amSharedCreate;
}

bool IsSharedMode(TFileAccessMode mode) {
  return mode == amSharedCreate || mode == amSharedOpen || mode == amReadOnly;
}

bool IsMemoryMode(TFileAccessMode mode) {
  return mode == amMemoryCreate || mode == amMemoryOpen;
}

TPagedFile::TPagedFile() = default;

TPagedFile::~TPagedFile() { TPagedFile::CloseFile(); }

void TPagedFile::SetFileName(const std::string& name) {
  if (!active_) file_name_ = name;
}

void TPagedFile::SetStream(platform::Stream* stream) {
  if (active_) return;
  if (owned_stream_ && owned_stream_.get() != stream) owned_stream_.reset();
  stream_ = stream;
}

void TPagedFile::SetMode(TFileAccessMode mode) {
  if (!active_) mode_ = mode;
}

void TPagedFile::SetAutoCreate(bool auto_create) {
  if (!active_) auto_create_ = auto_create;
}

void TPagedFile::SetHeaderOffset(int32_t offset) {
  if (offset == header_offset_) return;
  DropWindow();
  FlushHeader();
  header_offset_ = offset;
}

void TPagedFile::SetRecordSize(int32_t size) {
  if (size == record_size_) return;
  DropWindow();
  record_size_ = size;
  page_size_ = size;
  count_stale_ = true;
  pages_per_record_ = page_size_ > 0 ? record_size_ / page_size_ : 0;
}

void TPagedFile::SetPageSize(int32_t size) {
  if (size == page_size_) return;
  DropWindow();
  page_size_ = size;
  count_stale_ = true;
  pages_per_record_ = page_size_ > 0 ? record_size_ / page_size_ : 0;
}

void TPagedFile::SetHeaderSize(int32_t size) {
  if (size < 0) throw platform::Exception(platform::Format("Invalid header size: %d.", size));
  if (size == header_size_) return;
  DropWindow();
  FlushHeader();
  // A size of 0 keeps the old buffer; any other size gets a fresh one.
  if (size > 0) header_.assign(static_cast<size_t>(size), 0);
  header_size_ = size;
  count_stale_ = true;
  ReadHeader();
}

void TPagedFile::SetPageOffsetByHeader(bool flag) {
  if (flag == page_offset_by_header_) return;
  DropWindow();
  page_offset_by_header_ = flag;
  count_stale_ = true;
}

// ---- Opening and closing ----------------------------------------------

void TPagedFile::OpenFile() {
  if (active_) return;
  mode_at_open_ = mode_;
  if (!IsMemoryMode(mode_)) {
    if (!platform::FileExists(file_name_)) {
      // A folder, pipe or device of that name is not a missing file: say
      // what it is, and never create over it.
      if (std::string kind = platform::DescribeEntry(file_name_); !kind.empty()) {
        throw platform::Exception(platform::Format(MsgNotAFile, file_name_, kind));
      }
      if (auto_create_) {
        if (mode_ == amExclusiveOpen) {
          mode_ = amExclusiveCreate;
        } else if (mode_ == amSharedOpen || mode_ == amReadOnly) {
          mode_ = amSharedCreate;
        }
      }
      if (!IsCreateMode(mode_)) {
        mode_ = mode_at_open_;
        throw platform::Exception(platform::Format(MsgFileNotFound, file_name_));
      }
    }
    platform::FileAccess access = platform::FileAccess::kReadWrite;
    platform::FileShare share = platform::FileShare::kDenyNone;
    switch (mode_) {
      case amExclusiveCreate:
      case amExclusiveOpen:
        share = platform::FileShare::kDenyWrite;
        break;
      case amSharedCreate:
      case amSharedOpen:
        break;
      default:
        access = platform::FileAccess::kRead;
        break;
    }
    // Creation and truncation happen inside Open, after the sharing check,
    // so a refused create never empties a file someone else has open.
    platform::FileCreate create = IsCreateMode(mode_) ? platform::FileCreate::kCreateAlways
                                                      : platform::FileCreate::kOpenExisting;
    std::unique_ptr<platform::File> file;
    try {
      file = platform::File::Open(file_name_, access, share, create);
    } catch (...) {
      mode_ = mode_at_open_;
      throw;
    }
    // In the exclusive modes nobody else may write the file: its stream
    // reads ahead and holds appends back (see platform::FileStream).
    // Virtual locks lie far above the data: reads and writes need not ask
    // whether another process holds a lock on their bytes.
    file->SetLocksOutsideData(virtual_locks_);
    auto stream = std::make_unique<platform::FileStream>(std::move(file), !IsSharedMode(mode_));
    stream->SetWriteListener(this);
    if (hold_back_bytes_ > 0) stream->SetHoldBackBytes(hold_back_bytes_);
    file_stream_ = stream.get();
    owned_stream_ = std::move(stream);
    stream_ = owned_stream_.get();
  } else if (stream_ == nullptr) {
    mode_ = amMemoryCreate;
    owned_stream_ = std::make_unique<platform::MemoryStream>();
    stream_ = owned_stream_.get();
  }
  cached_size_ = std::max<int64_t>(stream_->Size(), 0);
  count_stale_ = true;
  need_locks_ = IsSharedMode(mode_);
  active_ = true;
}

void TPagedFile::CloseFile() {
  if (!active_) return;
  GateLock gate(*this);
  FlushHeader();
  // Appends the stream held back reach the file now; a failure is the
  // write error of this close.
  if (file_stream_ != nullptr) {
    if (!file_stream_->FlushBuffer()) write_error_ = true;
    file_stream_->SetWriteListener(nullptr);
  }
  if (!IsMemoryMode(mode_)) {
    // A memory stream survives, so a table in memory keeps its contents
    // between close and open.
    stream_ = nullptr;
    file_stream_ = nullptr;
    owned_stream_.reset();
  }
  mode_ = mode_at_open_;
  active_ = false;
  present_count_ = 0;
  DropWindow();
  held_alone_ = false;
  pages_locked_alone_.clear();
}

void TPagedFile::DeleteFile() {
  if (!active_) platform::RemoveFile(file_name_);
}

void TPagedFile::TryExclusive() {
  if (mode_before_exclusive_ != amNone || !IsSharedMode(mode_)) return;
  mode_before_exclusive_ = mode_ == amReadOnly ? amReadOnly : amSharedOpen;
  CloseFile();
  mode_ = amExclusiveOpen;
  try {
    OpenFile();
  } catch (const platform::FileOpenError&) {
    // Another handle has the file open in a conflicting way: back to where
    // we were, without raising.
    EndExclusive();
  }
}

void TPagedFile::EndExclusive() {
  if (mode_before_exclusive_ == amNone) return;
  CloseFile();
  mode_ = mode_before_exclusive_;
  mode_before_exclusive_ = amNone;
  OpenFile();
}

void TPagedFile::CheckExclusiveAccess() const {
  if (IsSharedMode(mode_)) throw EDbfError(MsgNeedExclusive);
}

void TPagedFile::SetHoldBackBytes(int64_t bytes) {
  hold_back_bytes_ = std::max<int64_t>(bytes, 0);
  if (file_stream_ != nullptr) {
    file_stream_->SetHoldBackBytes(hold_back_bytes_ > 0 ? hold_back_bytes_
                                                        : platform::FileStream::kBufferBytes);
  }
}

platform::File* TPagedFile::DiskFile() const {
  return file_stream_ != nullptr ? &file_stream_->file() : nullptr;
}

void TPagedFile::BeginHeldAlone() {
  GateLock gate(*this);
  if (held_alone_ || file_stream_ == nullptr ||
      (mode_ != amSharedOpen && mode_ != amSharedCreate)) {
    return;
  }
  FlushHeader();
  file_stream_->SetBuffered(true);
  held_alone_ = true;
  need_locks_ = false;
  pages_locked_alone_.clear();
  // Others may have written before they closed the file: start from what
  // it holds now.
  cached_size_ = std::max<int64_t>(stream_->Size(), 0);
  count_stale_ = true;
  present_count_ = 0;
  ReadHeader();
  DropWindow();
}

bool TPagedFile::EndHeldAlone() {
  GateLock gate(*this);
  if (!held_alone_) return true;
  const bool written = WriteOut();
  file_stream_->SetBuffered(false);
  held_alone_ = false;
  need_locks_ = true;
  // Nobody else has the file yet: the locks of the pages this owner holds
  // are free to take.
  for (int32_t n : pages_locked_alone_) LockPage(n, /*wait=*/false);
  pages_locked_alone_.clear();
  return written;
}

void TPagedFile::SetVirtualLocks(bool virtual_locks) {
  virtual_locks_ = virtual_locks;
  if (file_stream_ != nullptr) file_stream_->file().SetLocksOutsideData(virtual_locks);
}

// ---- Header ------------------------------------------------------------

void TPagedFile::ReadHeader() {
  GateLock gate(*this);
  FlushHeader();
  if (header_size_ == 0) return;
  std::fill(header_.begin(), header_.begin() + header_size_, 0);
  if (stream_ == nullptr) return;
  // A file shorter than the header reads short: the rest stays zero.
  ReadBlock(header_.data(), header_size_, header_offset_);
}

void TPagedFile::WriteHeader() {
  GateLock gate(*this);
  header_modified_ = true;
  if (need_locks_) FlushHeader();
}

void TPagedFile::FlushHeader() {
  GateLock gate(*this);
  if (!header_modified_) return;
  header_modified_ = false;
  if (stream_ == nullptr || header_size_ == 0) return;
  WriteBlock(header_.data(), header_size_, header_offset_);
}

bool TPagedFile::WriteOut() {
  GateLock gate(*this);
  const bool had_error = write_error_;
  write_error_ = false;
  FlushHeader();
  if (file_stream_ != nullptr && !file_stream_->FlushBuffer()) write_error_ = true;
  const bool ok = !write_error_;
  write_error_ = write_error_ || had_error;
  return ok;
}

bool TPagedFile::BeforeFileWrite() { return true; }

void TPagedFile::AfterFileWrite(bool, int64_t) {}

void TPagedFile::Flush() {}

// ---- Records -----------------------------------------------------------

int64_t TPagedFile::CalcPageOffset(int32_t n) const {
  if (!page_offset_by_header_) return static_cast<int64_t>(n) * page_size_;
  if (n == 0) return 0;
  return static_cast<int64_t>(header_offset_) + header_size_ +
         (static_cast<int64_t>(n) - 1) * page_size_;
}

int32_t TPagedFile::ReadRecord(int32_t n, void* buffer) {
  GateLock gate(*this);
  if (need_locks_ && virtual_locks_ && page_offset_by_header_ && file_stream_ != nullptr &&
      record_size_ > 0 && n > 0) {
    auto in_window = [&] { return n >= window_first_ && n < window_first_ + window_records_; };
    const bool next = n == last_read_record_ + 1;
    last_read_record_ = n;
    if (in_window() || (next && LoadWindow(n))) {
      std::memcpy(buffer, window_.data() + static_cast<size_t>(n - window_first_) * record_size_,
                  static_cast<size_t>(record_size_));
      // As after a read of the record itself (ReadChar goes on from here).
      stream_->Seek(CalcPageOffset(n) + record_size_);
      return record_size_;
    }
  }
  return ReadBlock(buffer, record_size_, CalcPageOffset(n));
}

void TPagedFile::PrefetchRecord(int32_t n) const {
  if (file_stream_ != nullptr && record_size_ > 0 && n > 0) {
    file_stream_->Prefetch(CalcPageOffset(n), record_size_);
  }
}

bool TPagedFile::LoadWindow(int32_t n) {
  window_records_ = 0;
  int32_t count = std::max<int32_t>(1, static_cast<int32_t>(kWindowBytes / record_size_));
  count = static_cast<int32_t>(std::min<int64_t>(count, int64_t{kVirtualLockBase} - n));
  platform::File& file = file_stream_->file();
  // Records that another process holds (being edited or appended) are
  // left out of the window: it ends before the first of them, and such a
  // record is read by itself when the walk reaches it. The system names
  // one conflicting lock per query, the window shrinks to below it.
  for (int tries = 0; count > 0; ++tries) {
    const uint64_t lowest = kVirtualLockBase - static_cast<uint32_t>(n + count - 1);
    const int64_t locked = file.FirstLockedByOthers(lowest, static_cast<uint64_t>(count));
    if (locked < 0) break;
    if (tries == kWindowTries) return false;
    count = static_cast<int32_t>(kVirtualLockBase - static_cast<uint64_t>(locked)) - n;
  }
  if (count <= 0) return false;
  window_.resize(static_cast<size_t>(count) * record_size_);
  const int32_t got = ReadBlock(window_.data(), count * record_size_, CalcPageOffset(n));
  window_first_ = n;
  window_records_ = std::max(got, 0) / record_size_;
  return window_records_ > 0;
}

void TPagedFile::DropWindow() {
  window_records_ = 0;
  last_read_record_ = 0;
}

void TPagedFile::WriteRecord(int32_t n, const void* buffer) {
  GateLock gate(*this);
  // A record this file wrote is there: IsRecordPresent need not ask for the
  // file size again to find it.
  const bool written = !WriteBlock(buffer, record_size_, CalcPageOffset(n));
  if (written && n > present_count_) present_count_ = n;
  // Nor need it be read back from the file at once (the record set shows
  // a record it has just posted): the bytes written stand for it, as a read
  // a moment earlier would have.
  if (written && need_locks_ && virtual_locks_ && page_offset_by_header_ && n > 0 &&
      record_size_ > 0 && file_stream_ != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    window_.assign(bytes, bytes + record_size_);
    window_first_ = n;
    window_records_ = 1;
  }
  int64_t position = stream_ != nullptr ? stream_->Position() : 0;
  if (record_size_ <= 0) {
    ExtendCachedSize(position);
    return;
  }
  // Each whole record the write added to the end counts as one more.
  while (cached_size_ < position) {
    cached_size_ += record_size_;
    record_count_ += pages_per_record_;
  }
}

bool TPagedFile::TruncateTo(int64_t size) {
  GateLock gate(*this);
  DropWindow();
  if (stream_ == nullptr || size < 0) return false;
  cached_size_ = size;
  count_stale_ = true;
  present_count_ = 0;
  if (stream_->SetSize(size)) return true;
  write_error_ = true;
  return false;
}

void TPagedFile::ExtendCachedSize(int64_t end) {
  if (end > cached_size_) {
    cached_size_ = end;
    count_stale_ = true;
  }
}

int32_t TPagedFile::ReadBlock(void* buffer, int32_t length, int64_t offset) {
  for (;;) {
    int32_t got = ReadBlockUnlessLocked(buffer, length, offset);
    if (got >= 0) return got;
    platform::SleepMs(kReadRetryMs);
  }
}

int32_t TPagedFile::ReadBlockUnlessLocked(void* buffer, int32_t length, int64_t offset) {
  GateLock gate(*this);
  if (stream_ == nullptr || length <= 0 || offset < 0) return 0;
  stream_->Seek(offset);
  platform::IoResult r = stream_->Read(buffer, length);
  if (r.status == platform::IoStatus::kLockViolation) return -1;
  // Only what was really there moves the known end: a read past the end
  // of the file must not make the file look longer than it is.
  if (r.bytes > 0) ExtendCachedSize(offset + r.bytes);
  return static_cast<int32_t>(r.bytes);
}

bool TPagedFile::WriteBlock(const void* buffer, int32_t length, int64_t offset) {
  GateLock gate(*this);
  if (window_records_ > 0 && length > 0) {
    const int64_t window_start = CalcPageOffset(window_first_);
    const int64_t window_end = window_start + int64_t{window_records_} * record_size_;
    if (offset < window_end && window_start < offset + length) DropWindow();
  }
  if (stream_ == nullptr || length <= 0 || offset < 0) {
    if (length > 0) write_error_ = true;
    return write_error_;
  }
  stream_->Seek(offset);
  ExtendCachedSize(offset);
  platform::IoResult r = stream_->Write(buffer, length);
  // A block written in part is as lost as one not written at all (a disk
  // that filled up halfway through).
  if (r.bytes < length) write_error_ = true;
  return write_error_;
}

uint8_t TPagedFile::ReadChar() {
  GateLock gate(*this);
  uint8_t c = 0;
  if (stream_ != nullptr) stream_->Read(&c, 1);
  return c;
}

void TPagedFile::WriteChar(uint8_t c) {
  GateLock gate(*this);
  if (stream_ == nullptr || stream_->Write(&c, 1).bytes < 1) write_error_ = true;
}

int32_t TPagedFile::GetRecordCount() {
  GateLock gate(*this);
  if (need_locks_ && stream_ != nullptr) {
    // Another process may have appended since we last looked.
    int64_t size = stream_->Size();
    if (size >= 0 && size != cached_size_) {
      cached_size_ = size;
      count_stale_ = true;
    }
  }
  if (!count_stale_) return record_count_;
  int64_t count = 0;
  if (page_size_ != 0 && active_) {
    int64_t data = page_offset_by_header_
                       ? cached_size_ - header_size_ - header_offset_
                       : cached_size_;
    count = data / page_size_;
  }
  record_count_ = ClampToInt32(count);
  count_stale_ = false;
  return record_count_;
}

void TPagedFile::SetRecordCount(int32_t n) {
  GateLock gate(*this);
  DropWindow();
  if (n < 0 || n == GetRecordCount()) return;
  int64_t base = page_offset_by_header_ ? static_cast<int64_t>(header_size_) + header_offset_ : 0;
  cached_size_ = base + static_cast<int64_t>(n) * page_size_;
  record_count_ = n;
  count_stale_ = false;
  if (stream_ != nullptr && !stream_->SetSize(cached_size_)) write_error_ = true;
}

bool TPagedFile::IsRecordPresent(int32_t n) {
  GateLock gate(*this);
  if (!need_locks_ || n > present_count_) present_count_ = GetRecordCount();
  return n >= 0 && n <= present_count_;
}

// ---- Locks -------------------------------------------------------------

bool TPagedFile::LockSection(uint32_t offset, int32_t length, bool wait) {
  if (stream_ == nullptr || length <= 0) return false;
  for (;;) {
    platform::IoStatus s = stream_->Lock(offset, static_cast<uint64_t>(length));
    if (s == platform::IoStatus::kOk) return true;
    if (!wait || s != platform::IoStatus::kLockViolation) return false;
    platform::SleepMs(kLockRetryMs);
  }
}

bool TPagedFile::UnlockSection(uint32_t offset, int32_t length) {
  if (stream_ == nullptr || length <= 0) return false;
  return stream_->Unlock(offset, static_cast<uint64_t>(length)) == platform::IoStatus::kOk;
}

void TPagedFile::PageLockRange(int32_t n, uint32_t* offset, int32_t* length) const {
  if (virtual_locks_) {
    *offset = kVirtualLockBase - static_cast<uint32_t>(n);
    *length = 1;
  } else {
    *offset = static_cast<uint32_t>(CalcPageOffset(n));
    *length = record_size_;
  }
}

void TPagedFile::UnlockPages(int32_t a, int32_t b) {
  GateLock gate(*this);
  if (held_alone_) {
    UnlockPage(a);
    UnlockPage(b);
    return;
  }
  if (!need_locks_) return;
  uint32_t offset_a, offset_b;
  int32_t length_a, length_b;
  PageLockRange(a, &offset_a, &length_a);
  PageLockRange(b, &offset_b, &length_b);
  if (stream_ == nullptr || length_a <= 0 || length_b <= 0) return;
  stream_->UnlockTwo(offset_a, static_cast<uint64_t>(length_a), offset_b,
                     static_cast<uint64_t>(length_b));
}

bool TPagedFile::LockPage(int32_t n, bool wait) {
  GateLock gate(*this);
  // A record this handle locks is read afresh from now on (to edit it): no
  // copy read earlier stands for it.
  if (n >= window_first_ && n < window_first_ + window_records_) DropWindow();
  if (held_alone_) {
    pages_locked_alone_.push_back(n);
    return true;
  }
  if (!need_locks_) return true;
  uint32_t offset;
  int32_t length;
  PageLockRange(n, &offset, &length);
  return LockSection(offset, length, wait);
}

void TPagedFile::UnlockPage(int32_t n) {
  GateLock gate(*this);
  if (held_alone_) {
    auto it = std::find(pages_locked_alone_.begin(), pages_locked_alone_.end(), n);
    if (it != pages_locked_alone_.end()) pages_locked_alone_.erase(it);
    return;
  }
  if (!need_locks_) return;
  uint32_t offset;
  int32_t length;
  PageLockRange(n, &offset, &length);
  UnlockSection(offset, length);
}
