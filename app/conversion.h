// The batch conversion: every *.txt of the files2convert folder becomes a
// new record of the table (title = the name before its first '.', lyrics
// memo = the text), unless its text is longer than the character limit, in
// which case the file is moved to notConverted.
//
// The run is the same for the window (btnConvertClick) and for
// `dbftool convert`; what each shows along the way goes through a
// ConversionView. Nothing here catches errors: a failure ends the run at its
// step with what was done before kept (records posted, files moved), and
// display updates resumed.
#ifndef APP_CONVERSION_H_
#define APP_CONVERSION_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TDataSet;
class TDbfTable;

namespace app {

// What the run asks of and shows to its caller. Every member may be empty.
struct ConversionView {
  // The character limit as typed (the window's Edit1); read anew for every
  // file. Empty: "8000".
  std::function<std::string()> limit_text;
  // The list of files to convert (full local paths), right after listing.
  std::function<void(const std::vector<std::string>& files)> listed;
  // The converted count after each converted file.
  std::function<void(int converted)> converted;
  // After each file: how many of the listed files are done.
  std::function<void(int done, int total)> progress;
  // The closing summary.
  std::function<void(const std::string& text)> show_message;
};

// The text of a lyric file as the memo editor holds it: cut at the first NUL
// byte, every CR LF pair, lone CR and lone LF made one CR LF pair. Bytes stay
// in the system ANSI code page.
std::string MemoEditorText(std::string_view file_bytes);

// The title a file name gives: the characters before its first '.' (the
// whole name when it has none).
std::string_view TitleOfFileName(std::string_view base_name);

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
// COPYRIGHT (100), KEY (20), CATEGORY (30).
void SetUpSongsTable(TDbfTable& table);

// Runs the conversion on `table`, which must have the fields TITLE_1 (text)
// and LYRICS (memo): closes it, refreshes the working copy in converted2db
// from Database, opens it (whatever table it points at), lists the files and
// converts or moves each; ends with the summary (view.show_message).
//
// Symbolic links: a listed entry that is a link is read only when it leads
// to a file inside the workspace; any other link is skipped, left where it
// is and counted in the summary (SkippedLinksNote). Copies into
// converted2db and notConverted replace a link that stands there, and never
// write to the file it points at.
void ConvertFiles(TDataSet& table, const ConversionView& view);

}  // namespace app

#endif  // APP_CONVERSION_H_
