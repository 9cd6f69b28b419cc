// The table file's byte layout is drawn in dbf/table_format.h.

#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/lang_id.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/system.h"

namespace {

using namespace table_format;

[[noreturn]] void ThrowInvalid(const std::string& file_name, const std::string& what) {
  throw EDbfError(MsgInvalidDbfFile, file_name, what);
}

// A byte of the header as a message shows it: 'Q', or 0x05 when it is no
// printable ASCII character.
std::string ByteText(uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + static_cast<char>(byte) + "'";
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

std::string UpperName(std::string name) {
  platform::AnsiUpperBuff(name.data(), static_cast<int>(name.size()));
  return name;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && UpperName(a) == UpperName(b);
}

std::string ChangeExtension(const std::string& file_name, const std::string& extension) {
  size_t slash = file_name.find_last_of("/\\");
  size_t dot = file_name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return file_name.substr(0, dot) + extension;
  }
  return file_name + extension;
}

// Restores the header and record size of the table when a pass over the
// descriptors (which borrows them) ends, also by an exception.
class GeometryGuard {
 public:
  GeometryGuard(TPagedFile& file, int32_t header_size, int32_t record_size)
      : file_(file), header_size_(header_size), record_size_(record_size) {}
  ~GeometryGuard() {
    file_.SetHeaderSize(header_size_);
    file_.SetRecordSize(record_size_);
  }

 private:
  TPagedFile& file_;
  int32_t header_size_;
  int32_t record_size_;
};

TableIndexFactory& FactorySlot() {
  static TableIndexFactory factory;
  return factory;
}

}  // namespace

void SetTableIndexFactory(TableIndexFactory factory) { FactorySlot() = std::move(factory); }
const TableIndexFactory& GetTableIndexFactory() { return FactorySlot(); }

TDbfFile::TDbfFile() : field_defs_(std::make_unique<TDbfFieldDefs>()) {}

TDbfFile::~TDbfFile() {
  try {
    Close();
  } catch (...) {
    // Closing writes the header; a destructor has nobody to tell.
  }
}

void TDbfFile::SetTableFormat(TTableFormat format) {
  table_format_ = format;
  field_defs_->SetTableFormat(format);
}

void TDbfFile::SetRecordSize(int32_t size) {
  if (size == RecordSize()) return;
  TPagedFile::SetRecordSize(size);
  prev_buffer_.assign(static_cast<size_t>(std::max(size, 0)), 0);
}

void TDbfFile::SetUseFloatFields(bool use) { field_defs_->SetUseFloatFields(use); }

// ---- Opening ---------------------------------------------------------

void TDbfFile::Open() {
  if (Active()) return;
  open_aborted_ = false;
  OpenFile();
  if (IsCreateMode(Mode())) return;
  try {
    ReadTableHeader();
  } catch (...) {
    Close();
    throw;
  }
}

void TDbfFile::ReadTableHeader() {

  RecognizeFormat();
  int32_t header_size = ReadLE16(Header() + kHeaderSizeOffset);
  int32_t record_size = ReadLE16(Header() + kRecordSizeOffset);
  SetRecordSize(record_size);
  SetHeaderSize(header_size);
  if (header_size == 0 || record_size == 0) {
    SetHeaderSize(0);
    SetRecordSize(0);
    SetRecordCount(0);
    open_aborted_ = true;
    return;
  }

  // A header that claims more than the file holds is no table of ours: it
  // would make the count correction below write far behind the data.
  if (header_size > Stream()->Size()) {
    ThrowInvalid(FileName(), "the header size " + std::to_string(header_size) +
                                 " lies past the end of the file (" +
                                 std::to_string(Stream()->Size()) + " bytes)");
  }

  // The count on disk trails the file after a process was killed between
  // writing records and counting them (or leads it, in a file left by
  // other programs). In shared modes the correction is worked out and
  // written under the header lock, like every other change of the count,
  // from the header as it is then: other processes may be appending.
  // A read-only handle keeps the correction to itself.
  const bool shared = NeedLocks() && Mode() != amReadOnly;
  const bool locked = shared && LockPage(0, true);
  if (shared) ReadHeader();
  const uint32_t count =
      shared ? CommittedCount(0) : static_cast<uint32_t>(GetRecordCount());
  if (count != ReadLE32(Header() + kRecordCountOffset)) {
    WriteLE32(Header() + kRecordCountOffset, count);
    if (Mode() != amReadOnly) WriteTableHeader(/*end_of_file=*/true);
  }
  if (locked) UnlockPage(0);

  if (table_format_ == tfDBase7) {
    std::string name = GetLanguageName();
    file_code_page_ = CodePageFromLangName(name);
    file_lang_id_ = LangIdFromLangName(name);
  } else {
    file_lang_id_ = Header()[kLangIdOffset];
    file_code_page_ = LangIdInfo(file_lang_id_).code_page;
  }
  use_code_page_ = file_code_page_ != 0 ? file_code_page_ : DbfGlobals().DefaultCodePage();

  ReadFieldDefs();

  if (HasBlobFields()) OpenMemoFile();
  if (table_format_ != tfFoxPro) {
    uint8_t& version = Header()[kVersionOffset];
    version = HasBlobFields() ? static_cast<uint8_t>(version | kVersionMemo)
                              : static_cast<uint8_t>(version & ~kVersionMemo);
    if (Header()[kMdxFlagOffset] != 0) OpenProductionIndex();
  }
  for (const auto& index : index_files_) {
    if (index.get() != production_index_) index->OpenIndexFile();
  }
}

void TDbfFile::RecognizeFormat() {
  SetHeaderSize(kFixedPart);
  const uint8_t version = Header()[kVersionOffset];
  TTableFormat format = FormatOfVersion(version, Header()[kLangIdOffset]);
  if (format == tfUnknown) {
    ThrowInvalid(FileName(), "the version byte " + ByteText(version) + " names no table format");
  }
  SetTableFormat(format);
}

void TDbfFile::OpenMemoFile() {
  std::string memo_name = ChangeExtension(FileName(), GetMemoExtension());
  if (!platform::FileExists(memo_name) && !IsMemoryMode(Mode())) {
    memo_file_ = std::make_unique<TNullMemoFile>(this);
  } else if (table_format_ == tfFoxPro) {
    memo_file_ = std::make_unique<TFoxProMemoFile>(this);
  } else {
    memo_file_ = std::make_unique<TDbaseMemoFile>(this);
  }
  memo_file_->SetFileName(memo_name);
  memo_file_->SetMode(Mode());
  memo_file_->SetAutoCreate(false);
  memo_file_->SetRequestedBlockSize(0);
  memo_file_->SetTableFormat(table_format_);
  memo_file_->Open();
}

void TDbfFile::OpenProductionIndex() {
  std::string mdx_name = ChangeExtension(FileName(), ".mdx");
  if (!platform::FileExists(mdx_name)) {
    bool go_on = on_index_missing_ ? on_index_missing_() : true;
    if (go_on) {
      Header()[kMdxFlagOffset] = 0;
    } else {
      open_aborted_ = true;
    }
    return;
  }
  const TableIndexFactory& factory = GetTableIndexFactory();
  if (!factory) return;  // no index support linked in: the table works without it
  std::unique_ptr<TableIndex> index = factory(*this, mdx_name);
  index->SetMode(Mode());
  index->SetAutoCreate(false);
  index->OpenIndexFile();
  if (index->IgnoreIndex()) return;
  production_index_ = index.get();
  for (const std::string& tag : index->TagNames()) index_names_.push_back({tag, index.get()});
  index_files_.push_back(std::move(index));
}

void TDbfFile::ReadFieldDefs() {
  const bool level7 = table_format_ == tfDBase7;
  const int32_t descriptor_size = level7 ? kDescriptorSize7 : kDescriptorSize;
  const int32_t fixed_part = level7 ? kFixedPart7 : kFixedPart;
  const int32_t header_size = HeaderSize();
  const int32_t record_size = RecordSize();

  field_defs_->Clear();
  lock_field_def_ = nullptr;
  null_flags_field_def_ = nullptr;
  auto_inc_present_ = false;

  GeometryGuard restore(*this, header_size, record_size);
  SetHeaderSize(fixed_part);
  SetRecordSize(descriptor_size);

  const int32_t count = (header_size - fixed_part) / descriptor_size;
  if (count < 1) throw EDbfError(MsgInvalidFieldCount, std::max(count, 0));
  if (count > kMaxFields) throw EDbfError(MsgInvalidFieldCount, count);

  uint8_t desc[kDescriptorSize7];
  int32_t offset = kStatusSize;
  int32_t null_bit = 0;
  int32_t i = 1;
  for (;;) {
    std::memset(desc, 0, sizeof desc);
    if (ReadRecord(i, desc) < descriptor_size) {
      ThrowInvalid(FileName(), "the descriptor of field " + std::to_string(i) +
                                   " is cut off by the end of the file");
    }
    const int name_length = level7 ? kNameLength7 : kNameLength;
    const uint8_t* name_end =
        FindByte(desc + kNameOffset, 0, name_length);
    size_t name_size = name_end ? static_cast<size_t>(name_end - desc) : name_length;
    std::string name = UpperName(std::string(reinterpret_cast<const char*>(desc), name_size));

    uint8_t letter;
    int32_t size, decimals, auto_inc = 0;
    bool nullable = false;
    if (level7) {
      letter = desc[kTypeOffset7];
      size = desc[kSizeOffset7];
      decimals = desc[kDecimalsOffset7];
      auto_inc = static_cast<int32_t>(ReadLE32(desc + kAutoIncOffset7));
      if (letter == '+') auto_inc_present_ = true;
    } else {
      letter = desc[kTypeOffset];
      size = desc[kSizeOffset];
      decimals = desc[kDecimalsOffset];
      // Character fields wider than 255 bytes keep the high byte of their
      // size in the decimals byte (FoxPro, and Clipper-style dBase III
      // tables); a character field has no decimals otherwise.
      if (letter == 'C') {
        size += 256 * decimals;
        decimals = 0;
      }
      if (table_format_ == tfFoxPro) {
        nullable = (desc[kFlagsOffset] & kFlagNullable) != 0 && name != kNullFlagsFieldName;
      }
    }

    TDbfFieldDef* def = field_defs_->Add();
    def->SetFieldName(name);
    def->SetOffset(offset);
    def->SetSize(size);
    def->SetPrecision(decimals);
    def->SetAutoIncNext(auto_inc);
    def->SetNativeFieldType(letter);
    def->SetNullPosition(nullable ? null_bit++ : -1);

    // Names in messages: the field's number, and its name in UTF-8.
    auto field_text = [&] {
      return "field " + std::to_string(i) + " (" +
             platform::CodePageToUtf8(use_code_page_, name) + ")";
    };
    if (name.empty()) ThrowInvalid(FileName(), "field " + std::to_string(i) + " has an empty name");
    if (def->FieldType() == ftUnknown) {
      ThrowInvalid(FileName(), field_text() + " has the unknown type " + ByteText(letter));
    }
    // A field must lie inside the record, as stored and as the engine will
    // read it (normalising may widen a field, e.g. a logical of size 0).
    const int64_t end = static_cast<int64_t>(offset) + std::max(size, def->Size());
    if (end > record_size) {
      ThrowInvalid(FileName(), field_text() + " ends at byte " + std::to_string(end) +
                                   ", past the record of " + std::to_string(record_size) +
                                   " bytes");
    }
    if (name == kLockFieldName) {
      def->SetIsSystemField(true);
      lock_field_def_ = def;
      lock_user_length_ = std::min<int32_t>(def->Size() - kLockInfoSize,
                                            DbfGlobals().ComputerNameLength());
      lock_user_length_ = std::max(lock_user_length_, 0);
    } else if (name == kNullFlagsFieldName) {
      def->SetIsSystemField(true);
      null_flags_field_def_ = def;
    }
    offset += size;

    uint8_t next = ReadChar();
    ++i;
    if (i > count || next == kTerminator) break;
  }
  if (field_defs_->Count() > kMaxFields) throw EDbfError(MsgInvalidFieldCount, field_defs_->Count());
  // Nullable fields need a null-flags field with room for their bits.
  if (null_flags_field_def_ != nullptr && null_bit > 8 * null_flags_field_def_->Size()) {
    ThrowInvalid(FileName(), std::to_string(null_bit) + " fields are nullable, but " +
                                 std::string(kNullFlagsFieldName) + " holds only " +
                                 std::to_string(8 * null_flags_field_def_->Size()) + " flags");
  }
  if (null_flags_field_def_ == nullptr && null_bit > 0) {
    for (int k = 0; k < field_defs_->Count(); ++k) field_defs_->Items(k)->SetNullPosition(-1);
  }

  if (level7) {
    int64_t position = Stream()->Position();
    if (position + kPropertiesHeaderSize < header_size) {
      ReadFieldProperties(static_cast<int32_t>(position), header_size);
    }
  }
}

void TDbfFile::ReadFieldProperties(int32_t position, int32_t header_size) {
  uint8_t head[kPropertiesHeaderSize];
  if (ReadBlock(head, kPropertiesHeaderSize, position) < kPropertiesHeaderSize) return;
  const int entries = ReadLE16(head + kPropertyCountOffset);
  const int32_t first = ReadLE16(head + kPropertyFirstOffset);
  for (int e = 0; e < entries; ++e) {
    int64_t at = static_cast<int64_t>(position) + first + static_cast<int64_t>(e) * kPropertyEntrySize;
    if (at + kPropertyEntrySize > header_size) break;
    uint8_t entry[kPropertyEntrySize];
    if (ReadBlock(entry, kPropertyEntrySize, at) < kPropertyEntrySize) break;
    int field_no = ReadLE16(entry + kPropertyFieldOffset);
    if (field_no < 1 || field_no > field_defs_->Count()) continue;
    TDbfFieldDef* def = field_defs_->Items(field_no - 1);
    uint8_t kind = entry[kPropertyKindOffset];
    int64_t data_at = static_cast<int64_t>(position) + ReadLE16(entry + kPropertyDataOffset);
    int32_t data_length = ReadLE16(entry + kPropertyLengthOffset);
    if (kind == kPropertyRequired) {
      def->SetRequired(true);
      continue;
    }
    uint8_t* target = nullptr;
    if (kind == kPropertyDefault || kind == kPropertyMinimum || kind == kPropertyMaximum) {
      def->AllocBuffers();
      if (kind == kPropertyDefault) {
        target = def->DefaultBuffer();
        def->SetHasDefault(true);
      } else if (kind == kPropertyMinimum) {
        target = def->MinimumBuffer();
        def->SetHasMinimum(true);
      } else {
        target = def->MaximumBuffer();
        def->SetHasMaximum(true);
      }
    }
    if (target == nullptr) continue;
    // The buffers hold the field's size; longer data is cut.
    int32_t length = std::min<int32_t>(data_length, def->BufferSize());
    if (length > 0) ReadBlock(target, length, data_at);
  }
}

// ---- Creating --------------------------------------------------------

void TDbfFile::CreateFromFieldDefs(TDbfFieldDefs& defs, int32_t memo_block_size) {
  const bool level7 = table_format_ == tfDBase7;
  const bool foxpro = table_format_ == tfFoxPro;
  const int32_t descriptor_size = level7 ? kDescriptorSize7 : kDescriptorSize;
  const int32_t fixed_part = level7 ? kFixedPart7 : kFixedPart;

  SetRecordCount(0);
  if (file_lang_id_ == 0) file_lang_id_ = DbfGlobals().DefaultLangId();
  file_code_page_ = LangIdInfo(file_lang_id_).code_page;
  use_code_page_ = file_code_page_ != 0 ? file_code_page_ : DbfGlobals().DefaultCodePage();

  SetHeaderSize(fixed_part);
  SetRecordSize(descriptor_size);
  std::memset(Header(), 0, static_cast<size_t>(fixed_part));
  if (level7) {
    Header()[kVersionOffset] = kVersionDbase7;
    std::string lang_name =
        BuildLangName(file_code_page_, LangIdInfo(file_lang_id_).locale, /*fox_style=*/false);
    lang_name.resize(std::min<size_t>(lang_name.size(), kLangNameSize - 1));
    std::memcpy(Header() + kLangNameOffset, lang_name.data(), lang_name.size());
  } else {
    Header()[kVersionOffset] = foxpro ? kVersionFoxPro : kVersionDbase;
    Header()[kLangIdOffset] = table_format_ == tfDBase3 ? 0 : file_lang_id_;
  }

  field_defs_->Clear();
  lock_field_def_ = nullptr;
  null_flags_field_def_ = nullptr;
  auto_inc_present_ = false;
  int32_t offset = kStatusSize;
  bool has_blobs = false;
  int32_t written = 0;
  // The header's sizes decide the table's geometry however the loop ends.
  auto finish = [this] {
    TPagedFile::WriteHeader();
    SetRecordSize(ReadLE16(Header() + kRecordSizeOffset));
    SetHeaderSize(ReadLE16(Header() + kHeaderSizeOffset));
    WriteHeader();
  };
  try {
    for (int i = 0; i < defs.Count(); ++i) {
      TDbfFieldDef* def = defs.Items(i);
      if (copy_date_time_as_string_ && def->FieldType() == ftDateTime) {
        def->SetFieldType(ftString);
        def->SetSize(22);
      }
      def->SetFieldName(UpperName(def->FieldName()));
      def->SetOffset(offset);
      const uint8_t letter = def->NativeFieldType();
      const int32_t size = def->Size();
      const int32_t decimals = def->Precision();
      const bool wide_char = foxpro && letter == 'C';
      if ((!wide_char && size > 255) || decimals > 255 || size < 0) {
        throw EDbfError(MsgFieldSizeTooLarge, def->FieldName(), size);
      }
      if (static_cast<int64_t>(offset) + size > kMaxRecordSize) {
        throw EDbfError(MsgRecordTooLarge, static_cast<int64_t>(offset) + size);
      }

      uint8_t desc[kDescriptorSize7] = {};
      const std::string& name = def->FieldName();
      const size_t max_name = level7 ? kNameLength7 - 1 : kNameLength - 1;
      std::memcpy(desc, name.data(), std::min(name.size(), max_name));
      if (level7) {
        desc[kTypeOffset7] = letter;
        desc[kSizeOffset7] = static_cast<uint8_t>(size);
        desc[kDecimalsOffset7] = static_cast<uint8_t>(decimals);
        WriteLE32(desc + kAutoIncOffset7, static_cast<uint32_t>(def->AutoIncNext()));
      } else {
        desc[kTypeOffset] = letter;
        desc[kSizeOffset] = static_cast<uint8_t>(size & 0xFF);
        desc[kDecimalsOffset] =
            static_cast<uint8_t>(wide_char ? (size >> 8) & 0xFF : decimals);
        if (foxpro) WriteLE32(desc + kFieldOffsetOffset, static_cast<uint32_t>(offset));
      }
      uint8_t& version = Header()[kVersionOffset];
      if (version == kVersionFoxPro &&
          (letter == '+' || letter == '0' || letter == 'O' || letter == 'T' || letter == 'Y')) {
        version = kVersionVisualFoxPro;
      }
      if (version == kVersionVisualFoxPro && letter == '+') version = kVersionVisualFoxProAutoInc;

      TDbfFieldDef* copy = field_defs_->Add();
      copy->Assign(*def);
      copy->SetOffset(offset);
      copy->SetAutoIncNext(0);
      if (letter == '+' && level7) auto_inc_present_ = true;
      if (def->IsBlobType()) has_blobs = true;

      WriteRecord(i + 1, desc);
      ++written;
      offset += size;
    }
    uint8_t terminator = kTerminator;
    WriteBlock(&terminator, 1, fixed_part + static_cast<int64_t>(written) * descriptor_size);

    uint8_t& version = Header()[kVersionOffset];
    if (has_blobs) {
      switch (table_format_) {
        case tfDBase3:
          version |= kVersionMemo;
          break;
        case tfFoxPro:
          if (version == kVersionFoxPro) version = kVersionFoxProMemo;
          break;
        default:
          version |= kVersionDbase4Memo;
          break;
      }
    }
    WriteLE16(Header() + kRecordSizeOffset, static_cast<uint16_t>(offset));
    int32_t new_header_size = descriptor_size * written + fixed_part + 1;  // + the terminator
    if (foxpro) new_header_size += kFoxProBacklinkSize;
    WriteLE16(Header() + kHeaderSizeOffset, static_cast<uint16_t>(new_header_size));
  } catch (...) {
    finish();
    throw;
  }
  finish();

  if (has_blobs && !memo_file_) {
    if (foxpro) {
      memo_file_ = std::make_unique<TFoxProMemoFile>(this);
    } else {
      memo_file_ = std::make_unique<TDbaseMemoFile>(this);
    }
    memo_file_->SetFileName(ChangeExtension(FileName(), GetMemoExtension()));
    memo_file_->SetMode(Mode());
    memo_file_->SetAutoCreate(AutoCreate());
    memo_file_->SetRequestedBlockSize(memo_block_size);
    memo_file_->SetTableFormat(table_format_);
    memo_file_->Open();
  }
}

// ---- Header ----------------------------------------------------------

void TDbfFile::WriteHeader() {
  if (!NeedLocks() || HeaderSize() < kRecordCountOffset + kRecordCountSize) {
    WriteTableHeader(/*end_of_file=*/true);
    return;
  }
  const bool locked = LockPage(0, true);
  uint8_t count[kRecordCountSize];
  if (ReadBlock(count, sizeof count, HeaderOffset() + kRecordCountOffset) == sizeof count) {
    std::memcpy(Header() + kRecordCountOffset, count, sizeof count);
  }
  WriteLE32(Header() + kRecordCountOffset, CommittedCount(0));
  WriteTableHeader(/*end_of_file=*/true);
  if (locked) UnlockPage(0);
}

void TDbfFile::StampHeader() {
  if (!NeedLocks()) {
    WriteHeader();
    return;
  }
  const bool locked = LockPage(0, true);
  ReadHeader();
  if (HeaderSize() >= kRecordCountOffset + kRecordCountSize) {
    WriteLE32(Header() + kRecordCountOffset, CommittedCount(0));
  }
  WriteTableHeader(/*end_of_file=*/true);
  if (locked) UnlockPage(0);
}

void TDbfFile::WriteTableHeader(bool end_of_file) {
  if (HeaderSize() == 0) return;
  platform::LocalDateTime now = platform::Now();
  Header()[kDateYearOffset] = static_cast<uint8_t>(now.year - 1900);
  Header()[kDateMonthOffset] = static_cast<uint8_t>(now.month);
  Header()[kDateDayOffset] = static_cast<uint8_t>(now.day);
  TPagedFile::WriteHeader();
  if (end_of_file) WriteEndOfFile();
}

void TDbfFile::WriteEndOfFile() {
  const uint8_t eof = kEndOfFile;
  const bool had_error = WriteError();
  if (!NeedLocks()) {
    WriteBlock(&eof, 1, CalcPageOffset(GetRecordCount() + 1));
  } else {
    // Appenders write a record only while they hold its lock: holding the
    // lock of the record after the last one, and finding nothing there but
    // perhaps an earlier end-of-file byte, the byte cannot hit a record.
    const int32_t last = GetRecordCount();
    if (!LockPage(last + 1, false)) return;
    const int64_t at = CalcPageOffset(last + 1);
    const int64_t size = Stream() != nullptr ? Stream()->Size() : -1;
    if (size >= at && size <= at + 1) WriteBlock(&eof, 1, at);
    UnlockPage(last + 1);
  }
  if (!had_error) ResetError();
}

uint32_t TDbfFile::CommittedCount(int32_t own) {
  int64_t count = HeaderSize() >= kRecordCountOffset + kRecordCountSize
                      ? ReadLE32(Header() + kRecordCountOffset)
                      : 0;
  if (!NeedLocks()) return static_cast<uint32_t>(std::max<int64_t>(count, own));
  const int32_t present = GetRecordCount();
  // A count past the records in the file (a process killed by an older
  // version of this engine, another program) comes back to them.
  count = std::min<int64_t>(count, present);
  while (count < present) {
    const int32_t next = static_cast<int32_t>(count + 1);
    if (next != own && !SettledRecord(next)) break;
    count = next;
  }
  return static_cast<uint32_t>(count);
}

bool TDbfFile::SettledRecord(int32_t n) {
  // Its appender still writing it: the one who counts it is that appender.
  if (!LockPage(n, false)) return false;
  const int64_t at = CalcPageOffset(n);
  uint8_t status = 0;
  bool settled = ReadBlock(&status, 1, at) == 1 && (status == kLiveRecord || status == kDeletedRecord);
  if (!settled) {
    // Nobody is writing it and a later record is in the file: it will stay
    // a gap. Deleted, it holds the count up no longer.
    const uint8_t deleted = kDeletedRecord;
    const bool had_error = WriteError();
    ResetError();
    settled = !WriteBlock(&deleted, 1, at);
    if (!had_error) ResetError();
  }
  UnlockPage(n);
  return settled;
}

// ---- Write order in the exclusive modes --------------------------------
//
// The table's stream holds appended records back and writes them out a
// run at a time, as does the memo file's. Before a run of records (or any
// other write) reaches the table file, the memo file's held-back blocks
// and its header go out, so no record on disk points past the memo file's
// end or past its next-free pointer. After the run the header on disk is
// rewritten with the count of whole records now in the file: a process
// killed at any moment leaves at most the records still held back
// uncounted, and never a count of records that are not there.

bool TDbfFile::BeforeFileWrite() {
  if (memo_file_ == nullptr || !memo_file_->Active()) return true;
  return memo_file_->WriteOut();
}

void TDbfFile::AfterFileWrite(bool written, int64_t file_size) {
  if (HeaderSize() < kRecordCountOffset + kRecordCountSize || RecordSize() <= 0) return;
  const int64_t first = CalcPageOffset(1);
  const int64_t whole = file_size > first ? (file_size - first) / RecordSize() : 0;
  const uint32_t held = ReadLE32(Header() + kRecordCountOffset);
  const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(held, whole));
  if (!written) {
    // Held-back records were lost with the failed write: the count in
    // memory must not claim them when the header is written later.
    if (count < held) {
      WriteLE32(Header() + kRecordCountOffset, count);
      TPagedFile::WriteHeader();
    }
    return;
  }
  header_image_.assign(Header(), Header() + HeaderSize());
  WriteLE32(header_image_.data() + kRecordCountOffset, count);
  WriteBlock(header_image_.data(), HeaderSize(), HeaderOffset());
}

bool TDbfFile::HasBlobFields() const {
  for (int i = 0; i < field_defs_->Count(); ++i) {
    if (field_defs_->Items(i)->IsBlobType()) return true;
  }
  return false;
}

std::string TDbfFile::GetMemoExtension() const {
  return table_format_ == tfFoxPro ? ".fpt" : ".dbt";
}

uint8_t TDbfFile::GetLanguageId() const { return HeaderSize() > kLangIdOffset ? Header()[kLangIdOffset] : 0; }

std::string TDbfFile::GetLanguageName() const {
  if (table_format_ != tfDBase7 || HeaderSize() < kLangNameOffset + kLangNameSize) return {};
  return std::string(reinterpret_cast<const char*>(Header() + kLangNameOffset), kLangNameSize);
}

TDbfFieldDef* TDbfFile::FindFieldDef(const std::string& name) const {
  std::string upper = UpperName(name);
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TDbfFieldDef* def = field_defs_->Items(i);
    if (def->FieldName() == upper) return def;
  }
  return nullptr;
}

// ---- Field values ----------------------------------------------------

field_codec::RecordContext TDbfFile::CodecContext() const {
  field_codec::RecordContext context;
  context.table_format = table_format_;
  context.date_time_handling = date_time_handling_;
  context.null_flags_field = null_flags_field_def_;
  context.field_defs = field_defs_.get();
  context.record_size = RecordSize();
  return context;
}

bool TDbfFile::GetFieldData(int column, TFieldType type, void* dest,
                            const uint8_t* record) const {
  if (column < 0 || column >= field_defs_->Count()) return false;
  return GetFieldDataFromDef(field_defs_->Items(column), type, dest, record);
}

bool TDbfFile::GetFieldDataFromDef(const TDbfFieldDef* def, TFieldType type, void* dest,
                                   const uint8_t* record) const {
  if (def == nullptr) return false;
  return field_codec::GetFieldDataFromDef(CodecContext(), *def, type, dest, record);
}

void TDbfFile::SetFieldData(int column, TFieldType type, const void* value,
                            uint8_t* record) const {
  if (column < 0 || column >= field_defs_->Count()) return;
  field_codec::SetFieldDataFromDef(CodecContext(), *field_defs_->Items(column), type, value,
                                   record);
}

void TDbfFile::SetFieldNullFlag(uint8_t* record, const TDbfFieldDef* def, bool is_null) const {
  if (def != nullptr) field_codec::SetFieldNullFlag(CodecContext(), record, *def, is_null);
}

void TDbfFile::InitRecord(uint8_t* record) const { field_codec::InitRecord(CodecContext(), record); }

// ---- Records ---------------------------------------------------------

int32_t TDbfFile::AppendRecord(uint8_t* record) {
  // Another process may be appending record n: take the next free number.
  // The count is read before the lock is taken, so another process may have
  // written record n and let go of its lock in between: a number counts as
  // ours only when, while we hold its lock, the record is still missing or
  // is a gap (another process wrote a later record first; a gap has no
  // status byte of a written record).
  int32_t n = GetRecordCount() + 1;
  for (;; ++n) {
    if (!LockPage(n, false)) {
      // A number past the records may also be held for a moment by a
      // process writing the end-of-file byte there, which it does under
      // the header lock: once that lock is free, such a number is free too.
      // Passing it by would leave a gap.
      if (n <= GetRecordCount()) continue;
      const bool header_locked = LockPage(0, true);
      const bool got = LockPage(n, false);
      if (header_locked) UnlockPage(0);
      if (!got) continue;
    }
    if (GetRecordCount() < n) break;
    uint8_t status = 0;
    ReadBlock(&status, 1, CalcPageOffset(n));
    if (status != kLiveRecord && status != kDeletedRecord) break;
    UnlockPage(n);
  }

  try {
    AssignAutoIncValues(record);
    for (const auto& index : index_files_) {
      if (index->CheckKeyViolation(record)) index->RaiseKeyViolation();
    }
  } catch (...) {
    UnlockPage(n);
    throw;
  }
  for (size_t k = 0; k < index_files_.size(); ++k) {
    index_files_[k]->InsertKeys(n, record);
    if (index_files_[k]->WriteError()) {
      UnlockPage(n);
      UndoAppend(n, record, k + 1, /*index_failed=*/true);
    }
  }

  // The record first, then the count. The record's lock goes before the
  // header lock is taken: a process that commits meanwhile may count the
  // record, and whoever commits last finds every record whole and unlocked,
  // so the count ends up taking in all of them.
  if (lock_field_def_ != nullptr) WriteLockInfo(record);
  WriteRecord(n, record);
  if (WriteError()) {
    ResetError();
    CutPartialRecord(n);
    UnlockPage(n);
    UndoAppend(n, record, index_files_.size(), /*index_failed=*/false);
  }
  UnlockPage(n);

  // In the exclusive and memory modes nobody else writes the header, so
  // the copy in memory is the current one, and it reaches the disk with
  // the held-back records (see AfterFileWrite). The file ends right after
  // the record until the next header write puts the end-of-file byte
  // behind it (on closing).
  const bool locked = NeedLocks() && LockPage(0, true);
  if (NeedLocks()) ReadHeader();
  WriteLE32(Header() + kRecordCountOffset, CommittedCount(n));
  WriteTableHeader(/*end_of_file=*/false);
  if (locked) UnlockPage(0);
  if (WriteError()) {
    // The record is in the file but the header could not count it. Marked
    // deleted, it is never taken for a record that was appended.
    ResetError();
    if (LockPage(n, false)) {
      const uint8_t deleted = kDeletedRecord;
      WriteBlock(&deleted, 1, CalcPageOffset(n));
      UnlockPage(n);
    }
    UndoAppend(n, record, index_files_.size(), /*index_failed=*/false);
  }
  return n;
}

void TDbfFile::CutPartialRecord(int32_t n) {
  const int64_t start = CalcPageOffset(n);
  const int64_t end = CalcPageOffset(n + 1);
  bool cut = true;
  // In shared modes a process may append record n + 1 behind it: its lock
  // held, or bytes past this record, leave the bytes where they are. The
  // header lock tells appenders that find that lock held to wait for it
  // (see AppendRecord).
  const bool header_locked = NeedLocks() && LockPage(0, true);
  const bool locked = NeedLocks() && LockPage(n + 1, false);
  if (NeedLocks() && !locked) cut = false;
  const int64_t size = Stream() != nullptr ? Stream()->Size() : -1;
  if (size < start || size > end) cut = false;
  if (cut) {
    // The size the count is worked out from is n - 1 records already: the
    // file is cut at the byte where record n began.
    if (size > start) TruncateTo(start);
    const uint8_t eof = kEndOfFile;
    WriteBlock(&eof, 1, start);  // only where there is room for it
  } else if (size > start) {
    const uint8_t deleted = kDeletedRecord;
    WriteBlock(&deleted, 1, start);
  }
  if (locked) UnlockPage(n + 1);
  if (header_locked) UnlockPage(0);
  ResetError();
}

void TDbfFile::UndoAppend(int32_t rec_no, const uint8_t* record, size_t indexes_with_keys,
                          bool index_failed) {
  for (size_t k = 0; k < indexes_with_keys && k < index_files_.size(); ++k) {
    TableIndex* index = index_files_[k].get();
    index->DeleteKeys(rec_no, record);
    if (index->WriteError()) {
      index->ResetError();
      index_failed = true;
    }
  }
  ResetError();
  throw EDbfWriteError(index_failed ? MsgWriteIndexError : MsgWriteError);
}

void TDbfFile::LockRecord(int32_t rec_no, uint8_t* record) {
  if (!LockPage(rec_no, false)) throw EDbfError(MsgRecordLocked);
  ReadRecord(rec_no, record);
  std::memcpy(prev_buffer_.data(), record, prev_buffer_.size());
  if (lock_field_def_ != nullptr) {
    WriteLockInfo(record);
    WriteRecord(rec_no, record);
  }
}

void TDbfFile::UpdateRecord(int32_t rec_no, uint8_t* record) {
  for (const auto& index : index_files_) index->UpdateKeys(rec_no, prev_buffer_.data(), record);
  WriteRecord(rec_no, record);
  UnlockPage(rec_no);
}

void TDbfFile::NotifyRecordDeleted(int32_t rec_no, uint8_t* record) {
  for (const auto& index : index_files_) index->RecordDeleted(rec_no, record);
}

void TDbfFile::AssignAutoIncValues(uint8_t* record) {
  if (!auto_inc_present_) return;
  // In shared modes the whole header is taken from the disk, so that
  // writing it back below carries the current record count.
  const bool locked = NeedLocks() && LockPage(0, true);
  if (NeedLocks()) ReadHeader();
  for (int i = 0; i < field_defs_->Count(); ++i) {
    TDbfFieldDef* def = field_defs_->Items(i);
    if (def->NativeFieldType() != '+') continue;
    const int32_t slot = kFixedPart7 + kDescriptorSize7 * i + kAutoIncOffset7;
    int32_t next = def->AutoIncNext();
    if (NeedLocks()) {
      uint8_t bytes[kAutoIncSize7];
      if (ReadBlock(bytes, kAutoIncSize7, slot) == kAutoIncSize7) {
        next = static_cast<int32_t>(ReadLE32(bytes));
      }
    }
    SetFieldData(i, ftAutoInc, &next, record);
    int32_t following = static_cast<int32_t>(static_cast<uint32_t>(next) + 1u);
    def->SetAutoIncNext(following);
    if (slot + kAutoIncSize7 <= HeaderSize()) {
      WriteLE32(Header() + slot, static_cast<uint32_t>(following));
    }
  }
  WriteTableHeader(/*end_of_file=*/false);
  if (locked) UnlockPage(0);
}

void TDbfFile::WriteLockInfo(uint8_t* record) {
  if (lock_field_def_ == nullptr) return;
  const int32_t size = lock_field_def_->Size();
  if (size < kLockInfoSize) return;
  uint8_t* field = record + lock_field_def_->Offset();
  platform::LocalDateTime now = platform::Now();
  uint8_t* count = field + kLockCountOffset;
  WriteLE16(count, static_cast<uint16_t>(ReadLE16(count) + 1));
  field[kLockHourOffset] = static_cast<uint8_t>(now.hour);
  field[kLockMinuteOffset] = static_cast<uint8_t>(now.minute);
  field[kLockSecondOffset] = static_cast<uint8_t>(now.second);
  field[kLockYearOffset] = static_cast<uint8_t>(now.year - 1900);
  field[kLockMonthOffset] = static_cast<uint8_t>(now.month);
  field[kLockDayOffset] = static_cast<uint8_t>(now.day);
  uint8_t* user = field + kLockInfoSize;
  const int32_t user_size = size - kLockInfoSize;
  std::memset(user, ' ', static_cast<size_t>(user_size));
  const std::string& name = DbfGlobals().ComputerName();
  std::memcpy(user, name.data(),
              static_cast<size_t>(std::min<int32_t>({lock_user_length_, user_size,
                                                     static_cast<int32_t>(name.size())})));
}

// ---- Access ----------------------------------------------------------

void TDbfFile::TryExclusive() {
  TPagedFile::TryExclusive();
  if (!IsSharedMode(Mode())) {
    for (const auto& index : index_files_) index->TryExclusive();
    if (memo_file_) memo_file_->TryExclusive();
  }
}

void TDbfFile::EndExclusive() {
  for (const auto& index : index_files_) index->EndExclusive();
  if (memo_file_) memo_file_->EndExclusive();
  TPagedFile::EndExclusive();
}

void TDbfFile::Close() {
  if (!Active()) return;
  for (const auto& index : index_files_) index->CloseIndexFile();
  memo_file_.reset();
  CloseFile();
  if (production_index_ != nullptr) DropIndex(production_index_);
  production_index_ = nullptr;
  prev_buffer_.clear();
  prev_buffer_.shrink_to_fit();
  file_lang_id_ = 0;
}

// ---- Indexes ---------------------------------------------------------

TableIndex* TDbfFile::GetIndexByName(const std::string& name) const {
  for (const IndexName& entry : index_names_) {
    if (EqualsIgnoreCase(entry.name, name)) return entry.index;
  }
  return nullptr;
}

void TDbfFile::DropIndex(TableIndex* index) {
  index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                    [&](const IndexName& e) { return e.index == index; }),
                     index_names_.end());
  index_files_.erase(std::remove_if(index_files_.begin(), index_files_.end(),
                                    [&](const std::unique_ptr<TableIndex>& f) {
                                      return f.get() == index;
                                    }),
                     index_files_.end());
}

void TDbfFile::OpenIndex(const std::string& name, const std::string& expression,
                         TIndexOptions options, bool create) {
  TableIndex* index = GetIndexByName(name);
  if (index != nullptr && index == production_index_ && create) {
    index->DeleteTag(name);
    index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                      [&](const IndexName& e) {
                                        return e.index == index && EqualsIgnoreCase(e.name, name);
                                      }),
                       index_names_.end());
    index = nullptr;
  }
  TableIndex* opened_here = nullptr;
  if (index == nullptr && !name.empty()) {
    std::string file_name;
    if (HasExtension(name)) {
      file_name = ResolveFilePath(FileName().substr(0, FileName().find_last_of("/\\") + 1), name);
    } else if (production_index_ != nullptr) {
      index = production_index_;
    } else {
      file_name = ChangeExtension(FileName(), ".mdx");
    }
    if (index == nullptr) {
      const TableIndexFactory& factory = GetTableIndexFactory();
      if (!factory) return;
      std::unique_ptr<TableIndex> file = factory(*this, file_name);
      TFileAccessMode mode = amReadOnly;
      switch (Mode()) {
        case amMemoryCreate:
        case amMemoryOpen:
          mode = amMemoryCreate;
          break;
        case amExclusiveCreate:
        case amExclusiveOpen:
          mode = amExclusiveOpen;
          break;
        case amSharedCreate:
        case amSharedOpen:
          mode = amSharedOpen;
          break;
        default:
          mode = amReadOnly;
          break;
      }
      file->SetMode(mode);
      file->SetAutoCreate(create || !expression.empty());
      file->OpenIndexFile();
      if (file->IgnoreIndex()) return;
      if (file->Created() && expression.empty()) return;
      create = file->Created();
      index = file.get();
      opened_here = index;
      if (!HasExtension(name)) production_index_ = index;
      index_files_.push_back(std::move(file));
    }
    index_names_.push_back({name, index});
  }
  if (index == nullptr) return;
  if (!create && index == production_index_) create = index->FindTag(name) < 0;
  if (!create) return;

  bool went_exclusive = false;
  if (IsSharedMode(Mode())) {
    TryExclusive();
    went_exclusive = ModeBeforeExclusive() != amNone;
  }
  try {
    index->CreateTag(UpperName(expression), name, options);
    RebuildIndexTag(index, name);
    if (Mode() == amReadOnly) {
      index->CloseIndexFile();
      index->SetMode(amReadOnly);
      index->OpenIndexFile();
    }
    Header()[kMdxFlagOffset] = 1;
    WriteHeader();
  } catch (...) {
    try {
      index->DeleteTag(name);
    } catch (...) {
    }
    index_names_.erase(std::remove_if(index_names_.begin(), index_names_.end(),
                                      [&](const IndexName& e) {
                                        return e.index == index && EqualsIgnoreCase(e.name, name);
                                      }),
                       index_names_.end());
    if (opened_here != nullptr) {
      opened_here->CloseIndexFile();
      opened_here->DeleteFile();
      if (production_index_ == opened_here) production_index_ = nullptr;
      DropIndex(opened_here);
    }
  }
  if (went_exclusive) EndExclusive();
}

void TDbfFile::RebuildIndexTag(TableIndex* index_file, const std::string& tag_name) {
  IndexUpdateMode saved_mode = index_file->UpdateMode();
  std::string saved_tag = index_file->SelectedTagName();
  if (tag_name.empty()) {
    index_file->SelectTagByName("");
    index_file->ClearIndex();
    index_file->SetUpdateMode(IndexUpdateMode::kAllTags);
  } else {
    index_file->SelectTagByName(tag_name);
    index_file->ClearTag();
    index_file->SetUpdateMode(IndexUpdateMode::kSelectedTag);
  }
  const int32_t count = GetRecordCount();
  for (int32_t n = 1; n <= count; ++n) {
    ReadRecord(n, prev_buffer_.data());
    index_file->InsertKeys(n, prev_buffer_.data());
  }
  index_file->Flush();
  index_file->SetUpdateMode(saved_mode);
  index_file->SelectTagByName(saved_tag);
}
