/*
 * Keeps a table as fixed-size record images in a map keyed by record number, with count_ the
 * highest number stored and any gap below it read back as a blank live record. Each framework hook
 * adds its name to log, copies images between that store and the record buffers, and throws
 * EDatabaseError while its fail_ counter is above zero. FetchRecord moves pos_ forward or back
 * past deleted records and those the filter event rejects, then stamps the buffer's header. Field
 * values go through ReadColumn and WriteColumn on the image CurrentImage picks, and memo text
 * lives in memos_, referred to by slot. BeginEdit notes pos_ in editing_ so that PostRecord can
 * write the edited image back there.
 */
#include "tests/support/mem_table.h"

#include <algorithm>
#include <stdexcept>
#include <cstring>

#include "vocabulary/database_error.h"

namespace {

// The header's record number sits at offset 5, which is unaligned, so the bytes are copied rather
// than cast; native byte order.
int32_t ReadInt32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteInt32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// Text columns have no flag byte, so NULL can only be told apart by their content.
bool IsText(TFieldType type) { return type == ftString || type == ftBytes; }

}  // namespace

// The stream a memo is written through: the content goes to the table when
// the writer lets go.
class MemoWriter : public platform::MemoryStream {
 public:
  MemoWriter(MemTable* table, TField* field) : table_(table), field_(field) {}
  // The content reaches the table only when the stream is destroyed, never on each Write.
  ~MemoWriter() override {
    try {
      table_->StoreMemo(*field_, std::string(data().begin(), data().end()));
    } catch (...) {
      // Only the controls' notices run in there; a test checks their effect.
    }
  }

 private:
  MemTable* table_;
  TField* field_;
};

// One column of each kind the tests need, with ID read-only and _SYS hidden.
std::vector<MemTable::Column> MemTable::AllTypes() {
  return {
      {"NAME", ftString, 10, {}},
      {"COUNT", ftInteger, 4, {}},
      {"PRICE", ftFloat, 8, {}},
      {"ACTIVE", ftBoolean, 2, {}},
      {"BORN", ftDate, 8, {}},
      {"NOTES", ftMemo, 4, {}},
      {"ID", ftAutoInc, 4, {faReadonly}},
      {"_SYS", ftBytes, 2, {faHiddenCol}},
  };
}

// Byte 0 is the status, so offsets start at 1. For AllTypes: NAME at 1 (10 bytes), COUNT at 11
// (flag + 4), PRICE at 16, ACTIVE at 25, BORN at 28, NOTES at 37, ID at 42, _SYS at 47, which
// gives an image_size_ of 49.
MemTable::MemTable(std::vector<Column> columns) : columns_(std::move(columns)) {
  for (const Column& c : columns_) {
    offsets_.push_back(image_size_);
    image_size_ += static_cast<size_t>(c.size) + (IsText(c.type) ? 0 : 1);
  }
  SetBookmarkSize(4);
}

// Column 0 must be text and column 1 must hold an int32. The new record goes after count_ and
// takes the next auto-increment value.
void MemTable::AddRecord(const std::string& name, int32_t count) {
  Image image = BlankImage();
  SetText(image, 0, name);
  WriteColumn(image.data(), 1, &count);
  AssignAutoInc(image.data());
  PutRawRecord(count_ + 1, std::move(image));
}

// Throws outside 1..count_. A number in range with nothing stored reads as a blank live image.
MemTable::Image MemTable::RawRecord(int rec_no) const {
  if (rec_no < 1 || rec_no > count_) throw std::out_of_range("no such record");
  auto it = stored_.find(rec_no);
  return it != stored_.end() ? it->second : MissingRecord(rec_no);
}

void MemTable::PutRawRecord(int rec_no, Image image) {
  // Pads or cuts the image to the table's width. Storing past count_ raises it and leaves the
  // numbers between as gaps.
  image.resize(image_size_);
  stored_[rec_no] = std::move(image);
  count_ = std::max(count_, rec_no);
}

MemTable::Image MemTable::MissingRecord(int /*rec_no*/) const { return BlankImage(); }

MemTable::Image MemTable::BlankImage() const {
  Image image(image_size_, 0);
  image[0] = ' ';
  return image;
}

// One byte more than the column so that the terminator always fits. A NULL value comes back as an
// empty string.
std::string MemTable::Text(const Image& image, int column) const {
  std::string text(static_cast<size_t>(columns_.at(static_cast<size_t>(column)).size) + 1, '\0');
  if (!ReadColumn(image.data(), column, text.data())) return std::string();
  text.resize(strnlen(text.data(), text.size()));
  return text;
}

void MemTable::SetText(Image& image, int column, const std::string& text) const {
  WriteColumn(image.data(), column, text.c_str());
}

// Flag byte 0 means no memo. Otherwise the int32 after it is a 1-based slot, so slot 3 reads
// memos_[2].
std::string MemTable::MemoText(const Image& image, int column) const {
  const uint8_t* p = image.data() + OffsetOf(column);
  return p[0] == 0 ? std::string() : memos_.at(static_cast<size_t>(ReadInt32(p + 1) - 1));
}

void MemTable::SetMemoText(Image& image, int column, const std::string& text) {
  // Empty text gets slot 0, which is stored as NULL.
  const int32_t slot = AddMemo(text);
  WriteColumn(image.data(), column, slot == 0 ? nullptr : &slot);
}

int MemTable::Count(const std::string& hook) const {
  return static_cast<int>(std::count(log.begin(), log.end(), hook));
}

// While the filter runs, this is the candidate FetchRecord is testing. Otherwise it is the
// calculation buffer's image, or null when there is none.
uint8_t* MemTable::CurrentImage() const {
  if (State() == dsFilter) return filter_image_;
  return CalcBuffer() ? ImageOf(CalcBuffer()) : nullptr;
}

// For ftString, zero stored bytes count as NULL, so an empty string and NULL read the same.
// ftBytes always reads the full size. A null dest only tests for NULL.
bool MemTable::ReadColumn(const uint8_t* image, int column, void* dest) const {
  const Column& c = columns_.at(static_cast<size_t>(column));
  const uint8_t* p = image + OffsetOf(column);
  if (IsText(c.type)) {
    const size_t length = c.type == ftString ? strnlen(reinterpret_cast<const char*>(p), c.size)
                                             : static_cast<size_t>(c.size);
    if (c.type == ftString && length == 0) return false;
    if (dest) {
      std::memcpy(dest, p, length);
      if (c.type == ftString) static_cast<char*>(dest)[length] = '\0';
    }
    return true;
  }
  if (p[0] == 0) return false;
  if (dest) std::memcpy(dest, p + 1, static_cast<size_t>(c.size));
  return true;
}

// Text is cleared, then at most size bytes are copied with no terminator kept. Other columns get
// flag 1 and the value, or flag 0 and zeros.
void MemTable::WriteColumn(uint8_t* image, int column, const void* source) const {
  const Column& c = columns_.at(static_cast<size_t>(column));
  uint8_t* p = image + OffsetOf(column);
  if (IsText(c.type)) {
    std::memset(p, 0, static_cast<size_t>(c.size));
    if (source) std::memcpy(p, source, strnlen(static_cast<const char*>(source), c.size));
  } else {
    p[0] = source ? 1 : 0;
    std::memset(p + 1, 0, static_cast<size_t>(c.size));
    if (source) std::memcpy(p + 1, source, static_cast<size_t>(c.size));
  }
}

// Every auto-increment column takes the next id, and ids are never handed out twice.
void MemTable::AssignAutoInc(uint8_t* image) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].type != ftAutoInc) continue;
    const int32_t id = next_id_++;
    WriteColumn(image, static_cast<int>(i), &id);
  }
}

// Memos are only ever appended, so a slot stays valid for the table's lifetime.
int32_t MemTable::AddMemo(const std::string& content) {
  if (content.empty()) return 0;
  memos_.push_back(content);
  return static_cast<int32_t>(memos_.size());
}

void MemTable::ClearCalcArea(TRecordBuffer buffer) {
  // The calculated-fields area follows right after the image.
  std::memset(ImageOf(buffer) + image_size_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// The record number stamped at offset 5 of the calculation buffer, or -1 when there is no such
// buffer.
int32_t MemTable::ReadRecNo() {
  TRecordBuffer buffer = CalcBuffer();
  return buffer ? ReadInt32(buffer + 5) : -1;
}

void MemTable::CancelRecord() {
  log.push_back("CancelRecord");
  editing_ = -1;
}

void MemTable::BeginEdit() {
  log.push_back("BeginEdit");
  // Throws before editing_ or the buffer change, so a failed edit leaves both as they were.
  if (fail_edits > 0) {
    --fail_edits;
    throw EDatabaseError("Record locked.");
  }
  editing_ = pos_;
  const Image image = RawRecord(pos_);
  std::memcpy(ImageOf(ActiveBuffer()), image.data(), image_size_);
}

void MemTable::BeginInsert() {
  log.push_back("BeginInsert");
  CursorPosChanged();
}

// Returns at once when already there. Otherwise clamps, e.g. 9 in a 5-record table goes to 5, and
// 0 or an empty table goes to 1. Resync then rereads the buffers from pos_.
void MemTable::MoveToRecNo(int32_t rec_no) {
  CheckBrowseMode();
  if (rec_no == ReadRecNo()) return;
  DoBeforeScroll();
  pos_ = std::clamp(rec_no, 1, std::max(RawCount(), 1));
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

TRecordBuffer MemTable::NewRecordBuffer() {
  // The trailing () zero-fills the header, the image and the calculation area.
  return new uint8_t[kHeader + image_size_ + static_cast<size_t>(CalcFieldsSize())]();
}

void MemTable::DisposeRecordBuffer(TRecordBuffer buffer) { delete[] buffer; }

void MemTable::ReadBookmark(TRecordBuffer buffer, void* dest) { std::memcpy(dest, buffer, 4); }

TBookmarkFlag MemTable::ReadBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[4]);
}

void MemTable::AppendRecordImage(TRecordBuffer buffer) {
  PutRawRecord(count_ + 1, Image(ImageOf(buffer), ImageOf(buffer) + image_size_));
  pos_ = count_;
}

// Deleting marks the status '*' through an ordinary edit and post, so the record stays stored and
// FetchRecord skips it. fail_edits and fail_posts apply here too.
void MemTable::DeleteCurrentRecord() {
  log.push_back("DeleteCurrentRecord");
  if (fail_deletes > 0) {
    --fail_deletes;
    SetTempState(dsEdit);  // as far as a table gets before its lock fails
    throw EDatabaseError("Record locked.");
  }
  BeginEdit();
  SetTempState(dsEdit);
  ImageOf(ActiveBuffer())[0] = '*';
  PostRecord();
}

void MemTable::SeekBeforeFirst() {
  log.push_back("SeekBeforeFirst");
  pos_ = 0;
}

void MemTable::SeekAfterLast() {
  log.push_back("SeekAfterLast");
  pos_ = RawCount() + 1;
}

// A bookmark is the record number.
void MemTable::SeekBookmark(const void* bookmark) {
  log.push_back("SeekBookmark");
  pos_ = ReadInt32(static_cast<const uint8_t*>(bookmark));
}

void MemTable::BlankRecordBuffer(TRecordBuffer buffer) {
  // The calculation area after the image is left as it was.
  std::memset(buffer, 0, kHeader + image_size_);
  ImageOf(buffer)[0] = ' ';
}

void MemTable::PostRecord() {
  log.push_back("PostRecord");
  // Throws before anything is stored, so the active buffer still holds the unsaved values.
  if (fail_posts > 0) {
    --fail_posts;
    throw EDatabaseError("Key violation.");
  }
  uint8_t* image = ImageOf(ActiveBuffer());
  if (State() == dsEdit) {
    PutRawRecord(editing_, Image(image, image + image_size_));
    editing_ = -1;
  } else {
    AssignAutoInc(image);
    AppendRecordImage(ActiveBuffer());
  }
}

void MemTable::SeekBufferRecord(TRecordBuffer buffer) {
  log.push_back("SeekBufferRecord");
  // An inserted buffer has no stored record yet, so pos_ stays put.
  if (buffer != nullptr && ReadBookmarkFlag(buffer) != bfInserted) pos_ = ReadInt32(buffer + 5);
}

void MemTable::StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[4] = flag; }

void MemTable::StoreBookmark(TRecordBuffer buffer, const void* bookmark) {
  std::memcpy(buffer, bookmark, 4);
}

void MemTable::WriteFieldValue(TField& field, const void* source) {
  // Field numbers below 1 are calculated fields, written into the calculation buffer's area at the
  // field's offset. All others go into the active buffer's column FieldNo - 1.
  if (field.FieldNo() < 1) {
    uint8_t* area = ImageOf(CalcBuffer()) + image_size_ + field.Offset();
    if (source) {
      std::memcpy(area, source, static_cast<size_t>(field.DataSize()));
    } else {
      std::memset(area, 0, static_cast<size_t>(field.DataSize()));
    }
  } else {
    WriteColumn(ImageOf(ActiveBuffer()), field.FieldNo() - 1, source);
  }
  // No change notices while values are being calculated, filtered or written as new values.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue) {
    FieldChanged(field);
  }
}

// Example: records 1 live, 2 deleted, 3 live, pos_ 1, gmNext; 2 is skipped and 3 returned. At the
// end gmNext leaves pos_ at count + 1 with grEOF, and gmPrior leaves it at 0 with grBOF. gmCurrent
// never moves, so a record it cannot accept gives grError.
TGetResult MemTable::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool /*check*/) {
  log.push_back(mode == gmNext ? "FetchNext" : mode == gmPrior ? "FetchPrior" : "FetchCurrent");
  if (!open_) return grEOF;
  TGetResult result;
  bool acceptable = false;
  do {
    result = grOK;
    if (mode == gmNext) {
      if (pos_ <= RawCount()) ++pos_;
      acceptable = pos_ <= RawCount();
      if (!acceptable) result = grEOF;
    } else if (mode == gmPrior) {
      if (pos_ >= 1) --pos_;
      acceptable = pos_ >= 1;
      if (!acceptable) result = grBOF;
    }
    if (result == grOK) {
      if (pos_ < 1 || pos_ > RawCount()) {
        result = grError;
      } else {
        ++fetches;
        const Image image = RawRecord(pos_);
        std::memcpy(ImageOf(buffer), image.data(), image_size_);
        acceptable = image[0] != '*';
      }
    }
    // filter_image_ lets field reads inside the filter event see the candidate record rather than
    // the active one.
    if (result == grOK && acceptable && Filtered()) {
      filter_image_ = ImageOf(buffer);
      const TDataSetState saved = SetTempState(dsFilter);
      acceptable = RunFilterRecordEvent();
      RestoreState(saved);
      filter_image_ = nullptr;
    }
    if (mode == gmCurrent && result == grOK && !acceptable) result = grError;
  } while (result == grOK && !acceptable);
  // The bookmark and the record number are both pos_.
  if (result == grOK) {
    WriteInt32(buffer, pos_);
    buffer[4] = bfCurrent;
    WriteInt32(buffer + 5, pos_);
    CalculateFields(buffer);
  }
  return result;
}

void MemTable::DeactivateTable() {
  log.push_back("DeactivateTable");
  BindFields(false);
  DestroyFields();
  open_ = false;
}

void MemTable::LoadFieldDefs(TFieldDefs& defs) {
  log.push_back("LoadFieldDefs");
  defs.Clear();
  for (const Column& c : columns_) {
    // Only text columns declare a size.
    TFieldDef& def = defs.Add(c.name, c.type, IsText(c.type) ? c.size : 0);
    def.SetAttributes(c.attributes);
  }
}

void MemTable::ActivateTable() {
  log.push_back("ActivateTable");
  // Throws before any field is made. With quiet_abort, open_ stays false, so every FetchRecord
  // returns grEOF.
  if (fail_open) throw EDatabaseError("Open: file not found.");
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  CreateFields();
  if (!quiet_abort) open_ = true;
  pos_ = 0;
}

// Bookmarks order by record number.
int MemTable::CompareBookmarkValues(const void* a, const void* b) {
  const int32_t x = ReadInt32(static_cast<const uint8_t*>(a));
  const int32_t y = ReadInt32(static_cast<const uint8_t*>(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

std::unique_ptr<platform::Stream> MemTable::OpenBlobStream(TField& field, TBlobStreamMode mode) {
  std::unique_ptr<platform::MemoryStream> stream;
  if (mode == bmRead) {
    stream = std::make_unique<platform::MemoryStream>();
  } else {
    stream = std::make_unique<MemoWriter>(this, &field);
  }
  const uint8_t* image = CurrentImage();
  // Any mode other than bmWrite starts with the stored memo, rewound to 0. A write stream starts
  // empty.
  if (mode != bmWrite && image != nullptr) {
    const std::string memo = MemoText(Image(image, image + image_size_), field.FieldNo() - 1);
    stream->Write(memo.data(), static_cast<int64_t>(memo.size()));
    stream->Seek(0);
  }
  return stream;
}

void MemTable::StoreMemo(TField& field, const std::string& content) {
  // Each store takes a new slot, even for text already held.
  const int32_t slot = AddMemo(content);
  WriteColumn(ImageOf(ActiveBuffer()), field.FieldNo() - 1, slot == 0 ? nullptr : &slot);
  FieldChanged(field);
}

bool MemTable::ReadFieldValue(const TField& field, void* dest) {
  const uint8_t* image = CurrentImage();
  if (image == nullptr) return false;
  // Calculated fields are always reported present, never NULL.
  if (field.FieldNo() < 1) {
    if (dest) {
      std::memcpy(dest, image + image_size_ + field.Offset(),
                  static_cast<size_t>(field.DataSize()));
    }
    return true;
  }
  return ReadColumn(image, field.FieldNo() - 1, dest);
}

int MemTable::ConvertText(const char* src, char* dest, bool to_table) {
  log.push_back(to_table ? "ConvertToTable" : "ConvertFromTable");
  const int length = TDataSet::ConvertText(src, dest, to_table);
  if (swap_case) {
    for (int i = 0; i < length; ++i) {
      char& c = dest[i];
      // XOR with 0x20 flips ASCII case, e.g. 'a' (0x61) becomes 'A' (0x41). Other bytes pass
      // unchanged.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
    }
  }
  return length;
}

void MemTable::ApplyFilterText(const std::string& text) {
  // The text is logged before any rejection, so a refused filter still shows in log.
  log.push_back("ApplyFilterText " + text);
  if (reject_filters) throw EDatabaseError("Syntax error");
}
