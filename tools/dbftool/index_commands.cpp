// dbftool's index commands: making and dropping tags and NDX files,
// rebuilding them, finding a key; and what info and check say of a table's
// indexes.
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/locale_error.h"
#include "dbf/messages.h"
#include "dbf/table_format.h"
#include "expr/expr_word.h"
#include "expr/text_collation.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/index_page.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/system.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/index_access.h"
#include "tools/dbftool/table_check.h"
#include "tools/dbftool/table_json.h"

namespace {

// The part after the last '/', or the whole text when there is none: "data/T.ndx" gives "T.ndx".
std::string NamePart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The table's folder with its trailing slash. A name with no '/' gives "", because npos + 1 wraps
// to 0 and substr(0, 0) is empty.
std::string FolderOf(const TDbfFile& table) {
  return table.FileName().substr(0, table.FileName().find_last_of('/') + 1);
}

// The table's path with its extension replaced by ".mdx". A dot counts only after the last slash,
// so "SONGS.dbf" gives "SONGS.mdx" but "/data.v1/SONGS" gives "/data.v1/SONGS.mdx".
std::string MdxPathOf(const TDbfFile& table) {
  const std::string& path = table.FileName();
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (extension ? path.substr(0, dot) : path) + ".mdx";
}

// Byte `offset` of the file at `path` as it lies on the disk; -1 past its end.
int FileByte(const std::string& path, int offset) {
  // The file is read straight from the disk, apart from the table object. A failed open, or a seek
  // past the end, leaves the stream failed, so -1 is returned instead of a byte.
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  const int c = in.get();
  return in ? c : -1;
}

// Any extension but .MDX, in any case, marks an NDX file: "A.ndx" and "A.NDX" are true,
// "SONGS.mdx" is false. A name without an extension is taken as a tag of the production index.
bool IsNdxName(const std::string& name) {
  if (!HasExtension(name)) return false;
  std::string ext = name.substr(name.rfind('.'));
  // Upper-cased so that ".mdx", ".Mdx" and ".MDX" compare equal.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext != ".MDX";
}

// An expression or key given in UTF-8, in the table's code page.
std::string ToTable(const TDbfFile& table, const std::string& text, const char* what) {
  // `exact` turns false when some character has no counterpart in the code page. The whole text is
  // then refused instead of being stored with substitutes; `what` starts the message, e.g. "the
  // key has characters that code page 1252 lacks".
  bool exact = true;
  std::string converted = platform::Utf8ToCodePage(table.UseCodePage(), text, &exact);
  if (!exact) {
    throw std::runtime_error(std::string(what) + " has characters that code page " +
                             std::to_string(table.UseCodePage()) + " lacks");
  }
  return converted;
}

// Flags are added in the order distinct, unique, descending. A unique 30-byte character tag on
// TITLE gives "TITLE (C 30, unique)".
std::string TagText(const TagInfo& tag) {
  std::string flags;
  if (tag.distinct) flags += ", distinct";
  if (tag.unique) flags += ", unique";
  if (tag.descending) flags += ", descending";
  return tag.expression + " (" + std::string(1, tag.key_type) + " " +
         std::to_string(tag.key_length) + flags + ")";
}

}  // namespace

// ---- Opening -----------------------------------------------------------------

void OpenTableWithIndexes(TDbfFile& table, const std::string& path, TFileAccessMode mode,
                          const std::vector<std::string>& ndx_files) {
  // The factory is set before Open, so the index files the table opens are made by MakeIndexFile.
  // The functions below cast them to TIndexFile.
  table.SetIndexFactory(MakeIndexFile);
  // A language driver that names no locale, or one this machine lacks:
  // byte order, which is what this engine gives such a table's new tags
  // and its filters. An MDX made under another driver is left out.
  table.SetOnLocaleError([](TLocaleError& error, TLocaleSolution& solution) {
    // Only these two errors are answered with byte order; any other error leaves `solution` as the
    // callback received it.
    if (error == leNoLocaleForLanguage || error == leLocaleUnsupported) solution = LocaleBinary;
  });
  table.SetFileName(platform::ExpandFileName(path));
  table.SetMode(mode);
  table.Open();
  // A header with no fields or records stops the command here, before any index is touched.
  if (table.OpenAborted()) throw std::runtime_error(path + ": the header names no fields or records");
  // Each NDX must carry its extension and exist beside the table (or at its path) before OpenIndex
  // is tried. The call passes no expression or options, unlike RunIndex's call, which supplies
  // them to fill a tag.
  for (const std::string& name : ndx_files) {
    if (!IsNdxName(name)) throw std::runtime_error(name + ": an NDX file is named with its extension");
    if (!platform::FileExists(ResolveFilePath(FolderOf(table), name))) {
      throw EDbfError(MsgIndexNotExist, name);
    }
    table.OpenIndex(name, "", {}, false);
    // The lookup after the open confirms that the file really joined the table's indexes.
    if (table.GetIndexByName(name) == nullptr) throw EDbfError(MsgIndexNotExist, name);
  }
}

// First searches the indexes that are already open. An NDX that is not open yet is opened by
// running the whole opening again on this table object, with its own file name, its mode and just
// that NDX.
TIndexFile& FindIndex(TDbfFile& table, const std::string& name) {
  TableIndex* found = table.GetIndexByName(name);
  if (found == nullptr && IsNdxName(name)) {
    OpenTableWithIndexes(table, table.FileName(), table.Mode(), {name});
    found = table.GetIndexByName(name);
  }
  if (found == nullptr) {
    // For a tag name, a production index that failed to open is the likely cause, so its recorded
    // problem is reported instead of a bare "does not exist".
    if (!IsNdxName(name) && !table.ProductionIndexProblem().empty()) {
      throw std::runtime_error(NamePart(MdxPathOf(table)) +
                               " cannot be used: " + table.ProductionIndexProblem());
    }
    throw EDbfError(MsgIndexNotExist, name);
  }
  // The name may belong to an index of another kind; only a TIndexFile has tags to select, so
  // anything else counts as missing.
  auto* index = dynamic_cast<TIndexFile*>(found);
  if (index == nullptr) throw EDbfError(MsgIndexNotExist, name);
  // The matching tag becomes the one that later key, search and position calls on `index` use.
  index->SelectTagByName(name);
  return *index;
}

std::vector<uint8_t> KeyFromText(TIndexFile& index, TDbfFile& table, const std::string& text,
                                 int32_t* length) {
  // The key buffer is exactly the key length and starts zero-filled.
  const int32_t key_length = index.GetKeyLength();
  std::vector<uint8_t> key(static_cast<size_t>(key_length), 0);
  // Every key type other than 'C' is read as a number.
  if (index.KeyTypeInUse() != 'C') {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text: "12" passes, while "", "12x" and "12 " are refused, since
    // something is left after the number.
    if (text.empty() || end == nullptr || *end != '\0') {
      throw std::runtime_error("'" + text + "' is no number, and the index's keys are numbers");
    }
    // The double's own bytes go in with vkFloat; the stored form that comes back is copied for the
    // full key length.
    const uint8_t* stored = index.ConvertToIndexKey(reinterpret_cast<const char*>(&value), vkFloat);
    std::copy(stored, stored + key_length, key.begin());
    if (length != nullptr) *length = key_length;
    return key;
  }
  // Character keys are put into the table's code page first, and this throws when a character
  // cannot be held.
  const std::string bytes = ToTable(table, text, "the key");
  // With a 10-byte key, "Jo" fills 2 bytes plus 8 blanks and reports length 2. A 12-byte text is
  // cut to 10 bytes and reports 10.
  const size_t taken = std::min(bytes.size(), key.size());
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken), key.begin());
  std::fill(key.begin() + static_cast<std::ptrdiff_t>(taken), key.end(), ' ');
  if (length != nullptr) *length = static_cast<int32_t>(taken);
  return key;
}

std::vector<uint8_t> CurrentKey(TIndexFile& index) {
  // Reads the leaf at the index's current position, so a search or move must have placed it first.
  const uint8_t* key = index.CurrentLeaf()->GetKeyData();
  return std::vector<uint8_t>(key, key + index.GetKeyLength());
}

// ---- index --------------------------------------------------------------------

int RunIndex(const std::string& path, const IndexRequest& request, std::ostream& out) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amExclusiveOpen);
  // Every tag is made from an expression; "distinct" in the request is the engine's ixPrimary
  // option.
  TIndexOptions options = {ixExpression};
  if (request.distinct) options.Include(ixPrimary);
  if (request.unique) options.Include(ixUnique);
  if (request.descending) options.Include(ixDescending);
  // The expression is converted before any name check, so characters outside the code page fail
  // the command first.
  const std::string expression = ToTable(table, request.expression, "the expression");

  std::string name;
  std::string file_text;
  if (!request.file.empty()) {
    if (!IsNdxName(request.file)) {
      throw std::runtime_error(request.file + ": an NDX file is named NAME.ndx");
    }
    const std::string full = ResolveFilePath(FolderOf(table), request.file);
    // An existing NDX is removed only with --replace; otherwise the command refuses and points to
    // reindex.
    if (platform::FileExists(full)) {
      if (!request.replace) {
        throw std::runtime_error(request.file +
                                 " already exists (dbftool reindex rebuilds it; --replace makes "
                                 "it anew)");
      }
      platform::RemoveFile(full);
    }
    name = request.file;
    // The output names the file as resolved, without its folder.
    file_text = NamePart(full);
  } else {
    // Tags are only added to a production index in these two formats; other tables need an NDX
    // file.
    if (table.TableFormat() != tfDBase4 && table.TableFormat() != tfDBase7) {
      throw std::runtime_error(
          "only dBase IV and 7 tables keep a production index (MDX): give --file NAME.ndx");
    }
    // A new tag is refused while the table's MDX cannot be opened.
    if (!table.ProductionIndexProblem().empty()) {
      throw std::runtime_error(NamePart(MdxPathOf(table)) + " cannot be used: " +
                               table.ProductionIndexProblem() +
                               " (dbftool reindex rebuilds it)");
    }
    // Tag names may have up to 32 characters in dBase 7 and up to 10 in dBase IV, using letters,
    // digits and '_' only. "TITLE_2" passes; "TITLE-2" fails on the '-'.
    const size_t most = table.TableFormat() == tfDBase7 ? 32 : 10;
    if (request.tag.empty() || request.tag.size() > most) {
      throw std::runtime_error("a tag name has 1 to " + std::to_string(most) + " characters");
    }
    for (char c : request.tag) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
        throw std::runtime_error("a tag name has letters, digits and _ only");
      }
    }
    name = request.tag;
    file_text = NamePart(MdxPathOf(table));
  }
  // Checked before OpenIndex, so the report can say "replaced" rather than "created".
  const bool existed = table.GetIndexByName(name) != nullptr;
  table.OpenIndex(name, expression, options, true);
  // OpenIndex reports its failures through IndexError, so that is read here, not a thrown
  // exception.
  if (!table.IndexError().empty()) throw std::runtime_error(table.IndexError());
  TIndexFile& index = FindIndex(table, name);
  // Every tag of the file is described, but only the one just made is printed: it is matched by
  // tag name in an MDX, and by file name for an NDX.
  for (const TagInfo& tag : DescribeTags(index)) {
    if (!IndexSet::SameName(tag.name, request.file.empty() ? name : file_text)) continue;
    out << (existed ? "replaced " : "created ")
        << (request.file.empty() ? "tag " + tag.name + " in " : std::string()) << file_text
        << ": " << TagText(tag) << ", " << table.GetRecordCount() << " records\n";
  }
  table.Close();
  return 0;
}

int RunDropIndex(const std::string& path, const std::string& name, std::ostream& out) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amExclusiveOpen);
  // An NDX was never opened with this table, so dropping it only deletes its file.
  if (IsNdxName(name)) {
    const std::string full = ResolveFilePath(FolderOf(table), name);
    if (!platform::FileExists(full)) throw EDbfError(MsgIndexNotExist, name);
    if (!platform::RemoveFile(full)) throw std::runtime_error(name + " could not be removed");
    out << "removed " << name << "\n";
    return 0;
  }
  TableIndex* production = table.ProductionIndex();
  // The name is missing both when there is no production index and when it holds no such tag; a
  // recorded open problem is named first.
  if (production == nullptr || production->FindTag(name) < 0) {
    if (!table.ProductionIndexProblem().empty()) {
      throw std::runtime_error(NamePart(MdxPathOf(table)) + " cannot be used: " +
                               table.ProductionIndexProblem());
    }
    throw EDbfError(MsgIndexNotExist, name);
  }
  production->DeleteTag(name);
  const std::string mdx = NamePart(production->FileName());
  out << "dropped tag " << name << " from " << mdx << "\n";
  // Once the last tag is gone, the MDX file is closed and deleted.
  if (production->TagNames().empty()) {
    // No tag left: neither the file nor the header's mention of it.
    production->CloseIndexFile();
    production->DeleteFile();
    // The header byte at kMdxFlagOffset is cleared, so the table no longer names a production
    // index. CheckIndexes reads this same byte to report a missing MDX.
    table.Header()[table_format::kMdxFlagOffset] = 0;
    table.WriteHeader();
    out << "removed " << mdx << ", which holds no tag now\n";
  }
  table.Close();
  return 0;
}

// ---- reindex ------------------------------------------------------------------

int RunReindex(const std::string& path, const std::string& tag,
               const std::vector<std::string>& ndx_files, std::ostream& out) {
  TDbfFile table;
  OpenTableWithIndexes(table, path, amExclusiveOpen, ndx_files);
  const std::string mdx_path = MdxPathOf(table);
  // A production index that could not be used is rebuilt from its tag
  // headers, without reading its trees.
  std::unique_ptr<TableIndex> repaired;
  TableIndex* production = table.ProductionIndex();
  // A rebuild from tag headers happens only when the MDX failed to open, a problem was recorded,
  // and the file is still on the disk.
  if (production == nullptr && !table.ProductionIndexProblem().empty() &&
      platform::FileExists(mdx_path)) {
    repaired = MakeIndexFile(table, mdx_path);
    auto* index = static_cast<TIndexFile*>(repaired.get());
    // Rebuild mode is set before OpenIndexFile, so that opening reads the tag headers without
    // reading the trees.
    index->SetOpenForRebuild(true);
    index->SetMode(amExclusiveOpen);
    try {
      index->OpenIndexFile();
    } catch (const std::exception& e) {
      throw std::runtime_error(NamePart(mdx_path) + " cannot be rebuilt: " + e.what() +
                               "; drop it and make its tags again (dbftool index)");
    }
    // From here `production` points at the repaired index. The unique_ptr owns it, not the table,
    // so it is closed at the end of this function.
    production = repaired.get();
  }
  // An empty `tag_name` rebuilds every tag of the given index file.
  auto rebuild = [&](TableIndex* index, const std::string& tag_name, const std::string& what) {
    table.RebuildIndexTag(index, tag_name);
    out << "rebuilt " << what << " from " << table.GetRecordCount() << " records\n";
  };
  if (!tag.empty()) {
    if (IsNdxName(tag)) {
      rebuild(&FindIndex(table, tag), "", tag);
    } else {
      // A name without an extension can only be a tag of the production index, repaired or not.
      if (production == nullptr || production->FindTag(tag) < 0) throw EDbfError(MsgIndexNotExist, tag);
      rebuild(production, tag, "tag " + tag + " of " + NamePart(mdx_path));
    }
  } else {
    // With no tag named, the whole production index is rebuilt, then each NDX in the given order.
    if (production != nullptr) {
      rebuild(production, "",
              NamePart(mdx_path) + " (" + std::to_string(production->TagNames().size()) + " tags)");
    }
    for (const std::string& name : ndx_files) rebuild(&FindIndex(table, name), "", name);
    // This error comes only after there was nothing at all to rebuild.
    if (production == nullptr && ndx_files.empty()) {
      throw std::runtime_error(path + " has no index to rebuild (an NDX is named with --index)");
    }
  }
  // The repaired index is closed here, before the table, because the table does not own it.
  if (repaired) repaired->CloseIndexFile();
  table.Close();
  return 0;
}

// ---- seek ---------------------------------------------------------------------

int RunSeek(const std::string& path, const std::string& index_name, const std::string& key_text,
            SeekMode mode, std::ostream& out) {
  TDbfFile table;
  // A seek only reads, so the table is opened read-only.
  OpenTableWithIndexes(table, path, amReadOnly);
  TIndexFile& index = FindIndex(table, index_name);
  std::vector<uint8_t> key = KeyFromText(index, table, key_text);
  // The search buffer is one byte longer than the key and zero-filled, so the key is always
  // followed by a zero byte.
  std::vector<uint8_t> search(key.size() + 1, 0);
  if (index.KeyTypeInUse() == 'C') {
    // Character keys go through the index's key translation before searching; numeric keys are
    // searched in their stored form as they are.
    index.TranslateKey(key.data(), search.data());
  } else {
    std::copy(key.begin(), key.end(), search.begin());
  }
  const TIndexSearchMode search_mode =
      mode == SeekMode::kExact ? smExact : mode == SeekMode::kNearest ? smNearest : smAfter;
  // A successful search leaves the index positioned on the record found.
  if (!index.SearchKey(search.data(), search_mode)) {
    const char* what = mode == SeekMode::kExact     ? "the key"
                       : mode == SeekMode::kNearest ? "a key from"
                                                    : "a key after";
    // Character keys are quoted in the message: "no record with the key 'Jo' in TITLE".
    out << "no record with " << what << " " << (index.KeyTypeInUse() == 'C' ? "'" + key_text + "'" : key_text)
        << " in " << index_name << "\n";
    return 1;
  }
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  // The record number comes from the index position, and that record's bytes are read and printed
  // as one JSON line. Invalid UTF-8 is replaced rather than stopping the dump.
  const int32_t rec_no = index.GetPhysicalRecNo();
  table.ReadRecord(rec_no, record.data());
  RecordJson json(table);
  out << json.ToJson(rec_no, record.data()).dump(-1, ' ', false,
                                                  nlohmann::ordered_json::error_handler_t::replace)
      << "\n";
  return 0;
}

// ---- info and check -----------------------------------------------------------

nlohmann::ordered_json IndexesJson(TDbfFile& table) {
  // Lists only the entries that are TIndexFile objects; "production" compares each entry's pointer
  // with the table's production index.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : table.IndexFiles()) {
    auto* index = dynamic_cast<TIndexFile*>(file.get());
    if (index == nullptr) continue;
    nlohmann::ordered_json entry;
    entry["file"] = NamePart(index->FileName());
    entry["kind"] = index->IsMdx() ? "MDX" : "NDX";
    entry["production"] = file.get() == table.ProductionIndex();
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const TagInfo& tag : DescribeTags(*index)) {
      nlohmann::ordered_json t;
      t["name"] = tag.name;
      // Expressions are stored in the table's code page and are turned back into UTF-8 for the
      // JSON.
      t["expression"] = platform::CodePageToUtf8(table.UseCodePage(), tag.expression);
      t["key_type"] = std::string(1, tag.key_type);
      t["key_length"] = tag.key_length;
      t["unique"] = tag.unique;
      t["distinct"] = tag.distinct;
      t["descending"] = tag.descending;
      t["keys_per_page"] = tag.keys_per_page;
      t["depth"] = tag.depth;
      tags.push_back(t);
    }
    entry["tags"] = tags;
    files.push_back(entry);
  }
  return files;
}

void CheckIndexes(const std::string& path, const std::vector<std::string>& ndx_files,
                  CheckReport& report) {
  // A table object of its own, opened read-only, so the check does not depend on how the caller
  // opened the table.
  TDbfFile table;
  try {
    OpenTableWithIndexes(table, path, amReadOnly);
  } catch (const std::exception&) {
    // The table itself is reported above; its indexes cannot be checked.
    return;
  }
  // Adds a finding to `report`; with `note` set, it counts as a note instead of a problem.
  auto problem = [&](const std::string& code, const std::string& text, bool note = false) {
    CheckFinding f;
    f.severity = note ? CheckFinding::Severity::kNote : CheckFinding::Severity::kProblem;
    f.code = code;
    f.text = text;
    report.findings.push_back(f);
  };
  const std::string mdx = NamePart(MdxPathOf(table));
  // Two MDX cases are reported. Either the MDX failed to open, or none was opened while the header
  // byte on the disk (outside FoxPro tables) still names one.
  if (!table.ProductionIndexProblem().empty()) {
    problem("index-file", mdx + " cannot be used: " + table.ProductionIndexProblem() +
                              " (dbftool reindex rebuilds it)");
  } else if (table.ProductionIndex() == nullptr && table.TableFormat() != tfFoxPro &&
             FileByte(table.FileName(), table_format::kMdxFlagOffset) > 0) {
    problem("index-file", "the header names a production index, " + mdx + ", which is not there");
  }
  // Each NDX is opened by a call of its own, so one that fails becomes an index-file finding
  // without stopping the others.
  for (const std::string& name : ndx_files) {
    try {
      OpenTableWithIndexes(table, path, amReadOnly, {name});
    } catch (const std::exception& e) {
      problem("index-file", name + " cannot be used: " + e.what());
    }
  }
  for (const auto& file : table.IndexFiles()) {
    auto* index = dynamic_cast<TIndexFile*>(file.get());
    if (index == nullptr) continue;
    const std::string file_name = NamePart(index->FileName());
    // One fact line per file, such as "SONGS.mdx: MDX, 2 tags", then one line per tag.
    std::vector<TagCheck> checks = CheckTags(*index, table);
    report.facts.push_back(file_name + ": " + (index->IsMdx() ? "MDX, " : "NDX, ") +
                           std::to_string(checks.size()) + (checks.size() == 1 ? " tag" : " tags"));
    for (const TagCheck& c : checks) {
      // Findings in an MDX name the file and the tag; findings in an NDX name only the file.
      const std::string where = index->IsMdx() ? file_name + ", tag " + c.info.name : file_name;
      report.facts.push_back(
          "  " + where + ": " + platform::CodePageToUtf8(table.UseCodePage(), TagText(c.info)) +
          ", " + std::to_string(c.info.keys_per_page) + " keys a page, " +
          std::to_string(c.info.depth) + (c.info.depth == 1 ? " level, " : " levels, ") +
          std::to_string(c.entries) + " entries");
      for (const IndexFinding& f : c.findings) {
        // A record number is added only when the finding has one (greater than 0). The finding's
        // note flag sets its severity.
        problem(f.code, where + (f.record > 0 ? ", record " + std::to_string(f.record) : "") +
                            ": " + f.text,
                f.note);
      }
    }
  }
}
