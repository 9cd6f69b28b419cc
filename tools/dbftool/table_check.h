// Checking a table and its memo file from their raw bytes, and repairing
// what needs no guessing.
//
// The check reads what the files claim (the header's record count, the memo
// file's next-free pointer) and compares it with what they hold; it never
// goes through the table engine, which would correct the header on opening.
// Each thing found is one Finding; findings of the table and of its memo
// file come in one report, and other files of a table (indexes) add theirs
// to the same report.
#ifndef TOOLS_DBFTOOL_TABLE_CHECK_H_
#define TOOLS_DBFTOOL_TABLE_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

struct CheckFinding {
  // A problem makes the check fail; a note is worth knowing but harms no
  // reader or writer (a missing end-of-file byte).
  enum class Severity { kProblem, kNote };
  Severity severity = Severity::kProblem;
  // A fixed word naming the kind of finding, for scripts:
  //   table-header    the table's header or field descriptors cannot be read
  //   missing         the header counts records the file does not hold
  //   uncounted       whole records after the counted ones (what a run
  //                   stopped before its last batch was counted leaves),
  //                   and the memo's next-free pointer behind their memos
  //   partial-record  bytes after the last whole record, other than one
  //                   end-of-file byte
  //   no-eof          no end-of-file byte after the last record (a note)
  //   status-byte     a record whose first byte is neither ' ' nor '*'
  //   memo-file       the memo file is missing or its header is damaged
  //   memo-pointer    a memo field that holds no block number
  //   memo-in-header  a memo pointer into the memo file's header
  //   memo-past-end   a memo pointer at or past the end of the memo file
  //   memo-damaged    a memo block that is not the start of a memo, or a
  //                   memo that runs past the end of the memo file
  //   memo-overlap    two memos sharing blocks
  //   next-free       the memo's next-free pointer behind a block in use:
  //                   the next memo appended would overwrite it
  //   next-free-far   the next-free pointer past the end of the memo file
  //                   (a note: the next memo leaves a gap)
  //   index-file      an index file that cannot be used (damaged, or the
  //                   production index the header names is missing)
  //   index-...       what is wrong with a tag (index/index_check.h)
  std::string code;
  int64_t record = 0;  // the record concerned, from 1; 0 for a whole file
  std::string text;    // for a person, without the record number
};

struct CheckReport {
  std::vector<std::string> facts;  // what the files say, one line each
  std::vector<CheckFinding> findings;

  int Problems() const;
  int Notes() const;
};

// Reads `table_path` and its memo file (same name, .dbt or .fpt) and
// reports what is wrong. Throws only when a file cannot be read at all.
CheckReport CheckTable(const std::string& table_path);

struct RepairResult {
  std::vector<std::string> backups;  // the copies made before any change
  std::vector<std::string> fixed;    // one line per change
  CheckReport after;                 // the check of the repaired files
};

// Copies the table and its memo file aside (NAME.bak-YYYYmmdd-HHMMSS, never
// over an existing file), then sets the header's record count to the whole
// records in the file, cuts a partial record after them, writes the
// end-of-file byte, and moves the memo's next-free pointer past every block
// in use and the end of the file. Nothing else is changed: memo pointers
// past the end, overlaps and damaged memos are left for a person, as are
// files whose header cannot be read (then nothing is changed or copied).
// REQUIRES: no program has the table open.
RepairResult RepairTable(const std::string& table_path);

#endif  // TOOLS_DBFTOOL_TABLE_CHECK_H_
