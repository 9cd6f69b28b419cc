// TDbfFile: the table file. A paged file whose header holds the table's
// version, dates, counts, code page and field list, and whose records are
// record images (a status byte, then every field's bytes).
//
// It recognises dBase III, dBase IV, dBase 7 and FoxPro tables on opening,
// builds the header of a new table from field definitions, owns the memo
// file and the index files, and performs the record operations: append,
// lock for editing, update, delete notification, autoincrement numbering and
// lock information.
//
//   TDbfFile table;
//   table.SetFileName("/data/songs.dbf");
//   table.SetMode(amSharedOpen);
//   table.Open();                       // header, fields, code page, memo
//   std::vector<uint8_t> rec(table.RecordSize());
//   table.InitRecord(rec.data());
//   table.SetFieldData(0, ftString, "Amazing Grace", rec.data());
//   int32_t n = table.AppendRecord(rec.data());
//   table.Close();
#ifndef DBF_DBF_FILE_H_
#define DBF_DBF_FILE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbf/common.h"
#include "dbf/field_codec.h"
#include "dbf/field_def.h"
#include "dbf/index_set.h"
#include "dbf/locale_error.h"
#include "dbf/paged_file.h"
#include "dbf/table_format.h"
#include "dbf/table_index.h"
#include "platform/lease.h"
#include "vocabulary/field_type.h"
#include "vocabulary/index_options.h"

class TMemoFile;

class TDbfFile : public TPagedFile, private platform::LeaseHolder {
 public:
  // Asked when the header names a production index whose file is missing:
  // true opens the table without it (and forgets the index in the header
  // copy), false aborts the open.
  using IndexMissingHandler = std::function<bool()>;
  // Passed on to index files, which call it when a tag's collation is not
  // available here.
  using LocaleErrorHandler = TDbfLocaleErrorEvent;

  TDbfFile();
  ~TDbfFile() override;

  // ---- Opening, creating, closing
  // Opens the file and, unless the mode creates it, reads and checks the
  // header, the field list, the code page, the memo file and the production
  // index (header byte 28, through the index factory). A production index
  // that cannot be used (damaged, or its collation not available here) is
  // left out: the table opens without it, and ProductionIndexProblem() says
  // why; nothing is written to the table on its account. Throws EDbfError (MsgInvalidDbfFile, MsgInvalidFieldCount) for a
  // file that is no table, naming the file and what is wrong with it; the
  // caller closes it. A folder, pipe or device of that name raises
  // platform::Exception (MsgNotAFile), as a missing file does (MsgFileNotFound). A header or record size of
  // 0 opens nothing and sets OpenAborted(). Does nothing when active.
  void Open();
  // Closes the index files, the memo file and the file. Index files other
  // than the production index stay registered and reopen with Open().
  void Close();
  // Writes the header of a new, empty table (opened in a create mode) from
  // `defs`, whose names are upper-cased in place, and creates the memo file
  // when a field needs one. Throws EDbfError (MsgCannotCreateField and
  // friends) for a field the format cannot hold.
  void CreateFromFieldDefs(TDbfFieldDefs& defs, int32_t memo_block_size);
  // Rebuilds FieldDefs() from the descriptors in the file.
  void ReadFieldDefs();

  bool HasBlobFields() const;
  std::string GetMemoExtension() const;  // ".fpt" for FoxPro, ".dbt" otherwise
  uint8_t GetLanguageId() const;         // header byte 29
  std::string GetLanguageName() const;   // level 7 only; empty otherwise
  // The definition named `name` (compared after upper-casing), or null.
  TDbfFieldDef* FindFieldDef(const std::string& name) const;
  void SetUseFloatFields(bool use);

  // Stamps today's date, writes the header (at once in shared modes) and the
  // end-of-file byte after the last record. Nothing when the header size is 0.
  // In shared modes under the header lock, with the record count worked out
  // from the count on disk (see AppendRecord): other processes may have
  // appended since this one last read the header.
  void WriteHeader() override;
  // WriteHeader as a table is left behind. In shared mode the whole header
  // is read again under the header lock first.
  void StampHeader();
  void SetRecordSize(int32_t size) override;  // keeps PrevBuffer the record's size
  // Both end a lease first (see BeginLease).
  void TryExclusive() override;               // the memo and index files follow
  void EndExclusive() override;

  // ---- Alone in shared mode. While no other handle (in any process) has
  // the table and its memo file open, a table opened in amSharedOpen or
  // amSharedCreate can work as in the exclusive modes: BeginLease asks the
  // system for a lease on the table, memo and index files and, when it
  // gives them, holds them alone (see TPagedFile): no locks, records,
  // memos and index pages held back and written out in runs in the
  // exclusive modes' order (memo blocks and header, records, their keys,
  // then the table's header). The first open of any of the files by
  // anyone else breaks the lease: on the lease thread, as soon as
  // the operation under way (if any) has ended, everything held back is
  // written out, the locks of the records being edited are taken, the
  // leases are given up, and the table follows the locking protocol from
  // then on; the open that broke the lease then goes on and finds every
  // record posted before it. False when the system refuses (another handle
  // open, a file system without leases, a file of another user), and the
  // table stays with the protocol. Opening another index file ends the
  // lease. EndLease gives the lease up in the same way; Close, TryExclusive
  // and EndExclusive call it.
  bool BeginLease();
  void EndLease();
  bool Leased() const { return leases_held_.load() > 0; }

  // ---- Field values in record images (see dbf/field_codec.h for the forms
  // values take). `column` is the 0-based index into FieldDefs().
  bool GetFieldData(int column, TFieldType type, void* dest, const uint8_t* record) const;
  bool GetFieldDataFromDef(const TDbfFieldDef* def, TFieldType type, void* dest,
                           const uint8_t* record) const;
  void SetFieldData(int column, TFieldType type, const void* value, uint8_t* record) const;
  void SetFieldNullFlag(uint8_t* record, const TDbfFieldDef* def, bool is_null) const;
  // A blank record image of RecordSize() bytes.
  void InitRecord(uint8_t* record) const;

  // ---- Records
  // Appends `record` and returns its record number. Throws EDbfError for a
  // key violation (nothing written) and EDbfWriteError when a write failed
  // (everything undone: no partial record is left, the header count does
  // not include it, every index holds the keys it held before; the text is
  // MsgWriteIndexError when an index could not be written or put back).
  // What an index throws is raised after the same undo. The record's lock
  // is given back however the call ends.
  //
  // The record reaches the file before the header count that includes it:
  // the count is what other programs trust, so a process killed in between
  // leaves a record beyond the count, never a count beyond the records.
  // Its memo blocks are in the memo file before it (the caller stores them
  // first; in the exclusive modes the table's held-back records are written
  // out only after the memo file's). In shared modes the count is raised
  // under the header lock to the last record up to which every record is
  // whole, so processes that append at once, or open the table meanwhile,
  // agree on it.
  int32_t AppendRecord(uint8_t* record);
  // Locks record `rec_no` for editing and refreshes `record` from the file.
  // Throws EDbfError (MsgRecordLocked) when another handle holds the lock.
  void LockRecord(int32_t rec_no, uint8_t* record);
  // Writes back a record locked by LockRecord and unlocks it, also when it
  // fails. Every index moves the entries whose keys changed first; a key
  // violation, an index that throws and a write that fails leave the record
  // and every index as they were (a write failure raises EDbfWriteError,
  // MsgWriteIndexError when an index could not be written or put back).
  // A deletion told to the indexes by NotifyRecordDeleted is taken back
  // with it.
  void UpdateRecord(int32_t rec_no, uint8_t* record);
  // Tells every index that record `rec_no`, locked and marked deleted in
  // `record`, is being deleted (distinct tags drop its key). All or
  // nothing; UpdateRecord then writes the deletion.
  void NotifyRecordDeleted(int32_t rec_no, uint8_t* record);
  void AssignAutoIncValues(uint8_t* record);
  void WriteLockInfo(uint8_t* record);

  // ---- Indexes
  // Makes the index files this table opens (none without a factory). Set
  // by whoever opens the table, before Open().
  void SetIndexFactory(TableIndexFactory factory) { index_factory_ = std::move(factory); }
  // The longest run of appends held back while the table keeps index files
  // (0: kIndexedHoldBackBytes), fewer for short records (see
  // HoldBackForIndexes); tests that want many runs make it short.
  static constexpr int64_t kIndexedHoldBackBytes = 2 * 1024 * 1024;
  void SetIndexedHoldBackBytes(int64_t bytes);
  const TableIndexFactory& IndexFactory() const { return index_factory_; }
  TableIndex* GetIndexByName(const std::string& name) const;
  // Opens (or, with `create`, creates) an index file or a production-index
  // tag and registers it. Failures while creating a tag are not raised:
  // everything is cleaned up and IndexError() holds the message.
  void OpenIndex(const std::string& name, const std::string& expression, TIndexOptions options,
                 bool create);
  // Why the last OpenIndex created no tag; empty after one that did.
  const std::string& IndexError() const { return index_error_; }
  // Fills a tag (every tag of `index_file` for an empty name) afresh with
  // the keys of every record, deleted ones included, through the index's
  // bulk fill. Leaves the record being edited (PrevBuffer) alone.
  void RebuildIndexTag(TableIndex* index_file, const std::string& tag_name);
  // Why the production index named by the header was left out at the last
  // Open (the engine's message); empty when it opened or there is none.
  const std::string& ProductionIndexProblem() const { return production_index_problem_; }
  // The records the header counts: for a read-only handle, the count on
  // the disk now (records past it are not counted, though the handle reads
  // them); otherwise every record, since opening counted them in.
  uint32_t CountedRecords();

  // ---- State
  TDbfFieldDefs& FieldDefs() { return *field_defs_; }
  const TDbfFieldDefs& FieldDefs() const { return *field_defs_; }
  TMemoFile* MemoFile() const { return memo_file_.get(); }
  TableIndex* ProductionIndex() const { return indexes_.Production(); }
  const std::vector<std::unique_ptr<TableIndex>>& IndexFiles() const { return indexes_.Files(); }
  TTableFormat TableFormat() const { return table_format_; }
  void SetTableFormat(TTableFormat format);  // for a table about to be created
  uint8_t* PrevBuffer() { return prev_buffer_.data(); }
  int32_t LockUserLength() const { return lock_user_length_; }
  // The code page the files name: the language driver's, or for a table
  // with language-driver byte 0 the one its code page file names (0 when
  // neither names one).
  int32_t FileCodePage() const { return file_code_page_; }
  int32_t UseCodePage() const { return use_code_page_; }
  // Where UseCodePage came from when the table was opened or created.
  enum class CodePageSource { kLanguageDriver, kCodePageFile, kSystemDefault };
  CodePageSource CodePageOrigin() const { return code_page_origin_; }
  // The code page file (NAME.cpg) the code page came from; "" when none.
  const std::string& CodePageFileName() const { return code_page_file_; }
  // The code page the table's texts are taken to be in from now on, when
  // the one the table names is not available here (the file is unchanged).
  void SetUseCodePage(int32_t code_page) { use_code_page_ = code_page; }
  uint8_t FileLangId() const { return file_lang_id_; }
  void SetFileLangId(uint8_t id) { file_lang_id_ = id; }  // for a table about to be created
  bool OpenAborted() const { return open_aborted_; }
  const TDbfFieldDef* LockFieldDef() const { return lock_field_def_; }
  const TDbfFieldDef* NullFlagsFieldDef() const { return null_flags_field_def_; }
  bool AutoIncPresent() const { return auto_inc_present_; }
  bool CopyDateTimeAsString() const { return copy_date_time_as_string_; }
  void SetCopyDateTimeAsString(bool copy) { copy_date_time_as_string_ = copy; }
  TDateTimeHandling DateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(TDateTimeHandling handling) { date_time_handling_ = handling; }
  void SetOnLocaleError(LocaleErrorHandler handler) { on_locale_error_ = std::move(handler); }
  const LocaleErrorHandler& OnLocaleError() const { return on_locale_error_; }
  void SetOnIndexMissing(IndexMissingHandler handler) { on_index_missing_ = std::move(handler); }

 private:
  // Held-back records go out after the memo file's blocks and header, and
  // the header on disk then counts the records that are whole in the file.
  bool BeforeFileWrite() override;
  // The lease thread's call: gives the leases up as soon as no operation
  // is under way (see BeginLease).
  void LeaseBroken() override;
  // Writes out, back to the protocol, leases given up.
  // REQUIRES: the gate is held.
  void GiveUpLease();
  // The files BeginLease takes leases on: the table, an open memo file and
  // every index file.
  std::vector<TPagedFile*> LeasedFiles();
  void AfterFileWrite(bool written, int64_t file_size) override;

  // Field and index names compare upper-cased in the system's ANSI code
  // page.
  static std::string UpperName(std::string name);
  // `file_name` with `extension` in place of its own, or added.
  static std::string ChangeExtension(const std::string& file_name, const std::string& extension);

  field_codec::RecordContext CodecContext() const;
  // WriteHeader, with or without the end-of-file byte.
  void WriteTableHeader(bool end_of_file);
  // The end-of-file byte after the last record in the file. In shared modes
  // only while nobody appends the record it would land on; a failure to
  // write it is not an error (readers count records from the header).
  // REQUIRES: shared modes: the header lock is held.
  void WriteEndOfFile();
  // The record count the header may hold now. Exclusive and memory modes:
  // the header's count, raised to `own`. Shared modes: from the count on
  // disk, on over the records behind it that are whole and not being
  // written (another process holds their lock); `own` is one this process
  // has just written. A gap (a number whose appender died or failed after a
  // later record was written) is marked deleted and passed.
  // REQUIRES: shared modes: the header lock is held and the count in
  // Header() was read under it.
  uint32_t CommittedCount(int32_t own);
  // Whether record `n` is whole and settled (see CommittedCount).
  bool SettledRecord(int32_t n);
  // After record `n` failed to be written: cuts its partial bytes off the
  // end of the file or, when another process appends behind it, marks it
  // deleted. REQUIRES: shared modes: the lock of record `n` is held.
  void CutPartialRecord(int32_t n, bool end_of_file = true);
  void ReadTableHeader();
  void RecognizeFormat();
  void OpenMemoFile();
  void OpenProductionIndex();
  // The table's stream holds back longer runs of appends while it has
  // index files to keep (see the definition).
  void HoldBackForIndexes();
  void AdoptUncountedRecords();
  void AdoptKeysOf(int32_t n);
  void ReadFieldProperties(int32_t position, int32_t header_size);
  // Takes record `rec_no`'s keys out of every index again, clears the
  // table's write error and raises the write error of a failed append.
  [[noreturn]] void UndoAppend(int32_t rec_no, const uint8_t* record);
  // The access mode of an index file opened for this table.
  TFileAccessMode IndexMode() const;

  // Every operation on the table and its memo file holds it (see
  // TPagedFile); declared first, so that it outlives the files.
  std::recursive_mutex gate_;
  std::atomic<int> leases_held_{0};  // files with a lease of BeginLease
  std::unique_ptr<TMemoFile> memo_file_;
  std::unique_ptr<TDbfFieldDefs> field_defs_;
  IndexSet indexes_;  // after the memo file: closed and freed before it
  TableIndexFactory index_factory_;
  std::string index_error_;
  std::string production_index_problem_;
  int64_t indexed_hold_back_bytes_ = kIndexedHoldBackBytes;
  uint32_t counted_at_open_ = 0;
  int32_t deletion_told_ = 0;  // the record NotifyRecordDeleted told the indexes of
  TTableFormat table_format_ = tfDBase4;
  std::vector<uint8_t> prev_buffer_;  // the locked record as it was; RecordSize bytes
  std::vector<uint8_t> header_image_;  // the header as AfterFileWrite writes it
  int32_t lock_user_length_ = 0;
  int32_t file_code_page_ = 0;
  int32_t use_code_page_ = 0;
  CodePageSource code_page_origin_ = CodePageSource::kSystemDefault;
  std::string code_page_file_;  // NAME.cpg read on opening, or ""

  uint8_t file_lang_id_ = 0;
  bool open_aborted_ = false;
  const TDbfFieldDef* lock_field_def_ = nullptr;
  const TDbfFieldDef* null_flags_field_def_ = nullptr;
  bool auto_inc_present_ = false;
  bool copy_date_time_as_string_ = false;
  TDateTimeHandling date_time_handling_ = dtBDETimeStamp;
  LocaleErrorHandler on_locale_error_;
  IndexMissingHandler on_index_missing_;
};

#endif  // DBF_DBF_FILE_H_
