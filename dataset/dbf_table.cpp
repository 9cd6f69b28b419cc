// The table component.
//
// Opening order (ActivateTable): table file, field definitions and fields,
// memo-stream slots, code-page match, spare buffer, indexes, filter, cursor.
// Closing (DeactivateTable) undoes it: index definitions taken from the
// production index, memo streams, spare buffer, fields, filter, header,
// cursor and table file.
//
// This unit holds the component's life and properties: creating and
// destroying it, opening and closing the table, field definitions, creating
// a table, code pages. Record buffers, fetching and editing are in
// dbf_table_records.cpp; the order of the records (physical, an index, a
// master's range) in dbf_table_order.cpp; filters and locating in
// dbf_table_filter.cpp.
#include "dataset/dbf_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dataset/master_link.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "dbf/table_index.h"
#include "dbf/virtual_cursor.h"
#include "expr/dbf_parser.h"
#include "index/index_file.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/system.h"
#include "recordset/data_source.h"
#include "recordset/error_report.h"

namespace {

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

}  // namespace

std::string TDbfTable::Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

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

// ---- Code pages ---------------------------------------------------------------

namespace {

// Whether the `length` bytes at `text` are all below 0x80; eight at a time.
bool IsAscii(const char* text, int length) {
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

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
  // ASCII text (most of it) needs no conversion; nor does any text between
  // equal code pages. A text converted in place is then left as it is.
  if (from == to || IsAscii(src, length)) {
    if (dest != src) std::memmove(dest, src, static_cast<size_t>(length));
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
  if (hold_alone_) dbf_file_->BeginLease();
}

bool TDbfTable::HeldAlone() const { return dbf_file_ != nullptr && dbf_file_->Leased(); }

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
  file->SetOnLocaleError([this](TLocaleError& error, TLocaleSolution& solution) {
    if (OnLocaleError) OnLocaleError(error, solution);
  });
  file->SetIndexFactory(MakeIndexFile);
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
    if (hold_alone_) dbf_file_->BeginLease();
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
  DescribeProductionIndex();
}

void TDbfTable::DescribeProductionIndex() {
  TIndexFile* production = IndexFileOf(dbf_file_->ProductionIndex());
  if (production == nullptr) return;
  for (const std::string& tag : production->TagNames()) {
    if (indexes_->FindByIndexFile(tag) != nullptr) continue;
    FillIndexDef(*production, tag, indexes_->Add());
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

// ---- Errors ------------------------------------------------------------------------

void TDbfTable::ReportError(const std::exception& error) {
  recordset::ReportError(error.what());
}
