#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/mapped_view.h"

namespace platform {

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > data_.max_size()) return false;
  data_.resize(static_cast<size_t>(size));
  return true;
}

IoResult MemoryStream::Read(void* buffer, int64_t length) {
  int64_t size = Size();
  if (length <= 0 || position_ >= size) return {0, IoStatus::kOk};
  int64_t n = std::min(length, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return {n, IoStatus::kOk};
}

IoResult MemoryStream::Write(const void* buffer, int64_t length) {
  if (length <= 0) return {0, IoStatus::kOk};
  if (position_ > std::numeric_limits<int64_t>::max() - length) return {0, IoStatus::kFailed};
  int64_t end = position_ + length;
  if (end > Size() && !SetSize(end)) return {0, IoStatus::kFailed};
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(length));
  position_ = end;
  return {length, IoStatus::kOk};
}

// ---- FileStream ------------------------------------------------------------
//
// Buffered state (only on handles that deny writing to others):
//
//   [0, stored_end_)                          in the file
//   [pending_offset_, PendingEnd())           held back; pending_offset_ >= stored_end_
//   [stored_end_, reserved_end_)              room the file system has set aside
//   [cache_offset_, + cache_length_)          read-ahead copy, kept up to date
//                                             by every write
//
// stored_end_ is the file's size; size_ is max(stored_end_, PendingEnd()),
// so held-back bytes, when there are any, are the end of what this handle
// sees. Bytes are held back only below reserved_end_, and only where nothing is
// stored yet, so that writing them out cannot fail for want of room nor
// overwrite bytes that copy-on-write file systems would need new room for.

namespace {

int64_t RoundUp(int64_t n, int64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

FileStream::FileStream(std::unique_ptr<File> file, bool buffered) : file_(std::move(file)) {
  if (!buffered || file_->share() == FileShare::kDenyNone) return;
  const int64_t size = file_->Size();
  if (size < 0) return;
  buffered_ = true;
  write_behind_ = file_->access() == FileAccess::kReadWrite;
  size_ = stored_end_ = reserved_end_ = size;
}

void FileStream::SetBuffered(bool buffered) {
  if (buffered == buffered_) return;
  if (buffered) {
    const int64_t size = file_->Size();
    if (size < 0) return;
    buffered_ = true;
    write_behind_ = file_->access() == FileAccess::kReadWrite;
    size_ = stored_end_ = reserved_end_ = size;
    cache_length_ = 0;
    last_read_start_ = last_read_end_ = -1;
    return;
  }
  WritePending();
  if (reserved_end_ > size_) file_->ReleaseReservation();
  pending_.clear();
  cache_length_ = 0;
  last_read_start_ = last_read_end_ = -1;
  buffered_ = false;
  write_behind_ = false;
}

FileStream::~FileStream() {
  if (!buffered_) return;
  WritePending();
  if (reserved_end_ > size_) file_->ReleaseReservation();
}

int64_t FileStream::Size() { return buffered_ ? size_ : file_->Size(); }

bool FileStream::SetSize(int64_t size) {
  if (!buffered_) return file_->SetSize(size);
  cache_length_ = 0;
  view_.reset();
  if (!WritePending()) return false;
  if (!file_->SetSize(size)) {
    const int64_t now = file_->Size();
    size_ = stored_end_ = now >= 0 ? now : stored_end_;
    return false;
  }
  // Shrinking frees whatever was reserved past the new end.
  reserved_end_ = size < size_ ? size : std::max(reserved_end_, size);
  size_ = stored_end_ = size;
  return true;
}

bool FileStream::FlushBuffer() {
  if (!buffered_) return true;
  bool ok = WritePending();
  if (deferred_error_) {
    deferred_error_ = false;
    ok = false;
  }
  return ok;
}

bool FileStream::TellBefore() {
  if (listener_ == nullptr || telling_) return true;
  telling_ = true;
  const int64_t position = position_;
  const bool go = listener_->BeforeFileWrite();
  position_ = position;
  telling_ = false;
  return go;
}

void FileStream::TellAfter(bool written) {
  if (listener_ == nullptr || telling_) return;
  telling_ = true;
  const int64_t position = position_;
  listener_->AfterFileWrite(written, stored_end_);
  position_ = position;
  telling_ = false;
}

bool FileStream::WritePending() {
  if (pending_.empty()) return true;
  const int64_t length = static_cast<int64_t>(pending_.size());
  IoResult r{0, IoStatus::kFailed};
  if (TellBefore()) r = file_->WriteAt(pending_offset_, pending_.data(), length);
  const bool ok = r.status == IoStatus::kOk && r.bytes == length;
  if (ok) {
    stored_end_ = std::max(stored_end_, PendingEnd());
  } else {
    // The held-back bytes are lost; the read-ahead copy may hold some of
    // them. Start again from what the file really holds.
    deferred_error_ = true;
    cache_length_ = 0;
    const int64_t now = file_->Size();
    size_ = stored_end_ = now >= 0 ? now : std::max(stored_end_, pending_offset_ + r.bytes);
  }
  pending_.clear();
  TellAfter(ok);
  return ok;
}

void FileStream::UpdateCache(int64_t offset, const void* buffer, int64_t length) {
  const int64_t from = std::max(offset, cache_offset_);
  const int64_t to = std::min(offset + length, cache_offset_ + cache_length_);
  if (from >= to) return;
  std::memcpy(cache_.data() + (from - cache_offset_),
              static_cast<const uint8_t*>(buffer) + (from - offset),
              static_cast<size_t>(to - from));
}

bool FileStream::HoldBack(int64_t offset, const void* buffer, int64_t length) {
  if (offset < stored_end_ || length > hold_back_bytes_) return false;
  const int64_t end = offset + length;
  if (!pending_.empty() && (offset < pending_offset_ || offset > PendingEnd() ||
                            end - pending_offset_ > hold_back_bytes_)) {
    if (!WritePending()) return false;
    if (offset < stored_end_) return false;
  }
  if (end > reserved_end_) {
    const int64_t from = std::max(reserved_end_, stored_end_);
    const int64_t got = file_->Reserve(from, RoundUp(end - from, kReserveBytes));
    if (got > 0) reserved_end_ = from + got;
    if (reserved_end_ < end) {
      // No room, no support, or the file-size limit: this write and every
      // later one go to the file, where they fail at once if they must.
      write_behind_ = false;
      return false;
    }
  }
  if (pending_.empty()) {
    pending_.reserve(static_cast<size_t>(hold_back_bytes_));
    pending_offset_ = offset;
  }
  const size_t at = static_cast<size_t>(offset - pending_offset_);
  if (pending_.size() < at + static_cast<size_t>(length)) {
    pending_.resize(at + static_cast<size_t>(length));
  }
  std::memcpy(pending_.data() + at, buffer, static_cast<size_t>(length));
  UpdateCache(offset, buffer, length);
  size_ = std::max(size_, end);
  return true;
}

IoResult FileStream::Read(void* buffer, int64_t length) {
  if (!buffered_ || length <= 0 || position_ > std::numeric_limits<int64_t>::max() - length) {
    IoResult r = file_->ReadAt(position_, buffer, length);
    position_ += r.bytes;
    return r;
  }
  const int64_t offset = position_;
  const int64_t end = offset + length;
  auto* out = static_cast<uint8_t*>(buffer);
  IoResult r;
  if (!pending_.empty() && offset < PendingEnd() && end > pending_offset_) {
    // Held-back bytes are the end of the file: they answer every read that
    // starts among them.
    if (offset >= pending_offset_) {
      const int64_t n = std::min(length, PendingEnd() - offset);
      std::memcpy(out, pending_.data() + (offset - pending_offset_), static_cast<size_t>(n));
      r = {n, IoStatus::kOk};
    } else {
      WritePending();  // a failure is reported by the next Write()
    }
  }
  if (r.bytes == 0 && offset >= cache_offset_ && end <= cache_offset_ + cache_length_) {
    std::memcpy(out, cache_.data() + (offset - cache_offset_), static_cast<size_t>(length));
    r = {length, IoStatus::kOk};
  }
  if (r.bytes == 0) {
    const bool sequential = last_read_end_ >= 0 && offset >= last_read_start_ &&
                            offset - last_read_end_ <= kSequentialGap;
    if (sequential && length < kBufferBytes) {
      // Held-back bytes all lie past the end of the file, so the copy
      // cannot take stale bytes for them from it.
      cache_.resize(static_cast<size_t>(kBufferBytes));
      const IoResult fill = file_->ReadAt(offset, cache_.data(), kBufferBytes);
      cache_offset_ = offset;
      cache_length_ = fill.status == IoStatus::kOk ? fill.bytes : 0;
      if (fill.status != IoStatus::kOk) {
        r = fill;
      } else {
        const int64_t n = std::min(length, cache_length_);
        std::memcpy(out, cache_.data(), static_cast<size_t>(n));
        r = {n, IoStatus::kOk};
      }
    } else if (ReadThroughView(offset, out, length)) {
      r = {length, IoStatus::kOk};
    } else {
      r = file_->ReadAt(offset, out, length);
    }
  }
  last_read_start_ = offset;
  last_read_end_ = offset + r.bytes;
  position_ += r.bytes;
  return r;
}

void FileStream::Prefetch(int64_t offset, int64_t length) const {
  if (view_ != nullptr && !view_refused_ && offset + length <= stored_end_) {
    view_->Prefetch(offset, length);
  }
}

bool FileStream::ReadThroughView(int64_t offset, void* out, int64_t length) {
  // Only bytes the file holds: held-back ones are not in it yet.
  if (view_refused_ || length > kViewedReadBytes || offset + length > stored_end_) return false;
  if (view_ == nullptr || view_->Length() < offset + length) {
    // With room to grow, so that the appends that follow need no new view
    // for a while (a view may reach past the end of the file).
    view_.reset();
    view_ = file_->MapForReading(std::max(2 * stored_end_, kMinViewBytes));
    if (view_ == nullptr) {
      view_refused_ = true;
      return false;
    }
  }
  if (view_->CopyOut(offset, out, length)) return true;
  view_.reset();  // the file was cut short under it: the read tells how
  return false;
}

IoResult FileStream::Write(const void* buffer, int64_t length) {
  if (!buffered_ || length <= 0 || position_ > std::numeric_limits<int64_t>::max() - length) {
    IoResult r = file_->WriteAt(position_, buffer, length);
    position_ += r.bytes;
    return r;
  }
  const int64_t offset = position_;
  if (!deferred_error_ && write_behind_ && HoldBack(offset, buffer, length)) {
    position_ += length;
    return {length, IoStatus::kOk};
  }
  // Everything held back reaches the file before this write does.
  if (!deferred_error_) WritePending();
  if (deferred_error_) {
    deferred_error_ = false;
    return {0, IoStatus::kFailed};
  }
  if (!TellBefore()) return {0, IoStatus::kFailed};
  IoResult r = file_->WriteAt(offset, buffer, length);
  const bool grew = offset + r.bytes > stored_end_;
  if (r.bytes > 0) {
    UpdateCache(offset, buffer, r.bytes);
    stored_end_ = std::max(stored_end_, offset + r.bytes);
    size_ = std::max(size_, offset + r.bytes);
  }
  position_ += r.bytes;
  const bool written = r.status == IoStatus::kOk && r.bytes == length;
  if (grew || !written) TellAfter(written);
  return r;
}

}  // namespace platform
