/*
 * An in-memory table that keeps each record as a fixed 45-byte image, stored by physical number in
 * `stored_`. A record that was never stored is made up from its number when read. Memo texts live
 * in the growing list `memos_`, and each image refers to one by a 32-bit index. FetchRecord fills
 * a record buffer with the header (bookmark, flag, sequence number) and then the image; field
 * reads and writes go to the image in the active or calc buffer. PostRecord and AppendRecordImage
 * copy that image back into `stored_`, while MemoStream stores memo text when it is destroyed.
 * `position_` is the shared cursor: ActivateTable sets it to 0, and fetches, seeks and MoveToRecNo
 * move it.
 */
#include "tests/controls/memory_dataset.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"
#include "recordset/database_error.h"

// Record buffer:
//   offset  size  meaning
//   0       4     bookmark: the physical record number (LE)
//   4       1     bookmark flag
//   5       4     sequential number (LE)
//   9       45    record image
//   54      ...   calculated fields
// Record image:
//   0       1     ' ' live, '*' deleted
//   1       20    TITLE, zero-padded
//   21      4     LYRICS: memo number (LE), 0 for none
//   25      20    WRITER, zero-padded
namespace {

// Header offsets are counted from the start of the buffer; the field offsets below are counted
// from the start of the image.
constexpr int kFlagOffset = 4;
constexpr int kSeqOffset = 5;
constexpr int kHeaderSize = 9;
constexpr int kTitleOffset = 1;
constexpr int kMemoOffset = 21;
constexpr int kWriterOffset = 25;
constexpr int kImageSize = 45;

// Stops at the first zero byte or after `size` bytes, so a full 20-byte field with no terminator
// still yields 20 characters.
std::string ReadText(const uint8_t* p, int32_t size) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, static_cast<size_t>(size)));
}

// Zero-fills the whole field, then copies at most `size` bytes: a 25-character title keeps its
// first 20, and null leaves the field blank.
void WriteText(uint8_t* p, int32_t size, const char* text) {
  std::memset(p, 0, static_cast<size_t>(size));
  if (text != nullptr) std::memcpy(p, text, strnlen(text, static_cast<size_t>(size)));
}

}  // namespace

// A memo's content as a stream; a writer's content becomes the record's new
// memo when the writer lets go of the stream.
class MemoryDataSet::MemoStream : public platform::MemoryStream {
 public:
  MemoStream(MemoryDataSet& owner, TField& field, TBlobStreamMode mode)
      : owner_(owner), field_(field), mode_(mode) {}
  // A write or read-write stream always stores its content as a new memo, even when the text is
  // unchanged.
  ~MemoStream() override {
    if (mode_ == bmRead) return;
    try {
      // StoreMemo calls FieldChanged; an exception escaping this destructor would end the program,
      // since destructors are noexcept by default.
      owner_.StoreMemo(field_, std::string(data().begin(), data().end()));
    } catch (...) {
      // Only the controls' notices run in there; a test checks their effect.
    }
  }

 private:
  MemoryDataSet& owner_;
  TField& field_;
  TBlobStreamMode mode_;
};

// A bookmark is the 4-byte physical record number at buffer offset 0.
MemoryDataSet::MemoryDataSet(int32_t count) : count_(count) { SetBookmarkSize(4); }

MemoryDataSet::~MemoryDataSet() { Destroying(); }

// An unstored record comes back live, titled "Song n", with a blank writer and memo 0; it is not
// saved here, so changes need Put or a post.
MemoryDataSet::Image MemoryDataSet::ImageOf(int32_t rec_no) const {
  if (auto it = stored_.find(rec_no); it != stored_.end()) return it->second;
  Image image(kImageSize, 0);
  image[0] = ' ';
  std::string title = "Song " + std::to_string(rec_no);
  WriteText(&image[kTitleOffset], kTitleSize, title.c_str());
  return image;
}

// Every call with lyrics appends a new memo, so repeated Puts grow `memos_`; empty lyrics give
// memo number 0.
MemoryDataSet::Image MemoryDataSet::Encode(const Record& record) {
  Image image(kImageSize, 0);
  image[0] = record.deleted ? '*' : ' ';
  WriteText(&image[kTitleOffset], kTitleSize, record.title.c_str());
  WriteText(&image[kWriterOffset], kWriterSize, record.writer.c_str());
  uint32_t memo = 0;
  if (!record.lyrics.empty()) {
    memos_.push_back(record.lyrics);
    memo = static_cast<uint32_t>(memos_.size() - 1);
  }
  WriteLE32(&image[kMemoOffset], memo);
  return image;
}

MemoryDataSet::Record MemoryDataSet::Get(int32_t rec_no) const {
  Image image = ImageOf(rec_no);
  Record record;
  record.deleted = image[0] == '*';
  record.title = ReadText(&image[kTitleOffset], kTitleSize);
  record.writer = ReadText(&image[kWriterOffset], kWriterSize);
  // at() throws std::out_of_range when the memo number is past the end of the list.
  record.lyrics = memos_.at(ReadLE32(&image[kMemoOffset]));
  return record;
}

void MemoryDataSet::Put(int32_t rec_no, const Record& record) {
  stored_[rec_no] = Encode(record);
  // Put(10) on a 3-record set makes records 4 to 9 appear as made-up "Song n" records.
  count_ = std::max(count_, rec_no);
}

// Field access targets the calc buffer while calculated fields are computed, and the active buffer
// otherwise; callers do nothing on null.
uint8_t* MemoryDataSet::CurrentImage() const {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer == nullptr ? nullptr : buffer + kHeaderSize;
}

void MemoryDataSet::StoreMemo(TField& field, const std::string& text) {
  uint8_t* image = CurrentImage();
  if (image == nullptr) return;
  uint32_t memo = 0;
  if (!text.empty()) {
    memos_.push_back(text);
    memo = static_cast<uint32_t>(memos_.size() - 1);
  }
  WriteLE32(image + kMemoOffset, memo);
  FieldChanged(field);
}

void MemoryDataSet::ClearCalcArea(TRecordBuffer buffer) {
  // Clears only the calculated area, which lies after the header and the image.
  std::memset(buffer + kHeaderSize + kImageSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

int32_t MemoryDataSet::ReadRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  // Returns the sequence number, which FetchRecord sets to the physical position.
  return buffer == nullptr ? -1 : static_cast<int32_t>(ReadLE32(buffer + kSeqOffset));
}

void MemoryDataSet::MoveToRecNo(int32_t rec_no) {
  CheckBrowseMode();
  // Moving to the current record fires no scroll events.
  if (rec_no == ReadRecNo()) return;
  DoBeforeScroll();
  // rec_no 0 becomes 1, and 99 on a 5-record set becomes 5; an empty set clamps to 1. Resync then
  // refetches around the new position.
  position_ = std::clamp(rec_no, 1, std::max(count_, 1));
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

TRecordBuffer MemoryDataSet::NewRecordBuffer() {
  // The trailing () zero-initialises the new buffer.
  return new uint8_t[static_cast<size_t>(kHeaderSize + kImageSize + CalcFieldsSize())]();
}

void MemoryDataSet::DisposeRecordBuffer(TRecordBuffer buffer) { delete[] buffer; }

void MemoryDataSet::ReadBookmark(TRecordBuffer buffer, void* dest) { std::memcpy(dest, buffer, 4); }

TBookmarkFlag MemoryDataSet::ReadBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[kFlagOffset]);
}

uint16_t MemoryDataSet::RecordImageLength() { return kImageSize; }

void MemoryDataSet::AppendRecordImage(TRecordBuffer buffer) {
  // Adds the record at count_+1 whatever the buffer's header says, and puts the cursor on it.
  ++count_;
  stored_[count_] = Image(buffer + kHeaderSize, buffer + kHeaderSize + kImageSize);
  position_ = count_;
}

// Stores a deleted copy, making up the image first if needed; the count is unchanged and fetches
// skip the record.
void MemoryDataSet::DeleteCurrentRecord() {
  TRecordBuffer buffer = ActiveBuffer();
  int32_t rec_no = static_cast<int32_t>(ReadLE32(buffer));
  Image image = ImageOf(rec_no);
  image[0] = '*';
  stored_[rec_no] = image;
}

void MemoryDataSet::SeekBookmark(const void* bookmark) {
  // The bookmark holds the physical number, so the cursor lands directly on that record.
  position_ = static_cast<int32_t>(ReadLE32(static_cast<const uint8_t*>(bookmark)));
}

void MemoryDataSet::BlankRecordBuffer(TRecordBuffer buffer) {
  std::memset(buffer, 0, kHeaderSize + kImageSize);
  buffer[kHeaderSize] = ' ';
}

void MemoryDataSet::PostRecord() {
  TRecordBuffer buffer = ActiveBuffer();
  // Inserted records go to the end wherever the cursor is; edited records overwrite the physical
  // number held in the buffer's bookmark.
  if (State() == dsInsert) {
    AppendRecordImage(buffer);
  } else {
    int32_t rec_no = static_cast<int32_t>(ReadLE32(buffer));
    stored_[rec_no] = Image(buffer + kHeaderSize, buffer + kHeaderSize + kImageSize);
  }
}

void MemoryDataSet::SeekBufferRecord(TRecordBuffer buffer) {
  // An inserted buffer has no stored record yet, so the cursor does not move.
  if (buffer == nullptr || buffer[kFlagOffset] == bfInserted) return;
  position_ = static_cast<int32_t>(ReadLE32(buffer + kSeqOffset));
}

void MemoryDataSet::StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[kFlagOffset] = flag;
}

void MemoryDataSet::StoreBookmark(TRecordBuffer buffer, const void* bookmark) {
  std::memcpy(buffer, bookmark, 4);
}

void MemoryDataSet::WriteFieldValue(TField& field, const void* source) {
  uint8_t* image = CurrentImage();
  if (image == nullptr) return;
  const char* text = static_cast<const char*>(source);
  // Only TITLE (1) and WRITER (3) are written here; the memo changes only through OpenBlobStream.
  switch (field.FieldNo()) {
    case 1:
      WriteText(image + kTitleOffset, kTitleSize, text);
      break;
    case 3:
      WriteText(image + kWriterOffset, kWriterSize, text);
      break;
    default:
      return;
  }
  // In the calc, filter and new-value states a write raises no FieldChanged.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue) {
    FieldChanged(field);
  }
}

TGetResult MemoryDataSet::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool /*check*/) {
  if (!open_) return grEOF;
  for (;;) {
    switch (mode) {
      case gmNext:
        // Trace with count_ 5: position 5 becomes 6 and returns EOF; a further call leaves it at 6
        // and returns EOF again.
        if (position_ <= count_) ++position_;
        if (position_ > count_) return grEOF;
        break;
      case gmPrior:
        // Position 1 becomes 0 and returns BOF; from 0 the position stays at 0.
        if (position_ >= 1) --position_;
        if (position_ < 1) return grBOF;
        break;
      case gmCurrent:
        if (position_ < 1 || position_ > count_) return grError;
        break;
    }
    // Counts every image examined, deleted ones included.
    ++fetches;
    Image image = ImageOf(position_);
    // Next and prior loop past deleted records; the current record being deleted is an error.
    if (image[0] == '*') {
      if (mode == gmCurrent) return grError;
      continue;
    }
    // The bookmark and the sequence number both hold the physical position.
    WriteLE32(buffer, static_cast<uint32_t>(position_));
    buffer[kFlagOffset] = bfCurrent;
    WriteLE32(buffer + kSeqOffset, static_cast<uint32_t>(position_));
    std::memcpy(buffer + kHeaderSize, image.data(), kImageSize);
    CalculateFields(buffer);
    return grOK;
  }
}

void MemoryDataSet::DeactivateTable() {
  open_ = false;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

void MemoryDataSet::LoadFieldDefs(TFieldDefs& defs) {
  defs.Clear();
  defs.Add("TITLE", ftString, kTitleSize);
  defs.Add("LYRICS", ftMemo);
  defs.Add("WRITER", ftString, kWriterSize);
}

void MemoryDataSet::ActivateTable() {
  open_ = true;
  // Position 0 is before the first record, so the first gmNext fetch reads record 1.
  position_ = 0;
  FieldDefs().Update();
  CreateFields();
}

int MemoryDataSet::CompareBookmarkValues(const void* a, const void* b) {
  int32_t x = static_cast<int32_t>(ReadLE32(static_cast<const uint8_t*>(a)));
  int32_t y = static_cast<int32_t>(ReadLE32(static_cast<const uint8_t*>(b)));
  return x < y ? -1 : x > y ? 1 : 0;
}

std::unique_ptr<platform::Stream> MemoryDataSet::OpenBlobStream(TField& field,
                                                                TBlobStreamMode mode) {
  // Reading is allowed in any state; writing needs edit or insert mode.
  if (mode != bmRead && !Editing()) throw EDatabaseError("Dataset not in edit or insert mode");
  auto stream = std::make_unique<MemoStream>(*this, field, mode);
  uint8_t* image = CurrentImage();
  // bmWrite starts empty; any other mode starts with the current memo, then rewinds so reading
  // starts at the beginning.
  if (mode != bmWrite && image != nullptr) {
    const std::string& text = memos_.at(ReadLE32(image + kMemoOffset));
    stream->Write(text.data(), static_cast<int64_t>(text.size()));
    stream->Seek(0);
  }
  return stream;
}

bool MemoryDataSet::ReadFieldValue(const TField& field, void* dest) {
  const uint8_t* image = CurrentImage();
  if (image == nullptr) return false;
  auto text_field = [&](int offset, int32_t size) {
    std::string text = ReadText(image + offset, size);
    if (dest != nullptr) {
      // Copies the terminator too, so `dest` must hold the field size plus one byte.
      std::memcpy(dest, text.c_str(), text.size() + 1);
    }
    // An empty text returns false, so a blank field reads as null.
    return !text.empty();
  };
  switch (field.FieldNo()) {
    case 1:
      return text_field(kTitleOffset, kTitleSize);
    case 2:
      // LYRICS counts as non-null only when its memo number is not 0.
      return ReadLE32(image + kMemoOffset) != 0;
    case 3:
      return text_field(kWriterOffset, kWriterSize);
    default:
      return false;
  }
}
