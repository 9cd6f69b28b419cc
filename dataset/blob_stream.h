// TDbfBlobStream: the content of one memo or blob field of an open table as
// the record set reads and writes it. There is at most one per field; every
// opening of the field's stream (TDbfTable::OpenBlobStream) hands out the
// same content again, wrapped in a BlobStreamHandle, and counts one more
// holder. The table component holds each stream from its making until the
// table closes; the memory goes when the last holder lets go.
//
// The content is text in the system ANSI code page when the field
// transliterates (ConvertContent does the conversion at loading and
// storing), raw bytes otherwise. MemoBlock names the memo the content stands
// for, so that reading the same memo again does not touch the memo file.
#ifndef DATASET_BLOB_STREAM_H_
#define DATASET_BLOB_STREAM_H_

#include <cstdint>

#include "platform/stream.h"
#include "recordset/dataset_types.h"

class TDbfTable;
class TField;

class TDbfBlobStream : public platform::MemoryStream {
 public:
  // One holder: `table`. `blob_field` is the field the stream belongs to.
  // Neither is owned.
  TDbfBlobStream(TDbfTable* table, TField* blob_field);

  TField* BlobField() const { return blob_field_; }
  // Mode of the latest opening.
  TBlobStreamMode AccessMode() const { return access_mode_; }
  // Opened for writing and not yet stored in the memo file.
  bool Dirty() const { return dirty_; }
  // First block of the memo the content stands for; 0 for none; -1 makes the
  // next reading load whatever the record names.
  int32_t MemoBlock() const { return memo_block_; }
  // Length of the memo as read from the memo file; 0 when not read.
  int32_t ReadSize() const { return read_size_; }
  int32_t RefCount() const { return ref_count_; }

  void AddHolder() { ++ref_count_; }
  // One holder lets go. When exactly two hold a Dirty stream, the letting go
  // is the writer finishing: the table hears of a change of BlobField (which
  // may throw; the holder is removed all the same). The last holder frees
  // the stream.
  void Release();

  // Drops what an edit did: not Dirty, and the next reading loads the memo.
  void ForgetContent();
  // Converts the content between the ANSI code page and the table's (toward
  // the table with `to_table`) when BlobField transliterates, through the
  // table's ConvertText, in pieces of at most 512 bytes; a piece converts up
  // to its first zero byte.
  void ConvertContent(bool to_table);

  // Where the memo ends when stored: the end of the last write made through
  // a handle since the content was last loaded or emptied, or the whole
  // content when nothing was written since. Never beyond Size().
  int64_t StoredLength();

 private:
  friend class TDbfTable;
  friend class BlobStreamHandle;
  ~TDbfBlobStream() override = default;

  // The table closes: the stream no longer belongs to a record set.
  void Detach() {
    table_ = nullptr;
    blob_field_ = nullptr;
  }
  // The content was replaced (loaded, emptied): no write counts yet.
  void ContentReplaced() { written_ = false; }

  TDbfTable* table_;   // not owned; null once the table closed
  TField* blob_field_;  // not owned; null once the table closed
  TBlobStreamMode access_mode_ = bmRead;
  bool dirty_ = false;
  int32_t memo_block_ = 0;
  int32_t read_size_ = 0;
  int32_t ref_count_ = 1;
  bool written_ = false;         // a handle wrote since the content was replaced
  int64_t last_write_end_ = 0;   // position after that write
};

// What OpenBlobStream hands out: a stream over the shared TDbfBlobStream with
// a position of its own, starting at 0. Destroying it is the holder letting
// go.
class BlobStreamHandle : public platform::Stream {
 public:
  // Takes over one holder of `stream` (already counted).
  explicit BlobStreamHandle(TDbfBlobStream* stream) : stream_(stream) {}
  ~BlobStreamHandle() override;
  BlobStreamHandle(const BlobStreamHandle&) = delete;
  BlobStreamHandle& operator=(const BlobStreamHandle&) = delete;

  int64_t Size() override { return stream_->Size(); }
  bool SetSize(int64_t size) override { return stream_->SetSize(size); }
  platform::IoResult Read(void* buffer, int64_t length) override;
  platform::IoResult Write(const void* buffer, int64_t length) override;
  platform::IoStatus Lock(uint64_t, uint64_t) override { return platform::IoStatus::kOk; }
  platform::IoStatus Unlock(uint64_t, uint64_t) override { return platform::IoStatus::kOk; }

  TDbfBlobStream& Shared() const { return *stream_; }

 private:
  TDbfBlobStream* stream_;  // one holder of it
};

#endif  // DATASET_BLOB_STREAM_H_
