// Copies of a table taken before a command replaces it.
//
// The window's Template, Open, Convert and Create New copy a table over
// another one; so does `dbftool convert`. Before such a copy replaces a
// table that holds records, the table, its memo file and its production
// index are copied into the folder "backup" under the workspace root, named
// after the table's folder, its name and the moment:
//
//   backup/converted2db-songs-20240131-142501.dbf   (.dbt, .mdx beside it)
//
// A second backup of the same table within one second gets "-2", "-3"
// after the moment. Each file is written under a temporary name, flushed to
// the disk and then renamed, so a backup either exists whole or not at all.
// Only then are older backups of the same table beyond the number to keep
// removed (BackupsToKeep, the newest kept).
#ifndef APP_BACKUP_H_
#define APP_BACKUP_H_

#include <cstdint>
#include <optional>
#include <string>

namespace app {

inline constexpr int kDefaultBackupsToKeep = 10;

// How many backups of each table are kept: the whole number in the
// environment variable LYRDEX_KEEP_BACKUPS when it is 1 or more, else
// kDefaultBackupsToKeep.
int BackupsToKeep();

// The folder backups go to: "backup/" under the workspace root.
std::string BackupFolder();

struct Backup {
  std::string table;  // the table that was copied
  std::string copy;   // its copy in the backup folder (the .dbf)
  int64_t records;    // records it held; -1 when its header could not tell
};

// The records the table file at `dbf_path` holds by its size and header
// (the larger of the header's count and the whole records in the file,
// since an interrupted run can leave records the count misses); 0 for a
// missing or empty file, -1 for a file whose header makes no sense.
int64_t RecordsInTableFile(const std::string& dbf_path);

// Backs up the table at `dbf_path` when it holds records (or its header
// cannot tell), then removes the oldest backups of that table beyond
// BackupsToKeep. Returns what was made, or nothing.
// Throws platform::Exception "Cannot back up <table> before replacing it:
// <reason>" when the copy cannot be made; the table is then left alone.
// REQUIRES: no handle of this program holds the table's files.
std::optional<Backup> BackUpTable(const std::string& dbf_path);

// Copies the table `source_dbf` and its memo file (".dbt" beside it) over
// `target_dbf` and its memo file, after backing the target up
// (BackUpTable) unless it already holds the same bytes as the source. The
// production index (".mdx") goes along: the source's is copied, and the
// target's is removed (it indexes the records replaced) when the source has
// none.
std::optional<Backup> ReplaceTable(const std::string& source_dbf, const std::string& target_dbf);

// "The 29 records of <table> were saved in <copy> before it was replaced."
std::string BackupNote(const Backup& backup);

// The memo file of a table: `dbf_path` with the extension of its name (from
// the name's last '.') replaced by `extension` (".dbt"), or `extension`
// added when the name has none.
std::string BesideTable(const std::string& dbf_path, const std::string& extension);

}  // namespace app

#endif  // APP_BACKUP_H_
