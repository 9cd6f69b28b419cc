// Byte streams with a current position: a disk file (FileStream) or a
// growable block of memory (MemoryStream). The engine's paged files read and
// write through this interface so that a table can live on disk or in memory.
#ifndef PLATFORM_STREAM_H_
#define PLATFORM_STREAM_H_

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

class FileStream : public Stream {
 public:
  explicit FileStream(std::unique_ptr<File> file) : file_(std::move(file)) {}

  int64_t Size() override { return file_->Size(); }
  bool SetSize(int64_t size) override { return file_->SetSize(size); }
  IoResult Read(void* buffer, int64_t length) override;
  IoResult Write(const void* buffer, int64_t length) override;
  IoStatus Lock(uint64_t offset, uint64_t length) override { return file_->Lock(offset, length); }
  IoStatus Unlock(uint64_t offset, uint64_t length) override {
    return file_->Unlock(offset, length);
  }

  File& file() { return *file_; }

 private:
  std::unique_ptr<File> file_;
};

}  // namespace platform

#endif  // PLATFORM_STREAM_H_
