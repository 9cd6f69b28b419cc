// TDbfTable: the record set over one dBase table. The record-set framework
// (TDataSet) runs states, the ring of record buffers, fields and data links;
// this component supplies the table: it opens and closes the table file
// (creating a missing one when asked), builds the field definitions from the
// table's fields, fetches records through a cursor, posts edits through the
// table file, and hands out memo streams.
//
//   TDbfTable table;
//   table.SetTableName("/data/songs.dbf");   // FilePath becomes "/data/"
//   table.Open();                            // shared access
//   table.Append();
//   table.FieldByName("TITLE_1").SetAsString("Amazing Grace");
//   table.FieldByName("LYRICS").SetAsString("Amazing grace, how sweet ...");
//   table.Post();                            // memo first, then the record
//   table.Close();                           // header stamped and written
//
// Records in the buffers. A record buffer is a small header, the record
// image exactly as stored, then the framework's calculated-fields area:
//
//   offset   size          meaning
//   0        4             bookmark: physical record number (-1: none)
//   4        1             bookmark flag (TBookmarkFlag)
//   5        4             sequential number (the position users see)
//   9        RecordSize    record image: status byte (' ' or '*'), fields
//   9 + RS   CalcFieldsSize calculated fields
//
// A bookmark is the 4-byte physical record number in host byte order.
//
// Text. String and memo fields cross the framework in the system ANSI code
// page; ConvertText converts between it and the table's code page (the
// table file's UseCodePage), or OnTranslate does instead.
#ifndef DATASET_DBF_TABLE_H_
#define DATASET_DBF_TABLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/index_defs.h"
#include "dataset/index_keys.h"
#include "dbf/common.h"
#include "dbf/locale_error.h"
#include "dbf/paged_file.h"
#include "index/index_file.h"
#include "platform/stream.h"
#include "recordset/dataset.h"

class TDbfBlobStream;
class TDbfFieldDefs;
class TDbfFile;
class TDbfMasterLink;
class TDbfParser;
class TVirtualCursor;

enum TDbfStorage { stoMemory = 0, stoFile = 1 };
// omAutoCreate and omTemporary alike create a missing table at open.
enum TDbfOpenMode { omNormal = 0, omAutoCreate = 1, omTemporary = 2 };
enum TDbfLanguageAction { laKeep = 0, laUseOem = 1, laUseAnsi = 2, laUseDefault = 3 };
// How the open table's code page relates to the system's.
enum TCodePageMatch { cpmUnavailable = 0, cpmAnsi = 1, cpmOem = 2, cpmInstalled = 3 };

class TDbfTable : public TDataSet {
 public:
  using TBeforeAutoCreateEvent = std::function<void(TDbfTable& dbf, bool& do_create)>;
  using TLanguageWarningEvent = std::function<void(TDbfTable& dbf, TDbfLanguageAction& action)>;
  // What an index file reports when a tag's collation is not available
  // here, and what the handler decides (dbf/locale_error.h).
  using TDbfLocaleErrorEvent = ::TDbfLocaleErrorEvent;
  using TDbfIndexMissingEvent = std::function<void(bool& delete_link)>;
  // Converts the zero-terminated `src` into `dest` (toward the table's code
  // page with `to_oem`); returns the length of the result, or -1 for the
  // length of the text left in `dest`.
  using TTranslateEvent =
      std::function<int(TDbfTable& dbf, const char* src, char* dest, bool to_oem)>;

  // A closed component with the defaults below; makes the process's
  // TDbfGlobals when none exists yet.
  TDbfTable();
  // Closes an open table (a pending edit or insert is dropped, not posted).
  ~TDbfTable() override;

  // ---- Properties. Setting Exclusive, OpenMode, ReadOnly, Storage,
  // DateTimeHandling and UseFloatFields is allowed while open and takes
  // effect at the next open or create.

  // File name of the table (no folder). A value with a folder part sets
  // FilePath to it (which requires the table to be closed). Takes effect at
  // the next open; the field definitions are marked out of date.
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& value);
  // The folder as given, with one trailing separator when not empty.
  // REQUIRES: closed ("Cannot perform this operation on an open dataset").
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(const std::string& value);
  // The absolute folder FilePath stands for: an absolute FilePath as it is,
  // otherwise resolved against the program's folder. Setting it sets
  // FilePath.
  const std::string& FilePathFull() const { return file_path_full_; }
  void SetFilePathFull(const std::string& value) { SetFilePath(value); }
  // 3, 4, 7 or 25 (FoxPro); default 4. Other values are ignored; a change
  // requires the table to be closed. Set from the table at every open.
  int TableLevel() const { return table_level_; }
  void SetTableLevel(int level);
  bool ShowDeleted() const { return show_deleted_; }
  // Re-reads the buffers when the value changes on an open table.
  void SetShowDeleted(bool show);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  // Shared (not read-only) opens hold the table alone while no other
  // handle has it open (TDbfFile::BeginLease): exclusive speed until
  // another program opens it, the locking protocol from then on. Default
  // true; takes effect at the next open. HeldAlone() tells whether the
  // open table is held alone now.
  bool HoldAlone() const { return hold_alone_; }
  void SetHoldAlone(bool hold) { hold_alone_ = hold; }
  bool HeldAlone() const;
  // Opens read-only next time; edit, insert and append are refused.
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  TDbfOpenMode OpenMode() const { return open_mode_; }
  void SetOpenMode(TDbfOpenMode mode) { open_mode_ = mode; }
  TDbfStorage Storage() const { return storage_; }
  void SetStorage(TDbfStorage storage) { storage_ = storage; }
  // Set whenever the field definitions change.
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool store) { store_defs_ = store; }
  // "6.42"; writing has no effect.
  std::string Version() const;
  void SetVersion(const std::string&) {}
  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling handling) { date_time_handling_ = handling; }
  bool UseFloatFields() const { return use_float_fields_; }
  void SetUseFloatFields(bool use) { use_float_fields_ = use; }
  // One collection under two names; setting copies every definition.
  TDbfIndexDefs& IndexDefs() { return *indexes_; }
  void SetIndexDefs(const TDbfIndexDefs& defs) { indexes_->Assign(defs); }
  TDbfIndexDefs& Indexes() { return *indexes_; }
  void SetIndexes(const TDbfIndexDefs& defs) { indexes_->Assign(defs); }
  // The index order: a production-index tag or an index file. Setting it on
  // an open table re-makes the cursor; a name that is no open index raises
  // EDbfError "Index "%s" does not exist." and leaves physical order.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  // The SortField of the Indexes item named IndexName; setting picks the
  // item by its SortField (trimmed, any case).
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& expression);

  // ---- Searching and restricting the index order. Without an index order
  // nothing is found and nothing restricted.
  //
  // Keys are in the form the current tag stores them (dataset/index_keys.h),
  // a character key in the tag's collation code page: IndexKeyOf makes one
  // from a value.
  IndexKeyBuffer IndexKeyOf(const TVariant& value);
  // Searches the current tag for `key` (smExact: a key equal to it;
  // smNearest: the first key not below it; smAfter: the first key above it)
  // and makes the record found the active one. The record shown may then be
  // a later one, when the one found is deleted and hidden or filtered out:
  // found is then whether the active record's key still answers the search.
  // Not found leaves the cursor near where it was (re-read the buffers, or
  // move, before relying on it).
  bool SeekIndexKey(const uint8_t* key, TIndexSearchMode mode);
  // SeekIndexKey of IndexKeyOf(value), smExact or, with `partial`,
  // smNearest; false for a null value.
  bool SeekIndexValue(const TVariant& value, bool partial);
  // Shows only the records whose keys lie between `low_key` and `high_key`
  // (both included), from the first of them; CancelKeyRange shows every
  // record again. A detail table's master sets its range this way.
  void SetKeyRange(const uint8_t* low_key, const uint8_t* high_key);
  void CancelKeyRange();

  // ---- Tags of the production index (and index files), made and removed
  // on a table open exclusively (else EDbfError "Exclusive access is
  // required for this operation.").
  // AddIndex makes tag `name` over `expression` and fills it from every
  // record; a tag of that name is replaced. Throws the expression's error,
  // or the key violation when a distinct tag meets a key twice (no tag is
  // then left behind). DeleteIndex removes the tag (or index file); an order
  // that followed it goes back to physical order.
  void AddIndex(const std::string& name, const std::string& expression, TIndexOptions options);
  void DeleteIndex(const std::string& name);
  // The master table's data source and the expression over its fields that
  // restricts this table's index order.
  TDataSource* MasterSource() const;
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& expression);

  // ---- State of the open table
  // Language-driver byte of the last opened table; given to tables this
  // component creates. Survives closing.
  uint8_t LanguageId() const { return language_id_; }
  TCodePageMatch CodePageMatch() const { return code_page_match_; }
  // Physical record number locked for editing; -1 when none.
  int32_t EditingRecNo() const { return editing_rec_no_; }
  // For a batch of changes: while no other handle has the open table's
  // files open, takes them for this program alone (others are refused
  // until EndExclusive), so that the changes need no locks and reach the
  // files in large pieces; when another handle has them open, nothing
  // changes. EndExclusive writes out what was held back and shares the files
  // again; it raises EDbfWriteError when that writing failed, and closes the
  // table when the files cannot be opened shared again. Both do nothing
  // when the table is closed, read-only or was not opened shared.
  void TryExclusive();
  void EndExclusive();
  // The table file and the cursor; null while closed.
  TDbfFile* DbfFile() const { return dbf_file_.get(); }
  TVirtualCursor* Cursor() const { return cursor_.get(); }
  // The index file the cursor follows; null in physical order.
  TIndexFile* CurrentIndexFile() const { return current_index_file_; }
  // The record image field reads and filters see now: the calculation
  // buffer's while calculated fields are computed, the record under test
  // while the filter runs, else the active buffer's; null without a record.
  uint8_t* CurrentRecordImage() const;
  // The table held in memory with stoMemory (made by the first
  // auto-create); survives closing.
  platform::MemoryStream* UserStream() const { return user_stream_.get(); }

  // Creates the table file from `defs`, or, without them, from the field
  // definitions (made from the persistent fields when there are none), then
  // opens and builds every index of Indexes. With stoFile a failure deletes
  // the half-written table file and raises again.
  // REQUIRES: closed.
  void CreateTableFile(TDbfFieldDefs* defs = nullptr);

  // A name with an extension is an index file beside the table; one
  // without is a tag of the production index and stays as it is.
  std::string ResolveIndexName(const std::string& name) const;

  // ---- Events (besides the framework's)
  TBeforeAutoCreateEvent BeforeAutoCreate;
  TLanguageWarningEvent OnLanguageWarning;
  TDbfLocaleErrorEvent OnLocaleError;
  TDbfIndexMissingEvent OnIndexMissing;
  TTranslateEvent OnTranslate;

  // Converts `src` (zero-terminated) into `dest`, which holds at least as
  // many bytes and may be `src`; toward the table's code page with
  // `to_table`. Returns the length of the result (0 when either pointer is
  // missing). The result is zero-terminated.
  int ConvertText(const char* src, char* dest, bool to_table) override;

 protected:
  // ---- Framework hooks, in slot order
  void ClearCalcArea(TRecordBuffer buffer) override;
  void MarkDefsChanged() override { store_defs_ = true; }
  bool FindFilteredRecord(bool restart, bool go_forward) override;
  bool CanModifyTable() override;
  TDataSource* MasterDataSource() override { return MasterSource(); }
  int32_t CountRecords() override;
  int32_t ReadRecNo() override;
  using TDataSet::LoadFieldDefs;
  void CancelRecord() override;
  void BeginEdit() override;
  void BeginInsert() override;
  void ApplyFiltered(bool filtered) override;
  void ApplyFilterText(const std::string& text) override;
  void MoveToRecNo(int32_t rec_no) override;
  void RefreshIndexDefs() override;
  TRecordBuffer NewRecordBuffer() override;
  void DisposeRecordBuffer(TRecordBuffer buffer) override;
  void ReadBookmark(TRecordBuffer buffer, void* dest) override;
  TBookmarkFlag ReadBookmarkFlag(TRecordBuffer buffer) override;
  uint16_t RecordImageLength() override;
  void AppendRecordImage(TRecordBuffer buffer) override;
  void DeleteCurrentRecord() override;
  void SeekBeforeFirst() override;
  void SeekBookmark(const void* bookmark) override;
  void BlankRecordBuffer(TRecordBuffer buffer) override;
  void SeekAfterLast() override;
  void PostRecord() override;
  void SeekBufferRecord(TRecordBuffer buffer) override;
  void StoreBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void StoreBookmark(TRecordBuffer buffer, const void* bookmark) override;
  using TDataSet::WriteFieldValue;
  void WriteFieldValue(TField& field, const void* source) override;
  TGetResult FetchRecord(TRecordBuffer buffer, TGetMode mode, bool check) override;
  void DeactivateTable() override;
  void ReportError(const std::exception& error) override;
  void LoadFieldDefs(TFieldDefs& defs) override;
  void ActivateTable() override;
  bool HasOpenCursor() override { return cursor_ != nullptr; }
  int CompareBookmarkValues(const void* a, const void* b) override;
  std::unique_ptr<platform::Stream> OpenBlobStream(TField& field, TBlobStreamMode mode) override;
  using TDataSet::ReadFieldValue;
  bool ReadFieldValue(const TField& field, void* dest) override;
  bool LocateRecord(const std::string& key_fields, const std::vector<TVariant>& key_values,
                    TLocateOptions options, bool sync_cursor) override;

 private:
  friend class TDbfBlobStream;
  friend class TDbfMasterLink;

  // Offsets in a record buffer (see the table at the top).
  static constexpr int kBookmarkOffset = 0;
  static constexpr int kFlagOffset = 4;
  static constexpr int kSequenceOffset = 5;
  static constexpr int kImageOffset = 9;

  // `text` without the blanks around it.
  static std::string Trim(const std::string& text);
  static uint8_t* ImageOf(TRecordBuffer buffer) { return buffer + kImageOffset; }
  static int32_t SequenceOf(TRecordBuffer buffer);
  static void SetSequence(TRecordBuffer buffer, int32_t n);
  static void SetBookmarkValue(TRecordBuffer buffer, int32_t n);

  std::string TableFilePath() const { return file_path_full_ + table_name_; }
  TFileAccessMode OpenAccessMode() const;
  // Makes (not opens) a table file on the table's file or memory stream.
  std::unique_ptr<TDbfFile> MakeTableFile(TFileAccessMode mode);
  void BuildFieldDefs(TFieldDefs& defs);
  // Adds to Indexes an item for each tag of the production index that has
  // none (FillIndexDef).
  void DescribeProductionIndex();
  // CreateTableFile without the check that the table is closed (auto-create
  // runs while opening).
  void MakeTable(TDbfFieldDefs* defs);
  void MatchCodePage();
  void CompileFilter(const std::string& text);
  bool PassesFilter(bool accept);
  // Physical record number of the active record; 1 without one.
  int32_t ActiveRecNo();
  // The cursor for IndexName, on the record `rec_no`.
  void ApplyIndexName(int32_t rec_no);
  void FlushToMemo(TDbfBlobStream& stream, int column);
  // A value of `field` was written, into the record or (when a writer lets
  // go of a memo stream it wrote) its memo: the framework hears of it,
  // except while calculated fields are computed or a record is tested.
  void FieldWritten(TField& field);
  // Every blob stream forgets what the edit did.
  void ForgetBlobContents();
  void ReleaseBlobStreams();
  void MasterChanged();
  void MasterDisabled();
  // With an active master link, a valid MasterFields and an index order:
  // SetMasterRange.
  void ApplyMasterRange();
  // The range of the master's key: MasterFields evaluated on the master's
  // active record.
  void SetMasterRange();
  // The tag's index-order operations need this form of the table's index.
  static TIndexFile* IndexFileOf(TableIndex* index);
  bool FindMatchingRecord(const std::string& key_fields, const std::vector<TVariant>& key_values,
                          TLocateOptions options);
  bool MatchFieldValue(TField& field, const TVariant& value, bool last_key, TLocateOptions options);

  // Properties.
  std::string table_name_;
  std::string file_path_;
  std::string file_path_full_;
  std::string index_name_;
  int table_level_ = 4;
  bool show_deleted_ = false;
  bool exclusive_ = false;
  bool hold_alone_ = true;  // take a lease on shared opens
  bool read_only_ = false;
  TDbfOpenMode open_mode_ = omNormal;
  TDbfStorage storage_ = stoFile;
  bool store_defs_ = false;
  TDateTimeHandling date_time_handling_ = dtBDETimeStamp;
  bool use_float_fields_ = false;

  // The component's own state, in creation order.
  std::unique_ptr<TDbfIndexDefs> indexes_;
  std::unique_ptr<TDbfMasterLink> master_link_;
  uint8_t language_id_ = 0;
  std::unique_ptr<platform::MemoryStream> user_stream_;

  // The open table, in creation order.
  std::unique_ptr<TDbfFile> dbf_file_;
  bool opened_read_only_ = false;  // the table file was opened amReadOnly
  std::vector<TDbfBlobStream*> blob_streams_;  // one holder of each; by field number - 1
  TCodePageMatch code_page_match_ = cpmUnavailable;
  TRecordBuffer temp_buffer_ = nullptr;
  std::unique_ptr<TDbfParser> filter_parser_;
  std::unique_ptr<TVirtualCursor> cursor_;
  TIndexFile* current_index_file_ = nullptr;  // owned by the table file

  const uint8_t* filter_record_ = nullptr;  // image under test in dsFilter
  int32_t editing_rec_no_ = -1;
  bool find_filtering_ = false;
};

#endif  // DATASET_DBF_TABLE_H_
