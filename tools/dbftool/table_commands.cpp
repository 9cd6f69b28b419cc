#include <nlohmann/json.hpp>
#include <sys/statvfs.h>

#include <cctype>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/lang_id.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "expr/dbf_parser.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/system.h"
#include "index/index_file.h"
#include "index/index_page.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/index_access.h"
#include "tools/dbftool/table_json.h"

namespace {

using table_format::LevelVersion;

// The level of `format`; dBase IV for a format without one.
const LevelVersion& LevelOf(TTableFormat format) {
  const LevelVersion* level = table_format::LevelOfFormat(format);
  return level != nullptr ? *level : *table_format::LevelOfFormat(tfDBase4);
}

// Opens `path` as a table; an aborted open (a header that says the table is
// empty of structure) is reported as an error here.
void OpenTable(TDbfFile& table, const std::string& path, TFileAccessMode mode) {
  table.SetFileName(platform::ExpandFileName(path));
  table.SetMode(mode);
  table.Open();
  if (table.OpenAborted()) throw std::runtime_error(path + ": the header names no fields or records");
}

// JSON text of `value`. Texts from the tables cross converted to UTF-8; a
// byte that is still no UTF-8 (a file name in another encoding) shows as
// U+FFFD instead of failing the command.
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string LetterText(uint8_t letter) {
  if (letter >= 0x20 && letter < 0x7F) return std::string(1, static_cast<char>(letter));
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", letter);
  return buf;
}

// NAME:TYPE[:SIZE[:DECIMALS]]
void ParseFieldText(const std::string& field_text, TDbfFieldDefs& defs, int max_name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = field_text.find(':', start);
    parts.push_back(field_text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("field \"" + field_text + "\": " + why);
  };
  if (parts.size() < 2 || parts.size() > 4) fail("expected NAME:TYPE[:SIZE[:DECIMALS]]");
  std::string name = parts[0];
  if (name.empty() || static_cast<int>(name.size()) > max_name) {
    fail("a name has 1 to " + std::to_string(max_name) + " characters");
  }
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail("names use letters, digits and _");
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) fail("a name starts with a letter or _");
  for (int i = 0; i < defs.Count(); ++i) {
    if (defs[i].FieldName() == name) fail("the name is used twice");
  }
  if (parts[1].size() != 1) fail("the type is one letter (C N F D L M B G I + O @ T Y)");
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (std::string("CNFDLMBGI+O@TY").find(letter) == std::string::npos) {
    fail("unknown type letter " + parts[1]);
  }
  auto number = [&](const std::string& text, const char* what) {
    size_t used = 0;
    int value = 0;
    try {
      value = std::stoi(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != text.size() || value < 0) fail(std::string("bad ") + what + " " + text);
    return value;
  };
  int size = parts.size() > 2 ? number(parts[2], "size") : 0;
  int decimals = parts.size() > 3 ? number(parts[3], "decimal count") : 0;
  if ((letter == 'C' || letter == 'N' || letter == 'F') && parts.size() < 3) {
    fail(std::string("type ") + letter + " needs a size");
  }
  const TDbfFieldDef* def = AddFieldRow(defs, {name, letter, size, decimals});
  if (def->FieldType() == ftUnknown) fail("this type is not available at this level");
}

// Compiles `text`, given in UTF-8, in the code page the parser reads
// literals in. A literal the code page cannot hold would silently become a
// different text, so it is refused.
void ParseUtf8(TDbfParser& parser, const std::string& text) {
  bool exact = true;
  std::string converted = platform::Utf8ToCodePage(parser.TextCodePage(), text, &exact);
  if (!exact) {
    throw std::runtime_error("the expression has characters that code page " +
                             std::to_string(parser.TextCodePage()) + " lacks");
  }
  parser.Parse(converted);
}

}  // namespace

int RunInfo(const std::string& path, std::ostream& out, const std::vector<std::string>& ndx_files) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amReadOnly, ndx_files);
  const LevelVersion& level = LevelOf(table.TableFormat());
  nlohmann::ordered_json info;
  info["format"] = level.name;
  info["level"] = level.level;
  info["version"] = table.Header()[table_format::kVersionOffset];
  info["language_driver"] = table.TableFormat() == tfDBase7 ? table.FileLangId() : table.GetLanguageId();
  if (table.TableFormat() == tfDBase7) {
    std::string name = table.GetLanguageName();
    info["language_driver_name"] = name.substr(0, name.find('\0'));
  }
  info["code_page"] = table.UseCodePage();
  switch (table.CodePageOrigin()) {
    case TDbfFile::CodePageSource::kLanguageDriver:
      info["code_page_source"] = "language driver";
      break;
    case TDbfFile::CodePageSource::kCodePageFile:
      info["code_page_source"] = "code page file";
      info["code_page_file"] = table.CodePageFileName();
      break;
    case TDbfFile::CodePageSource::kSystemDefault:
      info["code_page_source"] = "system default";
      break;
  }
  info["header_size"] = table.HeaderSize();
  info["record_size"] = table.RecordSize();
  info["record_count"] = table.GetRecordCount();
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  const TDbfFieldDefs& defs = table.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    nlohmann::ordered_json f;
    f["name"] = platform::CodePageToUtf8(table.UseCodePage(), defs[i].FieldName());
    f["type"] = LetterText(defs[i].NativeFieldType());
    f["size"] = defs[i].Size();
    f["decimals"] = defs[i].Precision();
    if (defs[i].IsSystemField()) f["system"] = true;
    if (defs[i].NullPosition() >= 0) f["nullable"] = true;
    fields.push_back(f);
  }
  info["fields"] = fields;
  if (table.MemoFile() != nullptr) {
    nlohmann::ordered_json memo;
    memo["file"] = table.MemoFile()->FileName();
    memo["present"] = platform::FileExists(table.MemoFile()->FileName());
    memo["block_size"] = table.MemoFile()->RecordSize();
    info["memo"] = memo;
  } else {
    info["memo"] = nullptr;
  }
  info["indexes"] = IndexesJson(table);
  if (!table.ProductionIndexProblem().empty()) {
    info["production_index_problem"] = table.ProductionIndexProblem();
  }
  out << JsonText(info, 2) << "\n";
  return 0;
}

int RunDump(const std::string& path, bool with_deleted, std::ostream& out,
            const std::optional<std::string>& filter, bool ignore_case,
            const std::optional<IndexOrder>& order) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amReadOnly);
  std::optional<TDbfParser> parser;
  if (filter) {
    parser.emplace(&table);
    // The settings come first: they decide the code page the literals are
    // read in.
    parser->SetUseRawStrings(false);
    parser->SetAllowPartialMatch(true);
    parser->SetIgnoreCase(ignore_case);
    ParseUtf8(*parser, *filter);
    if (parser->ResultKind() != vkBoolean) {
      throw std::runtime_error("the filter must be a logical expression");
    }
  }
  RecordJson json(table);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  // Prints record n when it passes; false past the records in the file.
  auto print = [&](int32_t n) {
    if (table.ReadRecord(n, record.data()) < table.RecordSize()) return false;
    if (record[0] == table_format::kDeletedRecord && !with_deleted) return true;
    if (parser && parser->Evaluate(record.data())[0] == 0) return true;
    nlohmann::ordered_json line;
    try {
      line = json.ToJson(n, record.data());
    } catch (const EDbfError& e) {
      // A damaged memo ends the dump at its record, after the ones before.
      throw std::runtime_error("record " + std::to_string(n) + ": " + e.what());
    }
    out << JsonText(line) << "\n";
    return true;
  };
  if (!order) {
    const int32_t count = table.GetRecordCount();
    for (int32_t n = 1; n <= count; ++n) {
      if (!print(n)) break;
    }
    return 0;
  }

  TIndexFile& index = FindIndex(table, order->index);
  const bool text_keys = index.KeyTypeInUse() == 'C';
  bool on_entry = false;
  if (!order->from.empty()) {
    std::vector<uint8_t> from = KeyFromText(index, table, order->from);
    std::vector<uint8_t> search(from.size() + 1, 0);
    if (text_keys) {
      index.TranslateKey(from.data(), search.data());
    } else {
      std::copy(from.begin(), from.end(), search.begin());
    }
    if (!index.SearchKey(search.data(), smNearest)) return 0;
    on_entry = true;
  } else {
    index.GoBeforeFirst();
  }
  // The last key: one that begins with `to` (a text) or is not above it.
  std::vector<uint8_t> to;
  int32_t to_length = 0;
  if (!order->to.empty()) to = KeyFromText(index, table, order->to, &to_length);
  for (;;) {
    if (!on_entry && !index.StepNext()) break;
    on_entry = false;
    if (!to.empty()) {
      std::vector<uint8_t> key = CurrentKey(index);
      if (text_keys) std::fill(key.begin() + to_length, key.end(), ' ');
      if (index.CompareKeys(key.data(), to.data()) > 0) break;
    }
    const int32_t n = index.GetPhysicalRecNo();
    if (n < 1 || !print(n)) continue;
  }
  return 0;
}

int RunEval(const std::string& path, const std::string& expression, std::ostream& out) {
  TDbfFile table;
  OpenTable(table, path, amReadOnly);
  TDbfParser parser(&table);  // an index key's settings
  ParseUtf8(parser, expression);
  nlohmann::ordered_json head;
  head["kind"] = std::string(1, KindToLetter(parser.ResultKind()));
  head["length"] = parser.ValueLength();
  out << head.dump() << "\n";
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  const int32_t count = table.GetRecordCount();
  for (int32_t n = 1; n <= count; ++n) {
    if (table.ReadRecord(n, record.data()) < table.RecordSize()) break;
    ExprValue value = parser.EvaluateValue(record.data());
    nlohmann::ordered_json line;
    line["_recno"] = n;
    line["_deleted"] = record[0] == table_format::kDeletedRecord;
    switch (value.kind) {
      case vkString:
        line["value"] = platform::CodePageToUtf8(parser.TextCodePage(), value.text);
        break;
      case vkInteger:
      case vkLargeInt:
        line["value"] = value.integer;
        break;
      case vkFloat:
        line["value"] = value.number;
        break;
      case vkDateTime:
        line["value"] = FormatIsoDateTime(value.number);
        break;
      case vkBoolean:
        line["value"] = value.boolean;
        break;
      default:
        line["value"] = nullptr;
        break;
    }
    out << JsonText(line) << "\n";
  }
  return 0;
}

// The language driver for a new table in `code_page`: the one the system's
// locale would choose when it has that code page, else the first dBase-style
// driver of the code page.
uint8_t LangIdForCodePage(int code_page) {
  uint8_t id = LangIdFromCodePageLocale(code_page, platform::UserDefaultLocale(), false);
  if (id != 0 && LangIdInfo(id).code_page == code_page) return id;
  for (int candidate = 1; candidate < 256; ++candidate) {
    if (LangIdInfo(static_cast<uint8_t>(candidate)).code_page == code_page &&
        IsDbaseLangId(static_cast<uint8_t>(candidate))) {
      return static_cast<uint8_t>(candidate);
    }
  }
  for (int candidate = 1; candidate < 256; ++candidate) {
    if (LangIdInfo(static_cast<uint8_t>(candidate)).code_page == code_page) {
      return static_cast<uint8_t>(candidate);
    }
  }
  throw std::runtime_error("no language driver has code page " + std::to_string(code_page));
}

int RunCreate(const std::string& path, int level, const std::vector<std::string>& fields,
              int code_page, bool replace, std::ostream& out) {
  const LevelVersion* chosen = table_format::FindLevel(level);
  if (chosen == nullptr) throw std::runtime_error("level must be 3, 4, 7 or 25");
  if (fields.empty()) throw std::runtime_error("a table needs at least one field");
  std::string full = platform::ExpandFileName(path);
  if (platform::FileExists(full) && !replace) {
    throw std::runtime_error(path + " already exists (use --replace to overwrite it)");
  }
  TDbfFieldDefs defs;
  defs.SetTableFormat(chosen->format);
  for (const std::string& field_text : fields) {
    // Names fill the descriptor's name bytes but for the terminating zero.
    ParseFieldText(field_text, defs,
                   chosen->format == tfDBase7 ? table_format::kNameLength7 - 1
                                              : table_format::kNameLength - 1);
  }
  TDbfFile table;
  table.SetFileName(full);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(chosen->format);
  if (code_page != 0) {
    if (chosen->format == tfDBase3) {
      throw std::runtime_error("a dBase III table names no code page (it is read as ANSI)");
    }
    table.SetFileLangId(LangIdForCodePage(code_page));
  }
  CreateTable(table, defs);
  table.Close();
  out << "created " << path << " (" << chosen->name << ", " << defs.Count() << " fields)\n";
  return 0;
}

namespace {

// What the JSON reader found wrong with a line, in words: the column and
// the reader's short reason, without the library's error codes.
std::string JsonErrorText(const nlohmann::json::exception& e) {
  const std::string what = e.what();
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
    std::string text = "not valid JSON at column " + std::to_string(parse->byte);
    // "... syntax error while parsing value - unexpected end of input; expected ..."
    const size_t dash = what.find(" - ");
    if (dash != std::string::npos) {
      std::string reason = what.substr(dash + 3);
      reason = reason.substr(0, reason.find(';'));
      if (!reason.empty()) text += " (" + reason + ")";
    }
    return text;
  }
  // "... number overflow parsing '1e400'"
  const size_t quote = what.find('\'');
  if (what.find("number overflow") != std::string::npos && quote != std::string::npos) {
    const std::string number = what.substr(quote + 1, what.rfind('\'') - quote - 1);
    return "the number " + number + " is out of the range of a double (about 1.8e308)";
  }
  return "not valid JSON";
}

// How a failed write ends an append: that the disk is full when the table's
// file system has no room left, else the engine's message; then how many
// records reached the table.
std::string WriteFailureText(const std::string& path, const std::exception& e, int stored,
                             int line_no) {
  std::string folder = platform::ExpandFileName(path);
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  struct statvfs fs;
  const bool full = statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0;
  return std::string(full ? "the disk is full:" : e.what()) + " " + std::to_string(stored) +
         " records were stored; line " + std::to_string(line_no) +
         " and the lines after it were not";
}

// Closes a table this command wrote to the way the table component closes
// it: the header stamped and counted, and the end-of-file byte put back
// behind the last record (an append writes over the one that was there).
void CloseWritten(TDbfFile& table) {
  table.StampHeader();
  table.Close();
}

}  // namespace

int RunAppend(const std::string& path, std::istream& in, std::ostream& out,
              const std::vector<std::string>& ndx_files) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amSharedOpen, ndx_files);
  // While no other program has the table open, the appends take no locks
  // and reach the files in large pieces; one that opens it meanwhile finds
  // every record appended before its open.
  table.BeginLease();
  RecordJson json(table);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  std::string line;
  int line_no = 0;
  int appended = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      nlohmann::json object;
      try {
        object = nlohmann::json::parse(line);
      } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(JsonErrorText(e));
      }
      table.InitRecord(record.data());
      json.FromJson(object, record.data());
      table.AppendRecord(record.data());
      ++appended;
    } catch (const EDbfWriteError& e) {
      // Not the line's fault: the table could not grow.
      try {
        CloseWritten(table);
      } catch (const std::exception&) {
        // The failed write is the one to report.
      }
      throw std::runtime_error(WriteFailureText(path, e, appended, line_no));
    } catch (const std::exception& e) {
      CloseWritten(table);
      throw std::runtime_error("line " + std::to_string(line_no) + ": " + e.what() + " (" +
                               std::to_string(appended) + " records appended before it)");
    }
  }
  CloseWritten(table);
  out << "appended " << appended << " records\n";
  return 0;
}
