#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

IoResult FileStream::Read(void* buffer, int64_t length) {
  IoResult r = file_->ReadAt(position_, buffer, length);
  position_ += r.bytes;
  return r;
}

IoResult FileStream::Write(const void* buffer, int64_t length) {
  IoResult r = file_->WriteAt(position_, buffer, length);
  position_ += r.bytes;
  return r;
}

}  // namespace platform
