// dbftool init-workspace: prepares the converter's workspace.
//
//   ROOT/template/songs.dbf, songs.dbt     a blank songs table
//   ROOT/Database/songs.dbf, songs.dbt     the user's base copy of it
//   ROOT/converted2db/                     the working copy's folder
//   ROOT/files2convert/*.txt               a few sample lyrics
//   ROOT/notConverted/                     where over-long lyrics go
//
// Only what is missing is made: an existing file is never touched, so a
// workspace in use is left as it is.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/file_routines.h"
#include "app/songs_table.h"
#include "app/workspace.h"
#include "platform/file.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/sample_lyrics.h"

namespace {

constexpr const char* kFolders[] = {"template", "Database", "converted2db", "files2convert",
                                    "notConverted"};

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Makes `path` and the folders above it; true when it made `path` itself.
bool MakeFolder(const std::string& path) {
  if (platform::FolderExists(path)) return false;
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && !platform::FolderExists(part) && mkdir(part.c_str(), 0777) != 0 &&
        errno != EEXIST) {
      throw std::runtime_error("cannot create folder " + part + ": " + std::strerror(errno));
    }
  }
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create folder " + path + ": " + std::strerror(errno));
  }
  return true;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

std::string LongMedley() {
  std::string text;
  const char* verses[] = {kAmazingGrace, kSilentNight, kAbideWithMe};
  for (int i = 0; text.size() < kLongMedleyMinLength; ++i) {
    if (!text.empty()) text += "\n";
    text += verses[i % 3];
  }
  return text;
}

}  // namespace

int RunInitWorkspace(const std::string& root_arg, std::ostream& out) {
  const std::string root = WithSlash(root_arg.empty() ? app::LocalWorkspaceRoot()
                                                     : std::filesystem::absolute(root_arg).string());
  int made = 0;
  auto report = [&](const std::string& what) {
    out << "  " << what << "\n";
    ++made;
  };
  out << "workspace " << root << "\n";
  for (const char* folder : kFolders) {
    if (MakeFolder(root + folder)) report(std::string(folder) + "/");
  }

  const std::string template_dbf = root + "template/songs.dbf";
  const std::string template_dbt = root + "template/songs.dbt";
  if (!platform::FileExists(template_dbf)) {
    app::CreateSongsTable(template_dbf);
    report("template/songs.dbf, songs.dbt (blank songs table)");
  }
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    const std::string copy = root + "Database/" + name;
    if (!platform::FileExists(copy)) {
      CopyFileContents(root + "template/" + name, copy);
      report(std::string("Database/") + name);
    }
  }

  const std::string inbox = root + "files2convert/";
  // Samples only go into an empty inbox: a user's own files decide there.
  std::vector<std::string> waiting;
  ListMatchingFiles(waiting, inbox, "*");
  if (waiting.empty()) {
    for (const SampleLyric& lyric : kSampleLyrics) {
      WriteText(inbox + lyric.file_name, lyric.text);
      report(std::string("files2convert/") + lyric.file_name);
    }
    WriteText(inbox + kLongMedleyName, LongMedley());
    report(std::string("files2convert/") + kLongMedleyName + " (longer than 8000 characters)");
  }
  if (made == 0) out << "  (complete: nothing to do)\n";
  return 0;
}
