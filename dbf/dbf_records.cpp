// Records and the locking protocol of the table file: appending, locking
// for editing, updating, autoincrement numbers, lock information, and the
// header's record count, which is raised only under the header lock and
// only over records that are whole in the file. The byte layout is drawn in
// dbf/table_format.h.
#include "dbf/dbf_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/byte_order.h"
#include "dbf/errors.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/messages.h"
#include "platform/system.h"

using namespace table_format;

// ---- Header ----------------------------------------------------------

void TDbfFile::WriteHeader() {
  GateLock gate(*this);
  if (!NeedLocks() || HeaderSize() < kRecordCountOffset + kRecordCountSize) {
    WriteTableHeader(/*end_of_file=*/true);
    return;
  }
  PageLock header(*this, 0, /*wait=*/true);
  uint8_t count[kRecordCountSize];
  if (ReadBlock(count, sizeof count, HeaderOffset() + kRecordCountOffset) == sizeof count) {
    std::memcpy(Header() + kRecordCountOffset, count, sizeof count);
  }
  WriteLE32(Header() + kRecordCountOffset, CommittedCount(0));
  WriteTableHeader(/*end_of_file=*/true);
  header.Unlock();
}

void TDbfFile::StampHeader() {
  GateLock gate(*this);
  if (!NeedLocks()) {
    WriteHeader();
    return;
  }
  PageLock header(*this, 0, /*wait=*/true);
  ReadHeader();
  if (HeaderSize() >= kRecordCountOffset + kRecordCountSize) {
    WriteLE32(Header() + kRecordCountOffset, CommittedCount(0));
  }
  WriteTableHeader(/*end_of_file=*/true);
  header.Unlock();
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
    PageLock after(*this, last + 1, /*wait=*/false);
    if (!after.Held()) return;
    const int64_t at = CalcPageOffset(last + 1);
    const int64_t size = Stream() != nullptr ? Stream()->Size() : -1;
    if (size >= at && size <= at + 1) WriteBlock(&eof, 1, at);
    after.Unlock();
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
    if (next != own) AdoptKeysOf(next);
    count = next;
  }
  return static_cast<uint32_t>(count);
}

void TDbfFile::AdoptKeysOf(int32_t n) {
  // Another appender's record, whole and unlocked: its keys are in, unless
  // that appender was killed between the record and its keys.
  if (indexes_.Files().empty() || Mode() == amReadOnly) return;
  std::vector<uint8_t> record(static_cast<size_t>(std::max(RecordSize(), 1)));
  if (ReadRecord(n, record.data()) != RecordSize()) return;
  if (record[0] != kLiveRecord && record[0] != kDeletedRecord) return;
  try {
    indexes_.AdoptRecord(n, record.data());
  } catch (const platform::Exception&) {
    // The count goes on; the index is for dbftool check to judge.
  }
}

bool TDbfFile::SettledRecord(int32_t n) {
  // Its appender still writing it: the one who counts it is that appender.
  PageLock lock(*this, n, /*wait=*/false);
  if (!lock.Held()) return false;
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
  lock.Unlock();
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
  // The keys of the records now whole in the file go to the disk before
  // the count that takes those records in, and no key of a later record
  // goes with them (see TableIndex::WriteOutKeys):
  //
  //   memo blocks -> records -> their keys -> the header's count
  //
  // A process killed at any moment leaves a count whose records all have
  // their keys. Killed between the keys and the count, it leaves keys of
  // whole records past the count; killed before the keys, whole records
  // past the count without them. Either way the records past the count are
  // whole, and this engine counts them in when it next opens the table for
  // writing, giving them the keys they lack (see Open). The other order
  // would leave counted records that seeks cannot find, and nothing would
  // tell which. Another program that appends to the table before we open
  // it writes over the uncounted records; in the short moment between the
  // index's last write and the count it would find keys of the record it
  // replaces (as after a dBase program killed between its index and its
  // header): "dbftool reindex" mends that. An index that cannot be written
  // leaves the count where it was.
  if (!indexes_.WriteOut(count)) return;
  header_image_.assign(Header(), Header() + HeaderSize());
  WriteLE32(header_image_.data() + kRecordCountOffset, count);
  WriteBlock(header_image_.data(), HeaderSize(), HeaderOffset());
}

// ---- Records ---------------------------------------------------------

int32_t TDbfFile::AppendRecord(uint8_t* record) {
  GateLock gate(*this);
  // Another process may be appending record n: take the next free number.
  // The count is read before the lock is taken, so another process may have
  // written record n and let go of its lock in between: a number counts as
  // ours only when, while we hold its lock, the record is still missing or
  // is a gap (another process wrote a later record first; a gap has no
  // status byte of a written record).
  int32_t n = GetRecordCount() + 1;
  PageLock lock;  // record n's, from the moment the number is ours
  for (;; ++n) {
    lock = PageLock(*this, n, /*wait=*/false);
    if (!lock.Held()) {
      // A number past the records may also be held for a moment by a
      // process writing the end-of-file byte there, which it does under
      // the header lock: once that lock is free, such a number is free too.
      // Passing it by would leave a gap.
      if (n <= GetRecordCount()) continue;
      PageLock header(*this, 0, /*wait=*/true);
      lock = PageLock(*this, n, /*wait=*/false);
      header.Unlock();
      if (!lock.Held()) continue;
    }
    if (GetRecordCount() < n) break;
    uint8_t status = 0;
    ReadBlock(&status, 1, CalcPageOffset(n));
    if (status != kLiveRecord && status != kDeletedRecord) break;
    lock.Unlock();
  }

  // A key violation or a failure to number the record gives the lock back
  // on the way out, before anything is written.
  AssignAutoIncValues(record);
  indexes_.CheckKeyViolation(record);

  // The record, then its keys, then the count (see AfterFileWrite): an
  // index never names a record that is not whole in the file. The keys go
  // in while the record's lock is held, so a record another process finds
  // whole and unlocked has its keys, unless its appender was killed in
  // between; whoever counts such a record gives it its keys (see
  // CommittedCount). The record's lock is kept while the header lock is
  // taken (nobody waits for a record lock, so this cannot deadlock) and both
  // go in one request: a process that commits meanwhile stops its count
  // before the record, and whoever commits last finds every record whole
  // and unlocked, so the count ends up taking in all of them.
  if (lock_field_def_ != nullptr) WriteLockInfo(record);
  const int64_t size_before = Stream() != nullptr ? Stream()->Size() : -1;
  WriteRecord(n, record);
  if (WriteError()) {
    ResetError();
    CutPartialRecord(n);
    lock.Unlock();
    throw EDbfWriteError(MsgWriteError);
  }
  try {
    // All or nothing: an index that cannot take the keys leaves every
    // index as it was (see IndexSet), and the record goes again (with the
    // end-of-file byte only when the file had one there).
    indexes_.InsertKeys(n, record);
  } catch (...) {
    CutPartialRecord(n, size_before > CalcPageOffset(n));
    lock.Unlock();
    throw;
  }

  // In the exclusive and memory modes nobody else writes the header, so
  // the copy in memory is the current one, and it reaches the disk with
  // the held-back records (see AfterFileWrite). The file ends right after
  // the record until the next header write puts the end-of-file byte
  // behind it (on closing).
  PageLock header(*this, 0, /*wait=*/true, NeedLocks());
  if (NeedLocks()) ReadHeader();
  WriteLE32(Header() + kRecordCountOffset, CommittedCount(n));
  WriteTableHeader(/*end_of_file=*/false);
  header.UnlockWith(lock);
  if (WriteError()) {
    // The record is in the file but the header could not count it. Marked
    // deleted, it is never taken for a record that was appended.
    ResetError();
    if (PageLock again(*this, n, /*wait=*/false); again.Held()) {
      const uint8_t deleted = kDeletedRecord;
      WriteBlock(&deleted, 1, CalcPageOffset(n));
      again.Unlock();
    }
    UndoAppend(n, record);
  }
  return n;
}

void TDbfFile::CutPartialRecord(int32_t n, bool end_of_file) {
  const int64_t start = CalcPageOffset(n);
  const int64_t end = CalcPageOffset(n + 1);
  bool cut = true;
  // In shared modes a process may append record n + 1 behind it: its lock
  // held, or bytes past this record, leave the bytes where they are. The
  // header lock tells appenders that find that lock held to wait for it
  // (see AppendRecord).
  PageLock header(*this, 0, /*wait=*/true, NeedLocks());
  PageLock next(*this, n + 1, /*wait=*/false, NeedLocks());
  if (NeedLocks() && !next.Held()) cut = false;
  const int64_t size = Stream() != nullptr ? Stream()->Size() : -1;
  if (size < start || size > end) cut = false;
  if (cut) {
    // The size the count is worked out from is n - 1 records already: the
    // file is cut at the byte where record n began.
    if (size > start) TruncateTo(start);
    const uint8_t eof = kEndOfFile;
    if (end_of_file) WriteBlock(&eof, 1, start);  // only where there is room for it
  } else if (size > start) {
    const uint8_t deleted = kDeletedRecord;
    WriteBlock(&deleted, 1, start);
  }
  next.Unlock();
  header.Unlock();
  ResetError();
}

void TDbfFile::UndoAppend(int32_t rec_no, const uint8_t* record) {
  const bool indexes_undone = indexes_.DeleteKeys(rec_no, record);
  ResetError();
  throw EDbfWriteError(indexes_undone ? MsgWriteError : MsgWriteIndexError);
}

void TDbfFile::LockRecord(int32_t rec_no, uint8_t* record) {
  GateLock gate(*this);
  if (!LockPage(rec_no, false)) throw EDbfError(MsgRecordLocked);
  deletion_told_ = 0;
  ReadRecord(rec_no, record);
  std::memcpy(prev_buffer_.data(), record, prev_buffer_.size());
  if (lock_field_def_ != nullptr) {
    WriteLockInfo(record);
    WriteRecord(rec_no, record);
  }
}

void TDbfFile::UpdateRecord(int32_t rec_no, uint8_t* record) {
  GateLock gate(*this);
  const uint8_t* old_record = prev_buffer_.data();
  const bool deleting = deletion_told_ == rec_no;
  deletion_told_ = 0;
  try {
    indexes_.UpdateKeys(rec_no, old_record, record);
  } catch (...) {
    // Every index holds the old keys again; a deletion told to them is
    // taken back too, since it will not be written.
    if (deleting) indexes_.UndoRecordDeleted(rec_no, record);
    UnlockPage(rec_no);
    throw;
  }
  WriteRecord(rec_no, record);
  if (WriteError()) {
    // What reached the file of the new image goes back to the old one, and
    // the indexes to the old keys.
    ResetError();
    WriteRecord(rec_no, old_record);
    ResetError();
    bool indexes_undone = indexes_.RevertUpdate(rec_no, old_record, record);
    if (deleting) indexes_undone = indexes_.UndoRecordDeleted(rec_no, record) && indexes_undone;
    UnlockPage(rec_no);
    throw EDbfWriteError(indexes_undone ? MsgWriteError : MsgWriteIndexError);
  }
  UnlockPage(rec_no);
}

void TDbfFile::NotifyRecordDeleted(int32_t rec_no, uint8_t* record) {
  GateLock gate(*this);
  indexes_.RecordDeleted(rec_no, record);
  deletion_told_ = rec_no;
}

void TDbfFile::AssignAutoIncValues(uint8_t* record) {
  GateLock gate(*this);
  if (!auto_inc_present_) return;
  // In shared modes the whole header is taken from the disk, so that
  // writing it back below carries the current record count.
  PageLock header(*this, 0, /*wait=*/true, NeedLocks());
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
  header.Unlock();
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

