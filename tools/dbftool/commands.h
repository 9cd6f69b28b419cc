// The commands of dbftool. Each returns the process exit status and throws
// on failure (main prints the message and exits non-zero).
#ifndef TOOLS_DBFTOOL_COMMANDS_H_
#define TOOLS_DBFTOOL_COMMANDS_H_

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The order an index gives, for dump: `index` names a tag of the
// production index or an NDX file; `from` and `to` (UTF-8, empty for none)
// bound the keys: from the first key not below `from`, up to the last key
// that begins with `to` (or, for numbers, is not above it).
struct IndexOrder {
  std::string index;
  std::string from;
  std::string to;
};

struct IndexRequest {
  std::string tag;         // a tag of the production index, or
  std::string file;        // an NDX file of its own (NAME.ndx)
  std::string expression;  // UTF-8
  bool unique = false;
  bool distinct = false;
  bool descending = false;
  bool replace = false;  // an NDX file that exists is made anew
};

enum class SeekMode { kExact, kNearest, kAfter };

int RunSystem(std::ostream& out);
// With the table's indexes: the production index and `ndx_files`.
int RunInfo(const std::string& table, std::ostream& out,
            const std::vector<std::string>& ndx_files = {});
// With a `filter` (a dBase logical expression in UTF-8), only the records
// for which it is true, judged with a filter's settings: texts trimmed and in
// the ANSI code page, 'Jo*' patterns in "=", case respected unless
// `ignore_case`.
// A memo that cannot be read (damaged, or longer than the memo bound) ends
// the dump at its record, naming it.
// With an `order`, the records in the order of that index, within its keys.
int RunDump(const std::string& table, bool with_deleted, std::ostream& out,
            const std::optional<std::string>& filter = std::nullopt, bool ignore_case = false,
            const std::optional<IndexOrder>& order = std::nullopt);
// `expression` (UTF-8) compiled with an index key's settings (texts raw, in
// place and in the table's code page, case ignored, no patterns): a line
// {"kind":"S","length":10}, then {"_recno":N,"_deleted":B,"value":V} for
// every record, deleted ones included.
int RunEval(const std::string& table, const std::string& expression, std::ostream& out);
// `fields` are NAME:TYPE[:SIZE[:DECIMALS]] texts.
// `code_page` 0 takes the system's default language driver.
int RunCreate(const std::string& table, int level, const std::vector<std::string>& fields,
              int code_page, bool replace, std::ostream& out);
// One record per line of `in`, in the dump form. A line that is no valid
// JSON, names no field, or holds a value its field cannot take exactly
// ("field QTY: 123456 does not fit N(5)") ends the run with its line
// number; a write that fails ends it saying how many records were stored.
// Records appended before either stay. Every tag of the production index
// and of `ndx_files` is kept up to date; a key violation ends the run like
// a bad line.
int RunAppend(const std::string& table, std::istream& in, std::ostream& out,
              const std::vector<std::string>& ndx_files = {});
// `root` empty: the workspace root of the converter (LYRDEX_ROOT or ~/lyrdex).
int RunInitWorkspace(const std::string& root, std::ostream& out);
// The converter's batch conversion on the workspace at `root` (empty: the
// converter's), with the character limit as typed (`limit`); a progress line
// on standard error when it is a terminal, the summary on `out`.
int RunConvert(const std::string& root, const std::string& limit, std::ostream& out);
// The table at `table` and its memo file, read from their bytes: a report on
// `out`, exit status 1 when anything is wrong. With `repair`, the files are
// first copied aside and what needs no guessing is fixed (table_check.h).
// Then every tag of the production index and of `ndx_files` is checked
// against the records (index/index_check.h).
int RunCheck(const std::string& table, bool repair, std::ostream& out,
             const std::vector<std::string>& ndx_files = {});
// A tag in the production index (dBase IV and 7 tables) or an NDX file,
// filled from every record. Replaces a tag of that name.
int RunIndex(const std::string& table, const IndexRequest& request, std::ostream& out);
// Drops a tag of the production index (and the file with its last tag), or
// removes an NDX file.
int RunDropIndex(const std::string& table, const std::string& name, std::ostream& out);
// Rebuilds one tag (or NDX file) from the records, or every index of the
// table: the production index and `ndx_files`. A production index that
// cannot be opened is rebuilt from its tag headers.
int RunReindex(const std::string& table, const std::string& tag,
               const std::vector<std::string>& ndx_files, std::ostream& out);
// The first record whose key in `index` is `key` (kExact; a character key
// filled with blanks), not below it (kNearest) or above it (kAfter), as a
// JSON line; exit status 1 and a line that says so when there is none.
int RunSeek(const std::string& table, const std::string& index, const std::string& key,
            SeekMode mode, std::ostream& out);

#endif  // TOOLS_DBFTOOL_COMMANDS_H_
