// The table component. Record buffers (see dbf_table.h for the layout) are
// plain byte blocks: the header's integers are copied in and out with memcpy
// in host order, as the framework only ever hands them back to us.
//
// Opening order (ActivateTable): table file, field definitions and fields,
// memo-stream slots, code-page match, spare buffer, indexes, filter, cursor.
// Closing (DeactivateTable) undoes it: index definitions taken from the
// production index, memo streams, spare buffer, fields, filter, header,
// cursor and table file.
#include "dataset/dbf_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dataset/blob_stream.h"
#include "dataset/master_link.h"
#include "dbf/dbf_cursor.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "dbf/table_index.h"
#include "expr/dbf_parser.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/system.h"
#include "recordset/data_source.h"
#include "recordset/error_report.h"

namespace {

// The bookmark that stands for "after the last record".
constexpr int32_t kLastBookmark = std::numeric_limits<int32_t>::max();
// Longest text the code-page routine converts in one call.
constexpr int kTranslatePiece = 512;

// The format of a table level; dBase IV for any other level.
TTableFormat FormatOfLevel(int level) {
  const table_format::LevelVersion* row = table_format::FindLevel(level);
  return row != nullptr ? row->format : tfDBase4;
}

// FormatOfLevel backwards; 0 for a format without a level.
int LevelOfFormat(TTableFormat format) {
  const table_format::LevelVersion* row = table_format::LevelOfFormat(format);
  return row != nullptr ? row->level : 0;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string VariantText(const TVariant& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", d);
      return text;
    }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, value);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return platform::CompareLocaleText(platform::UserDefaultLocale(), platform::kCompareIgnoreCase,
                                     a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size())) == 0;
}

}  // namespace

// ---- Creation and destruction -------------------------------------------

TDbfTable::TDbfTable()
    : indexes_(std::make_unique<TDbfIndexDefs>(this)),
      master_link_(std::make_unique<TDbfMasterLink>(this)) {
  DbfGlobals();
  SetBookmarkSize(4);
  master_link_->OnMasterChange = [this] { MasterChanged(); };
  master_link_->OnMasterDisable = [this] { MasterDisabled(); };
  SetFilePath(std::string());
}

TDbfTable::~TDbfTable() { Destroying(); }

// ---- Properties -----------------------------------------------------------

void TDbfTable::SetFilePath(const std::string& value) {
  CheckInactive();
  file_path_ = value.empty() ? value : AppendBackslash(value);
  file_path_full_ = IsAbsolutePath(file_path_)
                        ? file_path_
                        : ResolveFolderPath(platform::ExecutableFolder(), file_path_);
}

void TDbfTable::SetTableName(const std::string& value) {
  size_t split = value.find_last_of("/\\");
  if (split != std::string::npos) {
    ++split;
  } else if (value.size() >= 2 && value[1] == ':' && IsAbsolutePath(value.substr(0, 2))) {
    split = 2;
  } else {
    split = 0;
  }
  if (split > 0) SetFilePath(value.substr(0, split));
  table_name_ = value.substr(split);
  FieldDefs().SetUpdated(false);
}

void TDbfTable::SetTableLevel(int level) {
  if (table_format::FindLevel(level) == nullptr) return;
  if (level == table_level_) return;
  CheckInactive();
  table_level_ = level;
}

void TDbfTable::SetShowDeleted(bool show) {
  if (show == show_deleted_) return;
  show_deleted_ = show;
  if (cursor_) Resync({});
}

std::string TDbfTable::Version() const {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", 6, 42);
  return text;
}

std::string TDbfTable::IndexFieldNames() const {
  const TDbfIndexDef* def = indexes_->FindByIndexFile(index_name_);
  return def != nullptr ? def->SortField() : std::string();
}

void TDbfTable::SetIndexFieldNames(const std::string& expression) {
  const TDbfIndexDef* def = indexes_->FindBySortField(expression);
  SetIndexName(def != nullptr ? def->IndexFile() : std::string());
}

TDataSource* TDbfTable::MasterSource() const { return master_link_->DataSource(); }

void TDbfTable::SetMasterSource(TDataSource* source) {
  if (source != nullptr && source->IsLinkedTo(this)) {
    throw EDatabaseError("Circular datalinks are not allowed");
  }
  master_link_->SetDataSource(source);
}

const std::string& TDbfTable::MasterFields() const { return master_link_->FieldsExpression(); }

void TDbfTable::SetMasterFields(const std::string& expression) {
  master_link_->SetFieldsExpression(expression);
}

std::string TDbfTable::ResolveIndexName(const std::string& name) const {
  if (!HasExtension(name)) return name;
  return ResolveFilePath(file_path_full_, name);
}

uint8_t* TDbfTable::CurrentRecordImage() const {
  switch (State()) {
    case dsCalcFields:
      return CalcBuffer() != nullptr ? ImageOf(CalcBuffer()) : nullptr;
    case dsFilter:
      return const_cast<uint8_t*>(filter_record_);
    default: {
      TRecordBuffer active = ActiveBuffer();
      return active != nullptr ? ImageOf(active) : nullptr;
    }
  }
}

// ---- Record buffers ---------------------------------------------------------

int32_t TDbfTable::SequenceOf(TRecordBuffer buffer) {
  int32_t n;
  std::memcpy(&n, buffer + kSequenceOffset, sizeof n);
  return n;
}

void TDbfTable::SetSequence(TRecordBuffer buffer, int32_t n) {
  std::memcpy(buffer + kSequenceOffset, &n, sizeof n);
}

void TDbfTable::SetBookmarkValue(TRecordBuffer buffer, int32_t n) {
  std::memcpy(buffer + kBookmarkOffset, &n, sizeof n);
}

TRecordBuffer TDbfTable::NewRecordBuffer() {
  const int32_t record_size = dbf_file_ ? dbf_file_->RecordSize() : 0;
  const size_t size = static_cast<size_t>(kImageOffset) + static_cast<size_t>(record_size) +
                      static_cast<size_t>(std::max(CalcFieldsSize(), 0));
  return new uint8_t[size]();
}

void TDbfTable::DisposeRecordBuffer(TRecordBuffer buffer) { delete[] buffer; }

void TDbfTable::ClearCalcArea(TRecordBuffer buffer) {
  if (buffer == nullptr || !dbf_file_) return;
  std::memset(ImageOf(buffer) + dbf_file_->RecordSize(), 0,
              static_cast<size_t>(std::max(CalcFieldsSize(), 0)));
}

uint16_t TDbfTable::RecordImageLength() {
  return static_cast<uint16_t>(dbf_file_ ? dbf_file_->RecordSize() : 0);
}

void TDbfTable::ReadBookmark(TRecordBuffer buffer, void* dest) {
  std::memcpy(dest, buffer + kBookmarkOffset, 4);
}

void TDbfTable::StoreBookmark(TRecordBuffer buffer, const void* bookmark) {
  std::memcpy(buffer + kBookmarkOffset, bookmark, 4);
}

TBookmarkFlag TDbfTable::ReadBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[kFlagOffset]);
}

void TDbfTable::StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[kFlagOffset] = static_cast<uint8_t>(flag);
}

int TDbfTable::CompareBookmarkValues(const void* a, const void* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  int32_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- Navigation ---------------------------------------------------------------

TGetResult TDbfTable::FetchRecord(TRecordBuffer buffer, TGetMode mode, bool /*check*/) {
  if (!cursor_) return grEOF;
  uint8_t* image = ImageOf(buffer);
  const int32_t record_size = dbf_file_->RecordSize();
  TGetResult result;
  bool acceptable = false;
  do {
    result = grOK;
    if (mode == gmNext) {
      acceptable = cursor_->Next();
      result = acceptable ? grOK : grEOF;
    } else if (mode == gmPrior) {
      acceptable = cursor_->Prev();
      result = acceptable ? grOK : grBOF;
    }
    if (result == grOK) {
      const int32_t rec_no = cursor_->GetPhysicalRecNo();
      if (rec_no == 0 || !dbf_file_->IsRecordPresent(rec_no)) {
        result = grError;
      } else if (dbf_file_->ReadRecord(rec_no, image) < record_size) {
        // Cut short under our feet (another program shortened the table).
        result = grError;
      } else {
        acceptable = show_deleted_ || image[0] != table_format::kDeletedRecord;
      }
    }
    if (result == grOK && acceptable && (Filtered() || find_filtering_)) {
      filter_record_ = image;
      const TDataSetState saved = SetTempState(dsFilter);
      try {
        acceptable = PassesFilter(acceptable);
      } catch (...) {
        RestoreState(saved);
        filter_record_ = nullptr;
        throw;
      }
      RestoreState(saved);
      filter_record_ = nullptr;
    }
    if (mode == gmCurrent && !acceptable) result = grError;
  } while (result == grOK && !acceptable);

  if (result == grOK && !find_filtering_) {
    SetBookmarkValue(buffer, cursor_->GetPhysicalRecNo());
    StoreBookmarkFlag(buffer, bfCurrent);
    SetSequence(buffer, cursor_->GetSequentialRecNo());
    CalculateFields(buffer);
  } else {
    SetBookmarkValue(buffer, -1);
  }
  return result;
}

void TDbfTable::SeekBeforeFirst() {
  if (cursor_) cursor_->First();
}

void TDbfTable::SeekAfterLast() {
  if (cursor_) cursor_->Last();
}

void TDbfTable::SeekBookmark(const void* bookmark) {
  int32_t rec_no;
  std::memcpy(&rec_no, bookmark, sizeof rec_no);
  if (!cursor_) return;
  // The first and the last record: the fetch that follows finds them from
  // before the first or after the last position.
  if (rec_no == 0) {
    cursor_->First();
  } else if (rec_no == kLastBookmark) {
    cursor_->Last();
  } else if (cursor_->GetPhysicalRecNo() != rec_no) {
    cursor_->SetPhysicalRecNo(rec_no);
  }
}

void TDbfTable::SeekBufferRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || ReadBookmarkFlag(buffer) == bfInserted || !cursor_) return;
  cursor_->SetSequentialRecNo(SequenceOf(buffer));
}

int32_t TDbfTable::CountRecords() { return cursor_ ? cursor_->GetSequentialRecordCount() : 0; }

int32_t TDbfTable::ReadRecNo() {
  TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer != nullptr ? SequenceOf(buffer) : -1;
}

void TDbfTable::MoveToRecNo(int32_t rec_no) {
  CheckBrowseMode();
  if (rec_no == ReadRecNo() || !cursor_) return;
  DoBeforeScroll();
  cursor_->SetSequentialRecNo(rec_no);
  CursorPosChanged();
  Resync({});
  DoAfterScroll();
}

// ---- Field values ---------------------------------------------------------------

bool TDbfTable::ReadFieldValue(const TField& field, void* dest) {
  const uint8_t* image = CurrentRecordImage();
  if (image == nullptr || !dbf_file_) return false;
  if (field.FieldNo() >= 1) {
    // A bound string field has its column's size (the framework checks it
    // when binding), so the text fits the field's buffer.
    return dbf_file_->GetFieldData(field.FieldNo() - 1, field.DataType(), dest, image);
  }
  if (dest != nullptr) {
    std::memcpy(dest, image + dbf_file_->RecordSize() + field.Offset(),
                static_cast<size_t>(std::max(field.DataSize(), 0)));
  }
  return true;
}

void TDbfTable::WriteFieldValue(TField& field, const void* source) {
  if (!dbf_file_) return;
  if (field.FieldNo() < 0) {
    TRecordBuffer calc = CalcBuffer();
    if (calc != nullptr) {
      uint8_t* dest = ImageOf(calc) + dbf_file_->RecordSize() + field.Offset();
      const size_t size = static_cast<size_t>(std::max(field.DataSize(), 0));
      if (source != nullptr) {
        std::memcpy(dest, source, size);
      } else {
        std::memset(dest, 0, size);
      }
    }
  } else {
    TRecordBuffer active = ActiveBuffer();
    if (active != nullptr) {
      dbf_file_->SetFieldData(field.FieldNo() - 1, field.DataType(), source, ImageOf(active));
    }
  }
  FieldWritten(field);
}

// ---- Editing ---------------------------------------------------------------

void TDbfTable::BlankRecordBuffer(TRecordBuffer buffer) {
  SetBookmarkValue(buffer, 0);
  StoreBookmarkFlag(buffer, bfCurrent);
  SetSequence(buffer, 0);
  dbf_file_->InitRecord(ImageOf(buffer));
}

void TDbfTable::BeginInsert() {
  // Nothing is written or locked: the record reaches the table at post.
  // The cursor stays where it is, which the framework already knows.
}

void TDbfTable::BeginEdit() {
  // The ring may have left the cursor on another row.
  UpdateCursorPos();
  const int32_t rec_no = cursor_->GetPhysicalRecNo();
  ForgetBlobContents();
  dbf_file_->LockRecord(rec_no, ImageOf(ActiveBuffer()));
  editing_rec_no_ = rec_no;
}

void TDbfTable::CancelRecord() {
  ForgetBlobContents();
  if (editing_rec_no_ >= 0) {
    if (dbf_file_) dbf_file_->UnlockPage(editing_rec_no_);
    editing_rec_no_ = -1;
  }
}

void TDbfTable::PostRecord() {
  for (size_t i = 0; i < blob_streams_.size(); ++i) {
    if (blob_streams_[i] != nullptr) FlushToMemo(*blob_streams_[i], static_cast<int>(i));
  }
  uint8_t* image = ImageOf(ActiveBuffer());
  if (State() == dsEdit) {
    dbf_file_->UpdateRecord(editing_rec_no_, image);
    if (dbf_file_->WriteError()) {
      dbf_file_->ResetError();
      throw EDbfWriteError(MsgWriteError);
    }
    editing_rec_no_ = -1;
  } else if (State() == dsInsert) {
    AppendRecordImage(ActiveBuffer());
  }
}

void TDbfTable::AppendRecordImage(TRecordBuffer buffer) {
  const int32_t rec_no = dbf_file_->AppendRecord(ImageOf(buffer));
  if (rec_no > 0) cursor_->SetPhysicalRecNo(rec_no);
}

void TDbfTable::DeleteCurrentRecord() {
  BeginEdit();
  const TDataSetState saved = SetTempState(dsEdit);
  uint8_t* image = ImageOf(ActiveBuffer());
  const uint8_t status = image[0];
  try {
    image[0] = table_format::kDeletedRecord;
    dbf_file_->NotifyRecordDeleted(editing_rec_no_, image);
    PostRecord();
  } catch (...) {
    image[0] = status;
    CancelRecord();
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// ---- Memo streams ---------------------------------------------------------------

std::unique_ptr<platform::Stream> TDbfTable::OpenBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  const int column = field.FieldNo() - 1;
  if (!field.IsBlob() || !dbf_file_ || column < 0 ||
      column >= static_cast<int>(blob_streams_.size())) {
    throw EDatabaseError("Invalid class typecast");
  }
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  TDbfBlobStream*& slot = blob_streams_[static_cast<size_t>(column)];
  if (slot == nullptr) slot = new TDbfBlobStream(this, &field);
  TDbfBlobStream& stream = *slot;
  stream.AddHolder();
  auto handle = std::make_unique<BlobStreamHandle>(&stream);

  int32_t block = 0;
  const uint8_t* image = CurrentRecordImage();
  const bool has_block =
      image != nullptr && dbf_file_->GetFieldData(column, ftInteger, &block, image) && block != 0;
  if (has_block) {
    if (mode != bmWrite) {
      if (block != stream.memo_block_) {
        if (TMemoFile* memo = dbf_file_->MemoFile()) {
          memo->ReadMemo(block, stream);
        } else {
          stream.SetSize(0);
        }
        stream.ContentReplaced();
        stream.read_size_ = static_cast<int32_t>(stream.Size());
        stream.ConvertContent(/*to_table=*/false);
      }
    } else {
      stream.SetSize(0);
      stream.ContentReplaced();
      stream.read_size_ = 0;
    }
    stream.memo_block_ = block;
  } else if (!(stream.dirty_ && mode != bmWrite)) {
    // A stream written earlier in this edit keeps its unposted content for
    // a later reading.
    stream.SetSize(0);
    stream.ContentReplaced();
    stream.read_size_ = 0;
    stream.memo_block_ = 0;
  }
  stream.access_mode_ = mode;
  if (mode != bmRead) stream.dirty_ = true;
  stream.Seek(0);
  return handle;
}

void TDbfTable::FlushToMemo(TDbfBlobStream& stream, int column) {
  if (!stream.dirty_) return;
  stream.SetSize(stream.StoredLength());
  TMemoFile* memo = dbf_file_->MemoFile();
  if (memo == nullptr) throw EDbfError(MsgMemoFileMissing, dbf_file_->FileName());
  int32_t block = stream.memo_block_;
  // The content stays in the ANSI code page: should storing fail, a second
  // post converts it again from the original.
  if (stream.BlobField() != nullptr && stream.BlobField()->Transliterate() && stream.Size() > 0) {
    TDbfBlobStream converted(this, stream.BlobField());
    converted.data() = stream.data();
    converted.ConvertContent(/*to_table=*/true);
    converted.Detach();
    memo->WriteMemo(block, stream.read_size_, converted);
  } else {
    memo->WriteMemo(block, stream.read_size_, stream);
  }
  if (memo->WriteError()) {
    memo->ResetError();
    throw EDbfWriteError(MsgWriteError);
  }
  dbf_file_->SetFieldData(column, ftInteger, &block, ImageOf(ActiveBuffer()));
  stream.dirty_ = false;
  // The next reading loads the memo as the file now holds it.
  stream.memo_block_ = -1;
}

void TDbfTable::FieldWritten(TField& field) {
  const TDataSetState state = State();
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) FieldChanged(field);
}

void TDbfTable::ForgetBlobContents() {
  for (TDbfBlobStream* stream : blob_streams_) {
    if (stream != nullptr) stream->ForgetContent();
  }
}

void TDbfTable::ReleaseBlobStreams() {
  std::vector<TDbfBlobStream*> streams;
  streams.swap(blob_streams_);
  for (TDbfBlobStream* stream : streams) {
    if (stream == nullptr) continue;
    stream->Detach();
    stream->Release();  // detached: cannot throw
  }
}

// ---- Code pages ---------------------------------------------------------------

int TDbfTable::ConvertText(const char* src, char* dest, bool to_table) {
  if (src == nullptr || dest == nullptr) return 0;
  if (OnTranslate) {
    int result = OnTranslate(*this, src, dest, to_table);
    return result == -1 ? static_cast<int>(std::strlen(dest)) : result;
  }
  const int ansi = platform::AnsiCodePage();
  int from = ansi;
  int to = ansi;
  if (code_page_match_ != cpmAnsi && dbf_file_) {
    const int table = dbf_file_->UseCodePage();
    from = to_table ? ansi : table;
    to = to_table ? table : ansi;
  }
  const int length = static_cast<int>(std::strlen(src));
  // Bytes below 0x80 are the same characters in every code page, so plain
  // ASCII text (most of it) needs no conversion.
  bool ascii = true;
  for (int i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(src[i]) < 0x80;
  if (ascii || from == to) {
    std::memmove(dest, src, static_cast<size_t>(length));
  } else {
    // The routine leaves long texts alone: convert in pieces.
    for (int start = 0; start < length; start += kTranslatePiece) {
      TranslateText(from, to, src + start, dest + start,
                    std::min(kTranslatePiece, length - start));
    }
  }
  dest[length] = '\0';
  return length;
}

void TDbfTable::MatchCodePage() {
  const int code_page = dbf_file_->UseCodePage();
  if (code_page == platform::AnsiCodePage()) {
    code_page_match_ = cpmAnsi;
  } else if (code_page == platform::OemCodePage()) {
    code_page_match_ = cpmOem;
  } else if (DbfGlobals().CodePageInstalled(code_page)) {
    code_page_match_ = cpmInstalled;
  } else {
    code_page_match_ = cpmUnavailable;
  }
}

bool TDbfTable::CanModifyTable() {
  return !read_only_ && !opened_read_only_ && code_page_match_ != cpmUnavailable;
}

// ---- Opening and closing ---------------------------------------------------------

void TDbfTable::TryExclusive() {
  // A read-only table has no changes to batch.
  if (!Active() || dbf_file_ == nullptr || !IsSharedMode(dbf_file_->Mode()) ||
      dbf_file_->Mode() == amReadOnly) {
    return;
  }
  try {
    dbf_file_->TryExclusive();
  } catch (...) {
    // Refused, the files are opened shared again; when even that fails they
    // are closed under the open table: close it too.
    Close();
    throw;
  }
}

void TDbfTable::EndExclusive() {
  if (!Active() || dbf_file_ == nullptr || dbf_file_->ModeBeforeExclusive() == amNone) return;
  TMemoFile* memo = dbf_file_->MemoFile();
  try {
    dbf_file_->EndExclusive();
  } catch (...) {
    // The files are closed under the open table: close it too, so that
    // nothing reads from or writes to a file that is not there.
    Close();
    throw;
  }
  bool failed = dbf_file_->WriteError() || (memo != nullptr && memo->WriteError());
  if (failed) {
    dbf_file_->ResetError();
    if (memo != nullptr) memo->ResetError();
    throw EDbfWriteError(MsgWriteError);
  }
}

TFileAccessMode TDbfTable::OpenAccessMode() const {
  if (storage_ == stoMemory) return amMemoryOpen;
  if (read_only_) return amReadOnly;
  return exclusive_ ? amExclusiveOpen : amSharedOpen;
}

std::unique_ptr<TDbfFile> TDbfTable::MakeTableFile(TFileAccessMode mode) {
  auto file = std::make_unique<TDbfFile>();
  file->SetFileName(TableFilePath());
  if (storage_ == stoMemory) file->SetStream(user_stream_.get());
  file->SetMode(mode);
  file->SetAutoCreate(false);
  file->SetUseFloatFields(use_float_fields_);
  file->SetDateTimeHandling(date_time_handling_);
  file->SetOnLocaleError([this] {
    if (!OnLocaleError) return;
    TLocaleError error = leUnknown;
    TLocaleSolution solution = lsNotOpen;
    OnLocaleError(error, solution);
  });
  file->SetOnIndexMissing([this] {
    bool delete_link = true;
    if (OnIndexMissing) OnIndexMissing(delete_link);
    return delete_link;
  });
  return file;
}

void TDbfTable::ActivateTable() {
  dbf_file_.reset();
  const bool create = storage_ == stoMemory
                          ? !user_stream_
                          : open_mode_ != omNormal && !platform::FileExists(TableFilePath());
  if (create) {
    bool do_create = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, do_create);
    // Declined: no table and no cursor, which the framework takes as a quiet
    // abort.
    if (!do_create) return;
    MakeTable(nullptr);
  }

  {
    const TFileAccessMode mode = OpenAccessMode();
    dbf_file_ = MakeTableFile(mode);
    opened_read_only_ = mode == amReadOnly;
    dbf_file_->Open();
    if (dbf_file_->OpenAborted()) {
      dbf_file_.reset();
      return;
    }
    if (const int level = LevelOfFormat(dbf_file_->TableFormat()); level != 0) {
      table_level_ = level;
    }
    language_id_ = dbf_file_->GetLanguageId();

    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    CreateFields();
    blob_streams_.assign(static_cast<size_t>(dbf_file_->FieldDefs().Count()), nullptr);

    MatchCodePage();
    if (code_page_match_ == cpmUnavailable) {
      TDbfLanguageAction action = laKeep;
      if (OnLanguageWarning) OnLanguageWarning(*this, action);
      switch (action) {
        case laUseOem:
          dbf_file_->SetUseCodePage(platform::OemCodePage());
          code_page_match_ = cpmOem;
          break;
        case laUseAnsi:
          dbf_file_->SetUseCodePage(platform::AnsiCodePage());
          code_page_match_ = cpmAnsi;
          break;
        case laUseDefault:
          dbf_file_->SetUseCodePage(DbfGlobals().DefaultCodePage());
          MatchCodePage();
          break;
        case laKeep:
          break;
      }
    }

    temp_buffer_ = NewRecordBuffer();

    for (int i = 0; i < indexes_->Count(); ++i) {
      const TDbfIndexDef& def = indexes_->Items(i);
      dbf_file_->OpenIndex(ResolveIndexName(def.IndexFile()), def.SortField(), def.Options(),
                           /*create=*/false);
    }

    if (!Filter().empty()) {
      try {
        CompileFilter(Filter());
      } catch (const EDbfError&) {
        // A filter over fields this table lacks: dropped without a word.
        filter_parser_.reset();
        SetFilter(std::string());
      }
    }

    ApplyIndexName(/*rec_no=*/1);
    cursor_->First();
  }
}

void TDbfTable::DeactivateTable() {
  for (int i = indexes_->Count() - 1; i >= 0; --i) {
    const TDbfIndexDef& def = indexes_->Items(i);
    if (def.FromIndexFile() && !HasExtension(def.IndexFile())) indexes_->Delete(i);
  }
  ReleaseBlobStreams();
  if (temp_buffer_ != nullptr) {
    DisposeRecordBuffer(temp_buffer_);
    temp_buffer_ = nullptr;
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  filter_parser_.reset();

  std::exception_ptr failure;
  if (dbf_file_ && dbf_file_->Active() && !read_only_ && !opened_read_only_) {
    try {
      dbf_file_->StampHeader();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  cursor_.reset();
  current_index_file_ = nullptr;
  editing_rec_no_ = -1;
  dbf_file_.reset();
  opened_read_only_ = false;
  if (failure) std::rethrow_exception(failure);
}

void TDbfTable::LoadFieldDefs(TFieldDefs& defs) {
  if (dbf_file_ && dbf_file_->Active()) {
    BuildFieldDefs(defs);
    return;
  }
  std::unique_ptr<TDbfFile> saved = std::move(dbf_file_);
  dbf_file_ = MakeTableFile(storage_ == stoMemory ? amMemoryOpen : amReadOnly);
  try {
    dbf_file_->Open();
    BuildFieldDefs(defs);
  } catch (...) {
    dbf_file_ = std::move(saved);
    throw;
  }
  dbf_file_ = std::move(saved);
}

void TDbfTable::BuildFieldDefs(TFieldDefs& defs) {
  defs.Clear();
  TDbfFieldDefs& table_defs = dbf_file_->FieldDefs();
  for (int i = 0; i < table_defs.Count(); ++i) {
    TDbfFieldDef* def = table_defs.Items(i);
    std::string name = def->FieldName();
    if (defs.Find(name) != nullptr) {
      const std::string base = name;
      for (int n = 2; defs.Find(name) != nullptr; ++n) name = base + std::to_string(n);
      def->SetFieldName(name);
    }
    const TFieldType type = def->FieldType();
    const int32_t size = (type == ftString || type == ftBCD || type == ftBytes) ? def->Size() : 0;
    TFieldDef& added = defs.Add(name, type, size, /*required=*/false);
    TFieldAttributes attributes;
    if (type == ftAutoInc) {
      attributes.Include(faReadonly);
    } else if (def->IsSystemField()) {
      attributes.Include(faHiddenCol);
    }
    added.SetAttributes(attributes);
  }
  if (TableIndex* production = dbf_file_->ProductionIndex()) {
    for (const std::string& tag : production->TagNames()) {
      if (indexes_->FindByIndexFile(tag) != nullptr) continue;
      TDbfIndexDef& def = indexes_->Add();
      def.SetIndexFile(tag);
      def.SetFromIndexFile(true);
    }
  }
}

void TDbfTable::CreateTableFile(TDbfFieldDefs* defs) {
  CheckInactive();
  MakeTable(defs);
}

void TDbfTable::MakeTable(TDbfFieldDefs* defs) {
  std::unique_ptr<TDbfFieldDefs> made;
  if (defs == nullptr) {
    made = std::make_unique<TDbfFieldDefs>();
    made->SetTableFormat(FormatOfLevel(table_level_));
    made->SetUseFloatFields(use_float_fields_);
    if (FieldDefs().Count() == 0) InitFieldDefsFromFields();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& source = FieldDefs().Items(i);
      TDbfFieldDef* def = made->Add();
      def->SetFieldName(source.Name());
      def->SetFieldType(source.DataType());
      if (source.Size() > 0) {
        def->SetSize(source.Size());
        def->SetPrecision(source.Precision());
      }
    }
    defs = made.get();
  }

  if (storage_ == stoMemory) user_stream_ = std::make_unique<platform::MemoryStream>();
  std::unique_ptr<TDbfFile> file =
      MakeTableFile(storage_ == stoMemory ? amMemoryCreate : amExclusiveCreate);
  file->SetCopyDateTimeAsString(false);
  file->SetTableFormat(FormatOfLevel(table_level_));
  file->SetFileLangId(language_id_);
  try {
    CreateTable(*file, *defs);
    if (file->WriteError()) throw EDbfWriteError(MsgWriteError);
    for (int i = 0; i < indexes_->Count(); ++i) {
      const TDbfIndexDef& def = indexes_->Items(i);
      file->OpenIndex(ResolveIndexName(def.IndexFile()), def.SortField(), def.Options(),
                      /*create=*/true);
    }
  } catch (...) {
    file.reset();
    if (storage_ == stoFile) {
      platform::RemoveFile(TableFilePath());
    } else {
      user_stream_.reset();
    }
    throw;
  }
}

// ---- Index order ------------------------------------------------------------------

void TDbfTable::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (!dbf_file_ || !dbf_file_->Active()) return;
  int32_t rec_no = 1;
  if (cursor_) {
    UpdateCursorPos();
    rec_no = cursor_->GetPhysicalRecNo();
  }
  ApplyIndexName(rec_no);
}

void TDbfTable::ApplyIndexName(int32_t rec_no) {
  const std::string trimmed = Trim(index_name_);
  const std::string name = ResolveIndexName(trimmed);
  const bool found = !name.empty() && dbf_file_->GetIndexByName(name) != nullptr;
  cursor_.reset();
  // Every order is physical until index cursors exist; an index that is
  // found keeps its name for then.
  current_index_file_ = nullptr;
  cursor_ = std::make_unique<TDbfCursor>(dbf_file_.get());
  if (!found) index_name_.clear();
  cursor_->SetPhysicalRecNo(rec_no);
  if (State() == dsBrowse) Resync({});
  if (!trimmed.empty() && !found) throw EDbfError(MsgIndexNotExist, name);
}

void TDbfTable::RefreshIndexDefs() { FieldDefs().Update(); }

// ---- Filters and searching -----------------------------------------------------------

void TDbfTable::CompileFilter(const std::string& text) {
  if (text.empty()) return;
  if (!filter_parser_ && dbf_file_ && dbf_file_->Active()) {
    filter_parser_ = std::make_unique<TDbfParser>(dbf_file_.get());
    filter_parser_->SetUseRawStrings(false);
  }
  if (!filter_parser_) return;
  filter_parser_->SetAllowPartialMatch(!FilterOptions().Contains(foNoPartialCompare));
  filter_parser_->SetIgnoreCase(FilterOptions().Contains(foCaseInsensitive));
  filter_parser_->Parse(text);
}

bool TDbfTable::PassesFilter(bool accept) {
  if (!Filter().empty() && filter_parser_ && !filter_parser_->ExpressionText().empty()) {
    accept = filter_parser_->Evaluate(filter_record_)[0] != 0;
  }
  if (accept && OnFilterRecord) accept = RunFilterRecordEvent();
  return accept;
}

void TDbfTable::ApplyFilterText(const std::string& text) {
  if (text == Filter()) return;
  const std::string previous = Filter();
  try {
    CompileFilter(text);
  } catch (...) {
    // The filter in force stays the previous one.
    if (filter_parser_) {
      try {
        if (previous.empty()) {
          filter_parser_->Reset();
        } else {
          filter_parser_->Parse(previous);
        }
      } catch (...) {
        filter_parser_.reset();
      }
    }
    throw;
  }
}

void TDbfTable::ApplyFiltered(bool /*filtered*/) {
  if (!cursor_) return;
  // The framework re-reads its buffers next, from the active record.
  UpdateCursorPos();
  CursorPosChanged();
}

bool TDbfTable::FindFilteredRecord(bool restart, bool go_forward) {
  if (!cursor_) return false;
  CheckBrowseMode();
  DoBeforeScroll();
  const int32_t start = ReadRecNo();
  // Searching on from where the user is, not from where filling the ring
  // left the cursor.
  if (!restart) UpdateCursorPos();
  find_filtering_ = true;
  bool found = false;
  try {
    if (go_forward) {
      if (restart) cursor_->First();
      found = FetchRecord(temp_buffer_, gmNext, true) == grOK;
    } else {
      if (restart) cursor_->Last();
      found = FetchRecord(temp_buffer_, gmPrior, true) == grOK;
    }
  } catch (...) {
    find_filtering_ = false;
    throw;
  }
  find_filtering_ = false;
  if (!found) cursor_->SetSequentialRecNo(start);
  CursorPosChanged();
  Resync({});
  return found;
}

bool TDbfTable::LocateRecord(const std::string& key_fields,
                             const std::vector<TVariant>& key_values, TLocateOptions options,
                             bool /*sync_cursor*/) {
  DoBeforeScroll();
  DisableControls();
  bool found = false;
  try {
    const TBookmark start = GetBookmark();
    found = FindMatchingRecord(key_fields, key_values, options);
    if (found) {
      DoAfterScroll();
    } else {
      GotoBookmark(start);
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return found;
}

bool TDbfTable::FindMatchingRecord(const std::string& key_fields,
                                   const std::vector<TVariant>& key_values,
                                   TLocateOptions options) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TField*> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = key_fields.find(';', start);
    const std::string name = Trim(key_fields.substr(start, end - start));
    fields.push_back(&FieldByName(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (key_values.size() != fields.size()) return false;
  bool found = false;
  First();
  while (!Eof() && !found) {
    found = true;
    for (size_t i = 0; i < fields.size() && found; ++i) {
      found = MatchFieldValue(*fields[i], key_values[i], i + 1 == fields.size(), options);
    }
    if (!found) Next();
  }
  return found;
}

bool TDbfTable::MatchFieldValue(TField& field, const TVariant& value, bool last_key,
                                TLocateOptions options) {
  const bool partial = options.Contains(loPartialKey) && last_key;
  if (field.DataType() == ftString) {
    const std::string wanted = VariantText(value);
    const std::string text = field.AsString();
    const bool ignore_case = options.Contains(loCaseInsensitive);
    const bool same = ignore_case ? SameTextIgnoringCase(text, wanted) : text == wanted;
    if (same || !partial || text.size() <= wanted.size()) return same;
    if (wanted.empty()) return true;
    const std::string head = text.substr(0, wanted.size());
    return ignore_case ? SameTextIgnoringCase(head, wanted) : head == wanted;
  }
  struct Visitor {
    TField& field;
    bool operator()(std::monostate) const { return field.IsNull(); }
    bool operator()(bool b) const { return !field.IsNull() && field.AsBoolean() == b; }
    bool operator()(int64_t i) const {
      return !field.IsNull() && field.AsFloat() == static_cast<double>(i);
    }
    bool operator()(double d) const { return !field.IsNull() && field.AsFloat() == d; }
    bool operator()(const std::string& s) const { return field.AsString() == s; }
  };
  return std::visit(Visitor{field}, value);
}

// ---- Master and detail ------------------------------------------------------------

void TDbfTable::MasterChanged() {
  CheckBrowseMode();
  // Restricting to the master's key needs an index order; in physical order
  // every record shows.
}

void TDbfTable::MasterDisabled() {}

// ---- Errors ------------------------------------------------------------------------

void TDbfTable::ReportError(const std::exception& error) {
  recordset::ReportError(error.what());
}
