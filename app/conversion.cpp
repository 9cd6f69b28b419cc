#include "app/conversion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "app/file_routines.h"
#include "app/workspace.h"
#include "dataset/dbf_table.h"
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
};

// The paths (`folder` + name) of the entries of `folder` that are symbolic
// links. The listing tells each entry's type, so this takes no system call
// per entry where the file system reports types (Linux's do).
std::set<std::string> LinksIn(const std::string& folder) {
  std::set<std::string> links;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) links.insert(folder + it->path().filename().string());
  }
  return links;
}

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

// Steps 4 and 5 of the run: lists the texts and appends one record per text
// within the limit, moving the others aside.
AppendCounts AppendFiles(TDataSet& table, const ConversionView& view,
                         const std::function<std::string()>& limit_text) {
  std::vector<std::string> files;
  const std::string inbox = LocalPath(kFilesToConvertFolder);
  ListMatchingFiles(files, inbox, "*.txt");
  int skipped_links = 0;
  if (const std::set<std::string> links = LinksIn(inbox); !links.empty()) {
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
  const int total = static_cast<int>(files.size());
  int converted = 0;
  for (int i = 0; i < total; ++i) {
    {
      ControlsDisabled suspended(table);
      table.Append();
      std::string text = MemoEditorText(ReadWholeFile(files[static_cast<size_t>(i)]));
      // The ANSI code pages the converter meets are single-byte: a character
      // is a byte, a line break two.
      int64_t length = static_cast<int64_t>(text.size());
      int32_t limit = platform::StrToInt(limit_text());
      std::string base_name = BaseName(files[static_cast<size_t>(i)]);
      if (length > limit) {
        std::string from = LocalPath(kFilesToConvertFolder) + base_name;
        CopyFileContents(from, LocalPath(kNotConvertedFolder) + base_name);
        std::remove(from.c_str());  // a failed delete goes unnoticed
        table.Cancel();
      } else {
        ++converted;
        if (view.converted) view.converted(converted);
        // Names on this file system are UTF-8; field texts cross in the
        // system's ANSI code page.
        std::string title =
            platform::Utf8ToCodePage(platform::AnsiCodePage(), TitleOfFileName(base_name));
        lyrics_field.SetAsString(text);
        title_field.SetAsString(title);
        table.Post();
      }
    }
    if (view.progress) view.progress(i + 1, total);
  }
  return {converted, total, skipped_links};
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
}

std::string MemoEditorText(std::string_view file_bytes) {
  size_t nul = file_bytes.find('\0');
  if (nul != std::string_view::npos) file_bytes = file_bytes.substr(0, nul);
  std::string text;
  text.reserve(file_bytes.size() + file_bytes.size() / 32);
  for (size_t i = 0; i < file_bytes.size(); ++i) {
    char c = file_bytes[i];
    if (c == '\r') {
      text += "\r\n";
      if (i + 1 < file_bytes.size() && file_bytes[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      text += "\r\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::string_view TitleOfFileName(std::string_view base_name) {
  return base_name.substr(0, base_name.find('.'));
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
  std::function<std::string()> limit_text = [&view] {
    return view.limit_text ? view.limit_text() : std::string(kDefaultLimit);
  };

  table.Close();
  CopyFileContents(LocalPath(std::string(kDatabaseFolder) + "songs.dbf"),
                   LocalPath(std::string(kConvertedFolder) + "songs.dbf"));
  CopyFileContents(LocalPath(std::string(kDatabaseFolder) + "songs.dbt"),
                   LocalPath(std::string(kConvertedFolder) + "songs.dbt"));
  table.Open();
  // The run holds the table alone while no other program has it open: the
  // appends then take no locks and reach the files in large pieces. With
  // another program on it, the run appends in shared mode.
  auto* dbf = dynamic_cast<TDbfTable*>(&table);
  if (dbf != nullptr) dbf->TryExclusive();
  AppendCounts counts;
  try {
    counts = AppendFiles(table, view, limit_text);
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
    std::string summary = ConversionSummary(counts.converted, counts.listed, limit_text());
    if (counts.skipped_links > 0) summary += SkippedLinksNote(counts.skipped_links);
    view.show_message(summary);
  }
}

}  // namespace app
