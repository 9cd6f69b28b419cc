/*
 * Implements the shared memo content and the handles over it. Each handle keeps its own position:
 * it seeks the shared stream there, reads or writes, then copies the new position back, so handles
 * never move one another. Writes record where they ended, which StoredLength uses to drop older
 * content past that point.
 */
#include "dataset/blob_stream.h"

#include <algorithm>

#include "dataset/dbf_table.h"
#include "recordset/error_report.h"
#include "recordset/fields.h"

namespace {

// Conversion works on zero-terminated pieces of at most this many bytes (the
// code-page routine converts long texts only in such pieces).
constexpr int64_t kConvertPiece = 512;

}  // namespace

TDbfBlobStream::TDbfBlobStream(TDbfTable* table, TField* blob_field)
    : table_(table), blob_field_(blob_field) {}

void TDbfBlobStream::Release() {
  if (ref_count_ == 2 && dirty_ && table_ != nullptr && blob_field_ != nullptr) {
    try {
      table_->FieldWritten(*blob_field_);
    } catch (...) {
      --ref_count_;
      throw;
    }
  }
  if (--ref_count_ == 0) delete this;
}

void TDbfBlobStream::ForgetContent() {
  dirty_ = false;
  memo_block_ = -1;
}

void TDbfBlobStream::ConvertContent(bool to_table) {
  if (table_ == nullptr || blob_field_ == nullptr || !blob_field_->Transliterate()) return;
  const int64_t size = Size();
  if (size <= 0) return;
  // One spare byte behind the content, so that every piece, the last one
  // too, can be terminated in place.
  std::vector<uint8_t>& bytes = data();
  // E.g. 1,100 bytes: pieces 0..511, 512..1023 and 1024..1099; the last is terminated at index
  // 1100, the spare byte.
  bytes.push_back(0);
  char* base = reinterpret_cast<char*>(bytes.data());
  for (int64_t start = 0; start < size; start += kConvertPiece) {
    const int64_t length = std::min(kConvertPiece, size - start);
    char* piece = base + start;
    // The terminator overwrites the next piece's first byte, so that byte is saved and put back
    // after converting.
    const char saved = piece[length];
    piece[length] = '\0';
    table_->ConvertText(piece, piece, to_table);
    piece[length] = saved;
  }
  bytes.pop_back();
}

int64_t TDbfBlobStream::StoredLength() {
  const int64_t size = Size();
  return written_ ? std::min(last_write_end_, size) : size;
}

BlobStreamHandle::~BlobStreamHandle() {
  try {
    stream_->Release();
  } catch (const std::exception& e) {
    recordset::ReportError(e.what());
  } catch (...) {
  }
}

platform::IoResult BlobStreamHandle::Read(void* buffer, int64_t length) {
  stream_->Seek(Position());
  platform::IoResult result = stream_->Read(buffer, length);
  Seek(stream_->Position());
  return result;
}

platform::IoResult BlobStreamHandle::Write(const void* buffer, int64_t length) {
  stream_->Seek(Position());
  platform::IoResult result = stream_->Write(buffer, length);
  Seek(stream_->Position());
  // Only a write that moved bytes counts, so an empty write leaves the stored length alone.
  if (result.bytes > 0) {
    stream_->written_ = true;
    stream_->last_write_end_ = stream_->Position();
  }
  return result;
}
