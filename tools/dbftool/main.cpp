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
//   dbftool check TABLE [--repair] [--index NAME.ndx]...
//                                         the table's and memo file's headers
//                                         against what the files hold, every
//                                         tag against the records
//   dbftool index TABLE --tag NAME --expr EXPR [--unique | --distinct] [--descending]
//   dbftool index TABLE --file NAME.ndx --expr EXPR [...] [--replace]
//   dbftool index TABLE --drop NAME       a tag of the production index (MDX),
//                                         an NDX file, or either dropped
//   dbftool seek TABLE --index NAME KEY [--nearest | --after]
//   dbftool reindex TABLE [--tag NAME] [--index NAME.ndx]...
//                                         tags rebuilt from the records
//   dbftool --version                     the version of the programs
//
// Text crosses the tool's boundary as UTF-8. On failure the engine's message
// goes to standard error and the exit status is 1.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>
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
  // NDX files (an NDX names no table: the commands are told of it).
  std::vector<std::string> ndx_files;
  const char* kNdxHelp = "an NDX file of the table (NAME.ndx); may be given again";
  CLI::App* info = app.add_subcommand(
      "info", "show a table's header, fields and index tags as JSON");
  info->add_option("TABLE", table, "the .dbf file")->required();
  info->add_option("--index", ndx_files, kNdxHelp);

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
  std::string order_index, order_from, order_to;
  dump->add_option("--index", order_index,
                   "walk the records in the order of this index: a tag of the production index "
                   "or NAME.ndx");
  dump->add_option("--from", order_from, "with --index: from the first key not below this one");
  dump->add_option("--to", order_to,
                   "with --index: up to the last key that begins with this one (a number: "
                   "not above it)");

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

  CLI::App* append = app.add_subcommand(
      "append", "append records (dump form) read from stdin, keeping every index tag");
  append->add_option("TABLE", table, "the .dbf file")->required();
  append->add_option("--index", ndx_files, kNdxHelp);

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
  check->add_option("--index", ndx_files, kNdxHelp);

  IndexRequest request;
  std::string drop;
  CLI::App* index = app.add_subcommand(
      "index", "make a tag in the table's production index (MDX) or an NDX file, filled from "
               "every record; or drop one");
  index->add_option("TABLE", table, "the .dbf file")->required();
  CLI::Option* tag_option = index->add_option("--tag", request.tag, "the tag's name");
  CLI::Option* file_option =
      index->add_option("--file", request.file, "an NDX file (NAME.ndx) instead of a tag");
  CLI::Option* expr_option =
      index->add_option("--expr", request.expression, "the key expression, e.g. UPPER(TITLE)");
  CLI::Option* unique_option =
      index->add_flag("--unique", request.unique, "keep only the first record of each key");
  CLI::Option* distinct_option = index->add_flag(
      "--distinct", request.distinct, "refuse a record whose key another record has");
  CLI::Option* descending_option =
      index->add_flag("--descending", request.descending, "from the largest key down");
  index->add_flag("--replace", request.replace, "make an NDX file that exists anew");
  CLI::Option* drop_option =
      index->add_option("--drop", drop, "drop this tag, or remove this NDX file");
  unique_option->excludes(distinct_option);
  tag_option->excludes(file_option);
  drop_option->excludes(tag_option)->excludes(file_option)->excludes(expr_option);
  drop_option->excludes(unique_option)->excludes(distinct_option)->excludes(descending_option);

  std::string seek_index, key;
  bool nearest = false, after = false;
  CLI::App* seek = app.add_subcommand(
      "seek", "find the record with a key in an index and print it as a JSON line");
  seek->add_option("TABLE", table, "the .dbf file")->required();
  seek->add_option("--index", seek_index, "a tag of the production index, or NAME.ndx")
      ->required();
  seek->add_option("KEY", key, "the key (texts are filled with blanks)")->required();
  CLI::Option* nearest_option =
      seek->add_flag("--nearest", nearest, "the first key not below KEY");
  seek->add_flag("--after", after, "the first key above KEY")->excludes(nearest_option);

  std::string reindex_tag;
  CLI::App* reindex = app.add_subcommand(
      "reindex", "rebuild a tag, or every index of the table, from the records");
  reindex->add_option("TABLE", table, "the .dbf file")->required();
  reindex->add_option("--tag", reindex_tag, "only this tag (or NAME.ndx)");
  reindex->add_option("--index", ndx_files, kNdxHelp);

  CLI11_PARSE(app, argc, argv);
  try {
    if (max_memo_size > 0) DbfGlobals().SetMaxMemoSize(max_memo_size);
    if (system->parsed()) return RunSystem(std::cout);
    if (info->parsed()) return RunInfo(table, std::cout, ndx_files);
    if (dump->parsed()) {
      std::optional<IndexOrder> order;
      if (!order_index.empty()) {
        order = IndexOrder{order_index, order_from, order_to};
      } else if (!order_from.empty() || !order_to.empty()) {
        throw std::runtime_error("--from and --to go with --index");
      }
      return RunDump(table, with_deleted, std::cout, filter, ignore_case, order);
    }
    if (eval->parsed()) return RunEval(table, expression, std::cout);
    if (create->parsed()) return RunCreate(table, level, fields, code_page, replace, std::cout);
    if (append->parsed()) return RunAppend(table, std::cin, std::cout, ndx_files);
    if (init_workspace->parsed()) return RunInitWorkspace(root, std::cout);
    if (convert->parsed()) return RunConvert(root, limit, std::cout);
    if (check->parsed()) return RunCheck(table, repair, std::cout, ndx_files);
    if (index->parsed()) {
      if (!drop.empty()) return RunDropIndex(table, drop, std::cout);
      if (request.tag.empty() && request.file.empty()) {
        throw std::runtime_error("index needs --tag NAME or --file NAME.ndx (or --drop NAME)");
      }
      if (request.expression.empty()) throw std::runtime_error("index needs --expr EXPR");
      return RunIndex(table, request, std::cout);
    }
    if (seek->parsed()) {
      const SeekMode mode = nearest ? SeekMode::kNearest : after ? SeekMode::kAfter : SeekMode::kExact;
      return RunSeek(table, seek_index, key, mode, std::cout);
    }
    if (reindex->parsed()) return RunReindex(table, reindex_tag, ndx_files, std::cout);
  } catch (const std::exception& e) {
    std::cerr << "dbftool: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
