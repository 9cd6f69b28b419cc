// dbftool: dBase tables from the command line.
//
//   dbftool [--max-memo-size SIZE] COMMAND ...
//                                         SIZE (16MiB unless given, or
//                                         $DBFTOOL_MAX_MEMO_SIZE) bounds
//                                         what one memo may read
//   dbftool system                        how the engine sees this machine
//   dbftool info TABLE                    the header and fields, as JSON
//   dbftool dump TABLE [--deleted] [--filter EXPR [--ignore-case]]
//                                         one JSON object per record per line
//   dbftool eval TABLE EXPR               an expression's kind, length and value
//                                         for every record, as JSON lines
//   dbftool create TABLE --level N [--code-page CP] NAME:TYPE[:SIZE[:DECIMALS]] ...
//   dbftool append TABLE < records.jsonl  records in the dump form
//   dbftool init-workspace [ROOT]         the converter's folders, blank table, samples
//   dbftool convert [ROOT] [--limit N]    the converter's batch conversion
//   dbftool check TABLE [--repair]        the table's and memo file's headers
//                                         against what the files hold
//   dbftool --version                     the version of the programs
//
// Text crosses the tool's boundary as UTF-8. On failure the engine's message
// goes to standard error and the exit status is 1.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dbf/globals.h"
#include "tools/dbftool/commands.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails, and the engine says so, instead of
  // the signal ending the tool in the middle of a record.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"dbftool: inspect and fill dBase tables"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "dbftool " TESSIVO_VERSION);
  int64_t max_memo_size = 0;
  app.add_option("--max-memo-size", max_memo_size,
                 "the most bytes one memo may read (default 16MiB); a longer one is reported, "
                 "not read")
      ->transform(CLI::AsSizeValue(false))
      ->envname("DBFTOOL_MAX_MEMO_SIZE");

  CLI::App* system = app.add_subcommand("system", "show how the engine sees this machine");

  std::string table;
  CLI::App* info = app.add_subcommand("info", "show a table's header and fields as JSON");
  info->add_option("TABLE", table, "the .dbf file")->required();

  bool with_deleted = false;
  CLI::App* dump = app.add_subcommand("dump", "print every record as a JSON line");
  dump->add_option("TABLE", table, "the .dbf file")->required();
  dump->add_flag("--deleted", with_deleted, "include records marked deleted");
  std::optional<std::string> filter;
  bool ignore_case = false;
  dump->add_option("--filter", filter,
                   "only the records for which this dBase expression is true "
                   "(texts trimmed, 'Jo*' patterns in =)");
  dump->add_flag("--ignore-case", ignore_case, "the filter compares texts ignoring case");

  std::string expression;
  CLI::App* eval = app.add_subcommand(
      "eval",
      "print the kind and length of a dBase expression, then its value for every record "
      "(deleted ones too, with _deleted), computed as an index key is: texts in place and "
      "full width, case ignored, no patterns");
  eval->add_option("TABLE", table, "the .dbf file")->required();
  eval->add_option("EXPR", expression, "the expression, e.g. UPPER(NAME) + DTOS(BORN)")->required();

  int level = 4;
  bool replace = false;
  int code_page = 0;
  std::vector<std::string> fields;
  CLI::App* create = app.add_subcommand("create", "create a new empty table");
  create->add_option("TABLE", table, "the .dbf file to create")->required();
  create->add_option("--level", level, "3, 4, 7 or 25 (FoxPro)")->required();
  create->add_option("FIELDS", fields, "NAME:TYPE[:SIZE[:DECIMALS]] ...")->required();
  create->add_option("--code-page", code_page,
                     "the table's code page (437, 850, 866, 1250, 1251, 1252 ...); "
                     "default: the system's");
  create->add_flag("--replace", replace, "overwrite an existing table");

  CLI::App* append = app.add_subcommand("append", "append records (dump form) read from stdin");
  append->add_option("TABLE", table, "the .dbf file")->required();

  std::string root;
  CLI::App* init_workspace = app.add_subcommand(
      "init-workspace", "prepare the converter's workspace folders, blank table and samples");
  init_workspace->add_option("ROOT", root,
                             "the workspace root (default: $LYRDEX_ROOT, else ~/lyrdex)");

  std::string limit = "8000";
  CLI::App* convert = app.add_subcommand(
      "convert", "convert files2convert/*.txt into the working copy of the songs table");
  convert->add_option("ROOT", root, "the workspace root (default: $LYRDEX_ROOT, else ~/lyrdex)");
  convert->add_option("--limit", limit, "the character limit, as typed into the window")
      ->capture_default_str();

  bool repair = false;
  CLI::App* check = app.add_subcommand(
      "check", "compare what a table's and its memo file's headers claim with what the files "
               "hold; exit status 1 when anything is wrong");
  check->add_option("TABLE", table, "the .dbf file")->required();
  check->add_flag("--repair", repair,
                  "copy the files aside (NAME.bak-YYYYmmdd-HHMMSS), then fix the record count, "
                  "a partial last record, the end-of-file byte and the memo's next-free pointer");

  CLI11_PARSE(app, argc, argv);
  try {
    if (max_memo_size > 0) DbfGlobals().SetMaxMemoSize(max_memo_size);
    if (system->parsed()) return RunSystem(std::cout);
    if (info->parsed()) return RunInfo(table, std::cout);
    if (dump->parsed()) return RunDump(table, with_deleted, std::cout, filter, ignore_case);
    if (eval->parsed()) return RunEval(table, expression, std::cout);
    if (create->parsed()) return RunCreate(table, level, fields, code_page, replace, std::cout);
    if (append->parsed()) return RunAppend(table, std::cin, std::cout);
    if (init_workspace->parsed()) return RunInitWorkspace(root, std::cout);
    if (convert->parsed()) return RunConvert(root, limit, std::cout);
    if (check->parsed()) return RunCheck(table, repair, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "dbftool: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
