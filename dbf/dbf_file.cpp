// The table file: recognising its header, reading its field descriptors,
// building the header of a new table, the field values of record images,
// opening and closing. Records and the locking protocol are in
// dbf_records.cpp, the set of open indexes in dbf_indexes.cpp; the byte
// layout is drawn in dbf/table_format.h.

#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dbf/byte_order.h"
#include "dbf/code_page_file.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/lang_id.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/new_table.h"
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

}  // namespace

// ---- Names -------------------------------------------------------------

std::string TDbfFile::UpperName(std::string name) {
  platform::AnsiUpperBuff(name.data(), static_cast<int>(name.size()));
  return name;
}

std::string TDbfFile::ChangeExtension(const std::string& file_name,
                                      const std::string& extension) {
  size_t slash = file_name.find_last_of("/\\");
  size_t dot = file_name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    return file_name.substr(0, dot) + extension;
  }
  return file_name + extension;
}

TDbfFile::TDbfFile() : field_defs_(std::make_unique<TDbfFieldDefs>()) { SetGate(&gate_); }

TDbfFile::~TDbfFile() {
  try {
    Close();
  } catch (...) {
    // Closing writes the header; a destructor has nobody to tell.
  }
  EndLease();
  SetGate(nullptr);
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
  production_index_problem_.clear();
  OpenFile();
  if (IsCreateMode(Mode())) return;
  try {
    ReadTableHeader();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The failure to open is the one to report.
    }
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

  // The descriptors are read in the layout that fits them, which is not
  // always the one the version byte names.
  const TTableFormat layout = DescriptorFormat(Header(), header_size, table_format_);
  if (layout == tfUnknown) {
    ThrowInvalid(FileName(),
                 "the field descriptors fit neither the layout of level 7 nor that of the other "
                 "levels");
  }
  if (layout != table_format_) SetTableFormat(layout);

  // The count on disk trails the file after a process was killed between
  // writing records and counting them (or leads it, in a file left by
  // other programs). In shared modes the correction is worked out and
  // written under the header lock, like every other change of the count,
  // from the header as it is then: other processes may be appending.
  // A read-only handle keeps the correction to itself.
  const bool shared = NeedLocks() && Mode() != amReadOnly;
  PageLock header(*this, 0, /*wait=*/true, shared);
  if (shared) ReadHeader();
  const uint32_t count =
      shared ? CommittedCount(0) : static_cast<uint32_t>(GetRecordCount());
  counted_at_open_ = ReadLE32(Header() + kRecordCountOffset);
  if (count != ReadLE32(Header() + kRecordCountOffset)) {
    WriteLE32(Header() + kRecordCountOffset, count);
    if (Mode() != amReadOnly) WriteTableHeader(/*end_of_file=*/true);
  }
  header.Unlock();

  if (table_format_ == tfDBase7) {
    std::string name = GetLanguageName();
    file_code_page_ = CodePageFromLangName(name);
    file_lang_id_ = LangIdFromLangName(name);
  } else {
    file_lang_id_ = Header()[kLangIdOffset];
    file_code_page_ = LangIdInfo(file_lang_id_).code_page;
  }
  code_page_origin_ = file_code_page_ != 0 ? CodePageSource::kLanguageDriver
                                           : CodePageSource::kSystemDefault;
  code_page_file_.clear();
  // Without a language driver a code page file beside the table may name
  // the code page (GDAL, QGIS and ArcGIS write one); with one, the driver
  // has the say. A file that names no code page known here is passed over.
  if (file_lang_id_ == 0 && table_format_ != tfDBase7 && !IsMemoryMode(Mode())) {
    const std::string sidecar = CodePageFileOf(FileName());
    const int code_page = sidecar.empty() ? 0 : ReadCodePageFile(sidecar);
    if (code_page != 0) {
      file_code_page_ = code_page;
      code_page_origin_ = CodePageSource::kCodePageFile;
      code_page_file_ = sidecar;
    }
  }
  use_code_page_ = file_code_page_ != 0 ? file_code_page_ : DbfGlobals().DefaultCodePage();

  ReadFieldDefs();

  if (HasBlobFields()) OpenMemoFile();
  if (table_format_ != tfFoxPro) {
    // With a memo file the version byte names its layout, as other
    // programs go by it: 0x80 for the dBase III layout, 0x88 for dBase IV.
    uint8_t& version = Header()[kVersionOffset];
    if (!HasBlobFields()) {
      version = static_cast<uint8_t>(version & ~kVersionMemo);
    } else if (memo_file_->TableFormat() == tfDBase3) {
      version = static_cast<uint8_t>(version | kVersionMemo);
    } else {
      version = static_cast<uint8_t>(version | kVersionDbase4Memo);
    }
    if (Header()[kMdxFlagOffset] != 0) OpenProductionIndex();
  }
  for (const auto& index : indexes_.Files()) {
    if (index.get() != indexes_.Production()) index->OpenIndexFile();
  }
  AdoptUncountedRecords();
}

uint32_t TDbfFile::CountedRecords() {
  const uint32_t present = static_cast<uint32_t>(std::max(GetRecordCount(), 0));
  if (Mode() != amReadOnly) return present;
  uint8_t count[kRecordCountSize];
  if (ReadBlock(count, sizeof count, HeaderOffset() + kRecordCountOffset) != sizeof count) {
    return std::min(counted_at_open_, present);
  }
  return std::min(ReadLE32(count), present);
}

void TDbfFile::AdoptUncountedRecords() {
  // Whole records past the count on the disk were written by a process
  // killed before it counted them; the open above counted them in. Their
  // keys may or may not have reached the indexes (see AfterFileWrite):
  // the indexes get those they lack. A read-only handle changes nothing.
  if (Mode() == amReadOnly || indexes_.Files().empty()) return;
  const int64_t count = ReadLE32(Header() + kRecordCountOffset);
  if (counted_at_open_ >= count) return;
  std::vector<uint8_t> record(static_cast<size_t>(std::max(RecordSize(), 1)));
  for (int64_t n = static_cast<int64_t>(counted_at_open_) + 1; n <= count; ++n) {
    ReadRecord(static_cast<int32_t>(n), record.data());
    if (record[0] != kLiveRecord && record[0] != kDeletedRecord) continue;
    indexes_.AdoptRecord(static_cast<int32_t>(n), record.data());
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
  // The version byte names the memo layout of a dBase table, whatever its
  // language driver makes of its level (0x83 is dBase III, 0x8B dBase IV);
  // one without the memo bits leaves it to the memo file.
  const uint8_t version = Header()[kVersionOffset];
  memo_file_->SetTableFormat(MemoLayoutOf(version, table_format_));
  memo_file_->SetLayoutFromFile(table_format_ != tfFoxPro &&
                                MemoLayoutOfVersion(version) == tfUnknown);
  memo_file_->Open();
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

  CheckFieldTypes(defs, table_format_);
  SetRecordCount(0);
  if (file_lang_id_ == 0) file_lang_id_ = DbfGlobals().DefaultLangId();
  file_code_page_ = LangIdInfo(file_lang_id_).code_page;
  use_code_page_ = file_code_page_ != 0 ? file_code_page_ : DbfGlobals().DefaultCodePage();
  code_page_origin_ = file_code_page_ != 0 ? CodePageSource::kLanguageDriver
                                           : CodePageSource::kSystemDefault;
  code_page_file_.clear();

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
  // A FoxPro table with a Visual FoxPro field (or a memo field asked for in
  // its 4-byte binary form) is a Visual FoxPro table throughout: its memo
  // references are 4-byte binary numbers, as every reader of 0x30 tables
  // expects; without one it is a FoxPro 2 table.
  bool visual_foxpro = false;
  for (int i = 0; foxpro && i < defs.Count(); ++i) {
    const TDbfFieldDef* def = defs.Items(i);
    if (IsVisualFoxProLetter(def->NativeFieldType()) ||
        (def->IsBlobType() && def->Size() == kFoxMemoRefSize)) {
      visual_foxpro = true;
    }
  }
  if (visual_foxpro) Header()[kVersionOffset] = kVersionVisualFoxPro;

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
      if (foxpro && (letter == 'M' || letter == 'G' || letter == 'P')) {
        def->SetSize(visual_foxpro ? kFoxMemoRefSize : kMemoRefSize);
      } else if (foxpro && letter == 'B' && !def->IsFoxProDouble()) {
        def->SetSize(kFoxDoubleSize);
        def->SetNativeFieldType(letter);  // derives ftFloat
      }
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
        // General and picture fields hold bytes: no code page applies.
        if (foxpro && (letter == 'G' || letter == 'P')) desc[kFlagsOffset] = kFlagBinary;
      }
      uint8_t& version = Header()[kVersionOffset];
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
    if (visual_foxpro) new_header_size += kFoxProBacklinkSize;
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

// ---- Access ----------------------------------------------------------

// A lease and the gate. The lease thread gives the leases up only while it
// holds the gate, which the owner's thread holds through every operation:
// the switch to the protocol falls between two operations, never inside an
// append or a memo write, and a record locked for editing meanwhile gets
// its system lock before anyone else can open the table. The lease thread
// only tries the gate (an owner giving the lease up itself holds it while
// it waits for the lease thread), and stops trying once no lease is left.

bool TDbfFile::BeginLease() {
  GateLock gate(*this);
  if (Leased() || !Active() || (Mode() != amSharedOpen && Mode() != amSharedCreate) ||
      ModeBeforeExclusive() != amNone) {
    return false;
  }
  for (TPagedFile* file : LeasedFiles()) {
    // Counted before it is asked for: a break that comes at once must find
    // a lease to give up.
    ++leases_held_;
    platform::File* disk = file->DiskFile();
    if (disk == nullptr || !disk->TakeLease(this)) {
      GiveUpLease();
      return false;
    }
  }
  try {
    if (memo_file_ && memo_file_->Active()) memo_file_->BeginHeldAlone();
    // An index file reads its trees again here, and may find them damaged:
    // the table then stays with the protocol, whose next use of the index
    // reports the damage.
    for (const auto& index : indexes_.Files()) index->BeginHeldAlone();
  } catch (const std::exception&) {
    GiveUpLease();
    return false;
  }
  BeginHeldAlone();
  return true;
}

void TDbfFile::EndLease() {
  GateLock gate(*this);
  GiveUpLease();
}

void TDbfFile::GiveUpLease() {
  // The table first: its held-back records go out only after the memo
  // file's blocks did (BeforeFileWrite), and not at all when those failed;
  // their keys follow them, before the count (AfterFileWrite). Then what
  // the index files still hold. A failure stays in WriteError() for the
  // next operation to report.
  EndHeldAlone();
  for (const auto& index : indexes_.Files()) index->EndHeldAlone();
  if (memo_file_) memo_file_->EndHeldAlone();
  if (leases_held_.exchange(0) == 0) return;
  for (TPagedFile* file : LeasedFiles()) {
    if (platform::File* disk = file->DiskFile()) disk->ReleaseLease();
  }
}

std::vector<TPagedFile*> TDbfFile::LeasedFiles() {
  // The index files are held too: their pages wait with the records, and
  // go out after them (see AfterFileWrite).
  std::vector<TPagedFile*> files{this};
  if (memo_file_ && memo_file_->Active()) files.push_back(memo_file_.get());
  for (const auto& index : indexes_.Files()) files.push_back(index.get());
  return files;
}

void TDbfFile::LeaseBroken() {
  while (Leased()) {
    if (gate_.try_lock()) {
      GiveUpLease();
      gate_.unlock();
      return;
    }
    platform::SleepMs(1);
  }
}

void TDbfFile::TryExclusive() {
  EndLease();
  TPagedFile::TryExclusive();
  if (!IsSharedMode(Mode())) {
    for (const auto& index : indexes_.Files()) index->TryExclusive();
    if (memo_file_) memo_file_->TryExclusive();
  }
}

void TDbfFile::EndExclusive() {
  EndLease();
  // Records held back go out first, and with them their keys (see
  // AfterFileWrite): an index never reaches the disk ahead of its records.
  WriteOut();
  for (const auto& index : indexes_.Files()) index->EndExclusive();
  if (memo_file_) memo_file_->EndExclusive();
  TPagedFile::EndExclusive();
}

void TDbfFile::Close() {
  if (!Active()) return;
  EndLease();
  // Every file is closed, also when one fails; the first failure is
  // raised afterwards.
  std::exception_ptr failure;
  // Records held back go out first, and with them their keys (see
  // AfterFileWrite): an index never reaches the disk ahead of its records.
  if (!indexes_.Files().empty()) WriteOut();
  for (const auto& index : indexes_.Files()) {
    try {
      index->CloseIndexFile();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  memo_file_.reset();
  CloseFile();
  indexes_.Drop(indexes_.Production());
  HoldBackForIndexes();
  deletion_told_ = 0;
  prev_buffer_.clear();
  prev_buffer_.shrink_to_fit();
  file_lang_id_ = 0;
  if (failure) std::rethrow_exception(failure);
}

