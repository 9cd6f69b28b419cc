#include "app/conversion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "app/backup.h"
#include "app/file_routines.h"
#include "app/lyric_text.h"
#include "app/songs_table.h"
#include "app/workspace.h"
#include "app/workspace_setup.h"
#include "dataset/dbf_table.h"
#include "dbf/locale_error.h"
#include "expr/text_collation.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/locale_format.h"
#include "recordset/dataset.h"

namespace app {

namespace {

constexpr char kDefaultLimit[] = "8000";
constexpr int64_t kReadChunk = 64 * 1024;

// The whole content of `path`; a file that cannot be opened or read (a
// folder named like a text file, a file another program holds) gives
// "Cannot open file <path>".
std::string ReadWholeFile(const std::string& path) {
  std::string message = platform::Format("Cannot open file %s", path);
  std::unique_ptr<platform::File> file;
  try {
    file = platform::File::Open(path, platform::FileAccess::kRead,
                                platform::FileShare::kDenyWrite);
  } catch (const platform::FileOpenError&) {
    throw platform::FileOpenError(message);
  }
  // As much as the file held when it was opened; a file that shrank since
  // reads short.
  const int64_t size = file->SizeAtOpen();
  std::string bytes(static_cast<size_t>(size), '\0');
  int64_t done = 0;
  while (done < size) {
    platform::IoResult r =
        file->ReadAt(done, bytes.data() + done, std::min(kReadChunk, size - done));
    if (r.status != platform::IoStatus::kOk) throw platform::FileOpenError(message);
    if (r.bytes == 0) break;
    done += r.bytes;
  }
  bytes.resize(static_cast<size_t>(done));
  return bytes;
}

// Whether two paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Suspends the display updates of a data set for one file.
class ControlsDisabled {
 public:
  explicit ControlsDisabled(TDataSet& table) : table_(table) { table_.DisableControls(); }
  ~ControlsDisabled() { table_.EnableControls(); }
  ControlsDisabled(const ControlsDisabled&) = delete;
  ControlsDisabled& operator=(const ControlsDisabled&) = delete;

 private:
  TDataSet& table_;
};

// What a run did: files converted of the files listed, and the links it
// left alone.
struct AppendCounts {
  int converted = 0;
  int listed = 0;
  int skipped_links = 0;
  std::vector<MovedFile> moved;
};

// Whether the link `path` fails to lead to an entry inside the workspace
// (`root`, resolved, with a trailing '/'): it points elsewhere, or nowhere.
// The run reads only files the workspace holds, so a link cannot carry the
// text of an outside file into the table.
bool LeavesWorkspace(const std::string& path, const std::string& root) {
  std::error_code ec;
  const std::string target = std::filesystem::canonical(path, ec).string();
  return ec || target.compare(0, root.size(), root) != 0;
}

// The workspace root with links resolved and a trailing '/'.
std::string ResolvedWorkspaceRoot() {
  std::error_code ec;
  std::string root = std::filesystem::canonical(LocalWorkspaceRoot(), ec).string();
  if (ec) root = LocalWorkspaceRoot();
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// A file's title and text as the table will hold them.
struct PreparedFile {
  TableText title;
  TableText text;
};

PreparedFile PrepareFile(const std::string& path, TableCharacters& characters) {
  const int ansi = platform::AnsiCodePage();
  std::string bytes = ReadWholeFile(path);
  const std::string name = DecodeFileName(BaseName(path), ansi);
  PreparedFile file;
  file.title = ForTable(std::string(TitleOfFileName(name)), characters);
  if (IsAscii(bytes)) {
    // Most lyrics: the same in every encoding without a byte-order mark,
    // and in every code page.
    file.text.ansi = MemoEditorText(bytes);
    return file;
  }
  const TextEncoding encoding = DetectTextEncoding(bytes);
  file.text = ForTable(MemoEditorText(DecodeText(std::move(bytes), encoding, ansi)), characters);
  return file;
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string name) {
  for (char& c : name) c = FoldAscii(c);
  return name;
}

// notConverted as a run moves files into it. A file keeps its name there
// unless an entry of that name (without regard to case, as the workspace
// compares names) is there already: then it becomes "name (2).txt", or the
// first of "name (3).txt", ... that is free, so that an earlier text set
// aside is never replaced. The folder is read once, at the first move, and
// the run's own moves are added.
class SetAsideFolder {
 public:
  SetAsideFolder() : folder_(LocalPath(kNotConvertedFolder)) {}

  // Moves `base_name` of files2convert here; returns the name it has here.
  std::string Move(const std::string& base_name) {
    const std::string name = FreeName(base_name);
    const std::string from = LocalPath(kFilesToConvertFolder) + base_name;
    CopyFileContents(from, folder_ + name);
    taken_->insert(Folded(name));
    std::remove(from.c_str());  // a failed delete goes unnoticed
    return name;
  }

 private:
  std::string FreeName(const std::string& base_name) {
    if (!taken_) {
      taken_.emplace();
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder_, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        taken_->insert(Folded(it->path().filename().string()));
      }
    }
    const size_t dot = base_name.rfind('.');
    const std::string stem = base_name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : base_name.substr(dot);
    std::string name = base_name;
    for (int n = 2; IsTaken(name); ++n) name = stem + " (" + std::to_string(n) + ")" + extension;
    return name;
  }

  // Whether the run saw `name` in the folder, or another program put it
  // there since.
  bool IsTaken(const std::string& name) const {
    std::error_code ec;
    return taken_->count(Folded(name)) != 0 ||
           std::filesystem::symlink_status(folder_ + name, ec).type() !=
               std::filesystem::file_type::not_found;
  }

  std::string folder_;
  std::optional<std::set<std::string>> taken_;  // entries' names in ASCII lower case
};

// Steps 4 and 5 of the run: lists the texts and appends one record per text
// within the limit, moving the others aside.
AppendCounts AppendFiles(TDataSet& table, const ConversionView& view, int32_t limit) {
  const std::string inbox = LocalPath(kFilesToConvertFolder);
  std::set<std::string> links;
  std::vector<std::string> files = ListTextFiles(inbox, &links);
  int skipped_links = 0;
  if (!links.empty()) {
    const std::string root = ResolvedWorkspaceRoot();
    const auto leaving = std::remove_if(files.begin(), files.end(), [&](const std::string& f) {
      return links.count(f) != 0 && LeavesWorkspace(f, root);
    });
    skipped_links = static_cast<int>(files.end() - leaving);
    files.erase(leaving, files.end());
  }
  if (view.listed) view.listed(files);

  TField& title_field = table.FieldByName("TITLE_1");
  TField& lyrics_field = table.FieldByName("LYRICS");
  TableCharacters characters(table);
  SetAsideFolder set_aside;
  const int total = static_cast<int>(files.size());
  AppendCounts counts;
  counts.listed = total;
  counts.skipped_links = skipped_links;
  for (int i = 0; i < total; ++i) {
    const std::string& path = files[static_cast<size_t>(i)];
    const std::string base_name = BaseName(path);
    PreparedFile file = PrepareFile(path, characters);
    // In the single-byte tables the converter meets, a character is a byte in
    // the table and a line break two.
    const int64_t length = static_cast<int64_t>(file.text.ansi.size());
    std::u32string lost = file.title.lost;
    for (char32_t c : file.text.lost) {
      if (lost.find(c) == std::u32string::npos) lost += c;
    }
    if (length > limit || !lost.empty()) {
      const std::string moved_as = set_aside.Move(base_name);
      counts.moved.push_back({base_name, length, length > limit, lost,
                              moved_as == base_name ? std::string() : moved_as});
    } else {
      ++counts.converted;
      if (view.converted) view.converted(counts.converted);
      ControlsDisabled suspended(table);
      table.Append();
      try {
        lyrics_field.SetAsString(file.text.ansi);
        title_field.SetAsString(file.title.ansi);
        table.Post();
      } catch (...) {
        // Nothing of a file that failed stays behind in the grid.
        if (table.State() == dsInsert) table.Cancel();
        throw;
      }
    }
    if (view.progress) view.progress(i + 1, total);
  }
  return counts;
}

}  // namespace

void SetUpSongsTable(TDbfTable& table) {
  table.SetFilePath(LocalPath(kConvertedFolder));
  table.SetTableName("songs.dbf");
  table.SetTableLevel(4);
  table.SetUseFloatFields(false);
  table.AddField<TStringField>("TITLE_1", 100);
  table.AddField<TStringField>("TITLE_2", 100);
  table.AddField<TMemoField>("LYRICS");
  table.AddField<TStringField>("WRITER", 100);
  table.AddField<TStringField>("COPYRIGHT", 100);
  table.AddField<TStringField>("KEY");
  table.AddField<TStringField>("CATEGORY", 30);
  // The usual driver of a songs table (DBWINUS0) names no locale to collate
  // with: its index, as this program and dbftool make it, is in byte order,
  // and is read and kept so. Left out instead, it would go stale under
  // every song appended while its table still names it. An index made under
  // another driver than the table's is left out.
  table.OnLocaleError = [](TLocaleError& error, TLocaleSolution& solution) {
    if (error != leLanguageMismatch) solution = LocaleBinary;
  };
}

std::string MemoEditorText(std::string_view file_bytes) {
  size_t nul = file_bytes.find('\0');
  if (nul != std::string_view::npos) file_bytes = file_bytes.substr(0, nul);
  std::string text;
  text.reserve(file_bytes.size() + file_bytes.size() / 32);
  size_t start = 0;  // first byte not yet copied
  for (size_t i = 0; i < file_bytes.size(); ++i) {
    const char c = file_bytes[i];
    if (c != '\r' && c != '\n') continue;
    text.append(file_bytes, start, i - start);
    text += "\r\n";
    if (c == '\r' && i + 1 < file_bytes.size() && file_bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  text.append(file_bytes, start, file_bytes.size() - start);
  return text;
}

std::string_view TitleOfFileName(std::string_view base_name) {
  return base_name.substr(0, base_name.rfind('.'));
}

std::vector<std::string> ListTextFiles(const std::string& folder, std::set<std::string>* links) {
  // One pass over the folder, in the order the file system gives, as
  // ListMatchingFiles makes it; the entries' types come with the listing, so
  // telling folders and links apart takes no call per file (a link is
  // followed to see whether it leads to a folder).
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!MatchesMask(name, "*.txt")) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;  // a folder named like a text holds no text
    std::string path = folder + name;
    if (links != nullptr && it->is_symlink(type_ec)) links->insert(path);
    files.push_back(std::move(path));
  }
  return files;
}

std::string MovedFilesNote(const std::vector<MovedFile>& moved, const std::string& folder,
                           size_t most) {
  if (moved.empty()) return std::string();
  std::string note = "\nMoved to " + DisplayPath(folder) + ":";
  size_t renamed_unnamed = 0;  // renamed files beyond the first `most`
  for (size_t i = 0; i < moved.size(); ++i) {
    const MovedFile& file = moved[i];
    if (i >= most) {
      renamed_unnamed += !file.moved_as.empty();
      continue;
    }
    note += "\n  " + file.name + ":";
    if (file.too_long) note += " too long, " + std::to_string(file.length) + " characters";
    if (file.too_long && !file.lost.empty()) note += ";";
    if (!file.lost.empty()) note += " characters the table cannot hold: " + CharacterList(file.lost);
    if (!file.moved_as.empty()) {
      note += "; named " + file.moved_as + " there, beside the earlier " + file.name;
    }
  }
  if (moved.size() > most) {
    note += "\n  and " + std::to_string(moved.size() - most) + " more";
    if (renamed_unnamed > 0) {
      note += ", " + std::to_string(renamed_unnamed) +
              " of them under a new name beside an earlier file of theirs";
    }
  }
  return note;
}

std::string ConversionSummary(int converted, int listed, const std::string& limit_text) {
  return std::to_string(converted) + " files converted/added to database, " +
         std::to_string(listed - converted) +
         " text files were not because text was greater than " + limit_text + " Chars";
}

std::string SkippedLinksNote(int skipped) {
  return "; " + std::to_string(skipped) +
         (skipped == 1 ? " file in files2convert was" : " files in files2convert were") +
         " skipped: symbolic links that lead outside the workspace";
}

void ConvertFiles(TDataSet& table, const ConversionView& view) {
  const std::string limit_text = view.limit_text ? view.limit_text() : std::string(kDefaultLimit);
  // A limit that is no number stops the run before anything is touched.
  int32_t limit = 0;
  try {
    limit = platform::StrToInt(limit_text);
  } catch (const std::exception& e) {
    throw platform::Exception(std::string(e.what()) + " (" +
                              (view.limit_name.empty() ? "the character limit" : view.limit_name) +
                              ")");
  }
  // A workspace without the folders the run uses stops it here, naming them,
  // rather than at the first file it cannot copy or move.
  RequireWorkspaceFolders({"Database", "converted2db", "files2convert", "notConverted"});
  const std::string working_copy = LocalPath(std::string(kConvertedFolder) + "songs.dbf");
  const std::string base_copy = LocalPath(std::string(kDatabaseFolder) + "songs.dbf");
  auto* dbf = dynamic_cast<TDbfTable*>(&table);
  if (dbf != nullptr) {
    // The table that opens after the copy: the base copy's when the table
    // is the working copy, else the one it points at. One that is no songs
    // table stops the run before the working copy is replaced.
    const std::string target = dbf->FilePathFull() + dbf->TableName();
    const std::string opened =
        target == working_copy || SameFile(target, working_copy) ? base_copy : target;
    if (platform::FileExists(opened)) CheckSongsTable(opened);
  }

  table.Close();
  std::optional<Backup> backup = ReplaceTable(base_copy, working_copy);
  if (backup && view.backed_up) view.backed_up(BackupNote(*backup));
  table.Open();
  // The run holds the table alone while no other program has it open: the
  // appends then take no locks and reach the files in large pieces. With
  // another program on it, the run appends in shared mode.
  if (dbf != nullptr) dbf->TryExclusive();
  AppendCounts counts;
  try {
    counts = AppendFiles(table, view, limit);
  } catch (...) {
    if (dbf != nullptr) {
      try {
        dbf->EndExclusive();
      } catch (...) {
        // The error that ended the run is the one to report.
      }
    }
    throw;
  }
  // Held-back writes that fail here fail the run: the summary would claim
  // records that are not in the files.
  if (dbf != nullptr) dbf->EndExclusive();
  if (view.show_message) {
    std::string summary = ConversionSummary(counts.converted, counts.listed, limit_text);
    if (counts.skipped_links > 0) summary += SkippedLinksNote(counts.skipped_links);
    summary += MovedFilesNote(counts.moved, LocalPath(kNotConvertedFolder), view.summary_names);
    if (backup) summary += "\n" + BackupNote(*backup);
    view.show_message(summary);
  }
}

}  // namespace app
