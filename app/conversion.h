// The batch conversion: every *.txt file of the files2convert folder
// becomes a new record of the table (title = the name without its last
// extension, lyrics memo = the text), unless its text is longer than the
// character limit or holds characters the table cannot, in which case the
// file is moved to notConverted.
//
// Texts are read as app/lyric_text.h describes (byte-order marks, UTF-8,
// else the ANSI code page) and stored in the table's code page; typographic
// punctuation the table lacks becomes its plain form.
//
// The run is the same for the window (btnConvertClick) and for
// `dbftool convert`; what each shows along the way goes through a
// ConversionView. Nothing here catches errors: a failure ends the run at its
// step with what was done before kept (records posted, files moved), and
// display updates resumed; a record appended for a file that failed is
// cancelled.
#ifndef APP_CONVERSION_H_
#define APP_CONVERSION_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TDataSet;
class TDbfTable;

namespace app {

// What the run asks of and shows to its caller. Every member may be empty.
struct ConversionView {
  // The character limit as typed (the window's Edit1), read once before
  // anything is done. Empty: "8000".
  std::function<std::string()> limit_text;
  // What the limit is called where it was typed, for the message that
  // refuses a limit that is no whole number. Empty: "the character limit".
  std::string limit_name;
  // The list of files to convert (full local paths), right after listing.
  std::function<void(const std::vector<std::string>& files)> listed;
  // The converted count after each converted file.
  std::function<void(int converted)> converted;
  // After each file: how many of the listed files are done.
  std::function<void(int done, int total)> progress;
  // The working copy was backed up before it was replaced (BackupNote).
  std::function<void(const std::string& note)> backed_up;
  // The closing summary.
  std::function<void(const std::string& text)> show_message;
  // How many moved files the summary names; the rest are counted.
  size_t summary_names = 20;
};

// The text as the memo editor holds it: cut at the first NUL character,
// every CR LF pair, lone CR and lone LF made one CR LF pair. Works on bytes
// of an ASCII-compatible encoding (UTF-8 or a single-byte code page).
std::string MemoEditorText(std::string_view file_bytes);

// The title a file name gives: the name without its last extension (from
// its last '.'; the whole name when it has none).
std::string_view TitleOfFileName(std::string_view base_name);

// A file moved to notConverted, and why.
struct MovedFile {
  std::string name;    // its name in files2convert
  int64_t length = 0;  // characters of its text as the table would hold it
  bool too_long = false;
  std::u32string lost;  // characters of its title or text the table cannot hold
  // Its name in notConverted when that differs: an earlier file had its
  // name there ("Long Medley (2).txt"). Empty: the same name.
  std::string moved_as;
};

// One line per moved file for the summary ("Long Medley.txt: too long,
// 9512 characters"; "Калинка.txt: characters the table cannot hold: К, а"),
// with the new name of one moved beside an earlier file of its name ("...;
// named Long Medley (2).txt there, beside the earlier Long Medley.txt"); at
// most `most` of them, then how many more (and how many of those were
// renamed).
std::string MovedFilesNote(const std::vector<MovedFile>& moved, const std::string& folder,
                           size_t most);

// The entries of `folder` (ending in '/') that ListMatchingFiles gives for
// "*.txt", without the folders among them (nor links that lead to one).
// With `links`, the listed entries that are symbolic links are added to it.
std::vector<std::string> ListTextFiles(const std::string& folder,
                                       std::set<std::string>* links = nullptr);

// "N files converted/added to database, M text files were not because text
// was greater than LIMIT Chars".
std::string ConversionSummary(int converted, int listed, const std::string& limit_text);

// What the summary gains when the run skipped `skipped` (> 0) entries of
// files2convert that are symbolic links leading outside the workspace:
// "; N files in files2convert were skipped: symbolic links that lead
// outside the workspace".
std::string SkippedLinksNote(int skipped);

// Points `table` (closed) at the working copy "C:\lyrdex\converted2db\songs.dbf"
// as a dBase IV table and gives it the songs table's persistent fields, in
// grid order: TITLE_1 (100), TITLE_2 (100), LYRICS (memo), WRITER (100),
// COPYRIGHT (100), KEY (20), CATEGORY (30). An index whose collation is
// not available here is kept in byte order (see the source).
void SetUpSongsTable(TDbfTable& table);

// Runs the conversion on `table`, which must have the fields TITLE_1 (text)
// and LYRICS (memo): checks the limit and, for a TDbfTable, that the table
// it will open is a songs table (CheckSongsTable; nothing is touched when
// either fails); closes it, refreshes the working copy in converted2db from
// Database (backing up a working copy that holds records first:
// app/backup.h), opens it (whatever table it points at), lists the files
// and converts or moves each; ends with the summary (view.show_message).
//
// Symbolic links: a listed entry that is a link is read only when it leads
// to a file inside the workspace; any other link is skipped, left where it
// is and counted in the summary (SkippedLinksNote). The copy into
// converted2db replaces a link that stands there, and never writes to the
// file it points at.
//
// A file moved to notConverted never replaces an entry there (a file or a
// link of its name, found without regard to case): it gets the first free
// name "name (2).txt", "name (3).txt", ... and the summary says so.
//
// The workspace's folders Database, converted2db, files2convert and
// notConverted must be there (RequireWorkspaceFolders); a missing one stops
// the run, after the limit's check, before anything is touched.
void ConvertFiles(TDataSet& table, const ConversionView& view);

}  // namespace app

#endif  // APP_CONVERSION_H_
