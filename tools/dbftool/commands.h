// The commands of dbftool. Each returns the process exit status and throws
// on failure (main prints the message and exits non-zero).
#ifndef TOOLS_DBFTOOL_COMMANDS_H_
#define TOOLS_DBFTOOL_COMMANDS_H_

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

int RunSystem(std::ostream& out);
int RunInfo(const std::string& table, std::ostream& out);
// With a `filter` (a dBase logical expression in UTF-8), only the records
// for which it is true, judged with a filter's settings: texts trimmed and in
// the ANSI code page, 'Jo*' patterns in "=", case respected unless
// `ignore_case`.
// A memo that cannot be read (damaged, or longer than the memo bound) ends
// the dump at its record, naming it.
int RunDump(const std::string& table, bool with_deleted, std::ostream& out,
            const std::optional<std::string>& filter = std::nullopt, bool ignore_case = false);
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
// Records appended before either stay.
int RunAppend(const std::string& table, std::istream& in, std::ostream& out);
// `root` empty: the workspace root of the converter (LYRDEX_ROOT or ~/lyrdex).
int RunInitWorkspace(const std::string& root, std::ostream& out);
// The converter's batch conversion on the workspace at `root` (empty: the
// converter's), with the character limit as typed (`limit`); a progress line
// on standard error when it is a terminal, the summary on `out`.
int RunConvert(const std::string& root, const std::string& limit, std::ostream& out);
// The table at `table` and its memo file, read from their bytes: a report on
// `out`, exit status 1 when anything is wrong. With `repair`, the files are
// first copied aside and what needs no guessing is fixed (table_check.h).
int RunCheck(const std::string& table, bool repair, std::ostream& out);

#endif  // TOOLS_DBFTOOL_COMMANDS_H_
