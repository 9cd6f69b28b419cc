/*
 * Finds and makes the missing parts of the converter's workspace. FindMissingParts reports which
 * folders are absent. MissingWorkspaceText turns that report into the start-up question, and
 * RequireWorkspaceFolders turns it into an exception for a command. PrepareWorkspace makes the
 * folders first, then the blank table in template, then copies it into Database, then the optional
 * samples. Each folder or file is looked up through EntryName, so an entry that exists under
 * another case is the one used.
 */
#include "app/workspace_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/file_routines.h"
#include "app/sample_lyrics.h"
#include "app/songs_table.h"
#include "app/workspace.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace app {

namespace {

std::string WithSlash(std::string path) {
  // An empty path becomes "/".
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string CannotCreateFolder(const std::string& path, const char* reason) {
  return "cannot create folder " + path + ": " + reason;
}

// Makes the folder `path` (no trailing '/'); true when it made it, false
// when it was there. A file in its place is an error, not a folder.
bool MakeOneFolder(const std::string& path) {
  if (platform::FolderExists(path)) return false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // errno is saved at once, since the FolderExists call below may change it.
  const int error = errno;
  if (error == EEXIST) {
    // Made by another program meanwhile, or something that is no folder.
    if (platform::FolderExists(path)) return false;
    throw platform::Exception(CannotCreateFolder(path, "a file of that name is in the way"));
  }
  throw platform::Exception(CannotCreateFolder(path, std::strerror(error)));
}

// Makes `path` (ending in '/') and the folders above it; true when it made
// `path` itself.
bool MakeFolderPath(const std::string& path) {
  // The search starts at index 1 so the leading '/' of an absolute path gives no empty part. For
  // "/home/u/lyrdex/", it makes "/home", then "/home/u", then "/home/u/lyrdex". The last one is
  // reached at the trailing '/' and decides the result.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (slash + 1 == path.size()) return MakeOneFolder(part);
    MakeOneFolder(part);
  }
  return false;
}

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    throw platform::Exception("cannot create " + path + ": " + std::strerror(errno));
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write, so the handle is always released. A failing close also
  // counts, since buffered bytes are flushed there.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw platform::Exception("cannot write " + path);
}

std::string LongMedley() {
  std::string text;
  const char* verses[] = {kAmazingGrace, kSilentNight, kAbideWithMe};
  // Cycles through the three verses, joined by newlines, until the text reaches
  // kLongMedleyMinLength.
  for (int i = 0; text.size() < kLongMedleyMinLength; ++i) {
    if (!text.empty()) text += "\n";
    text += verses[i % 3];
  }
  return text;
}

// "a", "a and b", "a, b and c".
std::string Enumeration(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // For {"a","b","c"}, i=1 adds ", " and i=2, the last, adds " and ". An empty list gives "".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string FolderWord(size_t count) { return count == 1 ? "the folder " : "the folders "; }

}  // namespace

MissingWorkspace FindMissingParts(const std::string& root) {
  MissingWorkspace missing;
  missing.root = WithSlash(root.empty() ? LocalWorkspaceRoot() : root);
  missing.root_missing = !platform::FolderExists(missing.root);
  for (const char* folder : kWorkspaceFolders) {
    // When the root is missing, every folder is listed without probing.
    if (missing.root_missing ||
        !platform::FolderExists(missing.root + EntryName(missing.root, folder))) {
      missing.folders.emplace_back(folder);
    }
  }
  return missing;
}

std::string MissingWorkspaceText(const MissingWorkspace& missing) {
  const std::string root = DisplayPath(missing.root);
  std::string text;
  if (missing.root_missing) {
    text = "There is no workspace at " + root +
           " yet.\n\nThe converter works in five folders there: template, Database, "
           "converted2db, files2convert and notConverted. Create them now, with a blank songs "
           "table in template and its copy in Database?";
  } else {
    const bool one = missing.folders.size() == 1;
    text = "The workspace " + root + " lacks " + FolderWord(missing.folders.size()) +
           Enumeration(missing.folders) + ".\n\nCreate " + (one ? "it" : "them") +
           " now? A blank songs table goes into template, and its copy into Database, where "
           "there is none; nothing that is there is changed.";
  }
  return text + "\n\nNot now: each command then says what it lacks. The environment variable "
                "LYRDEX_ROOT names another root.";
}

void RequireWorkspaceFolders(std::initializer_list<const char*> folders) {
  const MissingWorkspace missing = FindMissingParts();
  const std::string how =
      ": dbftool init-workspace makes what is missing, and the converter offers to when it "
      "starts.";
  if (missing.root_missing) {
    throw platform::Exception("There is no workspace at " + DisplayPath(missing.root) + how);
  }
  std::vector<std::string> lacking;
  // The result keeps the order of kWorkspaceFolders, because the outer loop runs over the missing
  // list.
  for (const std::string& folder : missing.folders) {
    for (const char* needed : folders) {
      if (folder == needed) lacking.push_back(folder);
    }
  }
  if (lacking.empty()) return;
  throw platform::Exception("The workspace " + DisplayPath(missing.root) + " lacks " +
                            FolderWord(lacking.size()) + Enumeration(lacking) + how);
}

std::vector<std::string> PrepareWorkspace(const std::string& root_arg, bool with_samples) {
  const std::string root = WithSlash(
      root_arg.empty() ? LocalWorkspaceRoot() : std::filesystem::absolute(root_arg).string());
  std::vector<std::string> made;
  // The root's own creation is not reported; only its folders and files go into `made`.
  MakeFolderPath(root);
  // Each folder under the name it has, whatever its case.
  auto folder = [&root](const char* name) { return EntryName(root, name) + "/"; };
  for (const char* name : kWorkspaceFolders) {
    // folder(name) is evaluated again after the folder is made, so the reported name is the entry
    // as it now exists.
    if (MakeFolderPath(root + folder(name))) made.push_back(folder(name));
  }

  const std::string templ = folder("template");
  const std::string database = folder("Database");
  auto file = [&root](const std::string& in, const char* name) {
    return in + EntryName(root + in, name);
  };
  // Only songs.dbf is tested. The template must exist before the loop below copies from it.
  if (!platform::FileExists(root + file(templ, "songs.dbf"))) {
    CreateSongsTable(root + file(templ, "songs.dbf"));
    made.push_back(file(templ, "songs.dbf") + ", songs.dbt (blank songs table)");
  }
  // The dbf and the dbt are each copied only when that copy is absent, so an existing base copy is
  // never overwritten.
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    const std::string copy = file(database, name);
    if (!platform::FileExists(root + copy)) {
      CopyFileContents(root + file(templ, name), root + copy);
      made.push_back(copy);
    }
  }

  if (!with_samples) return made;
  const std::string inbox = folder("files2convert");
  // Samples only go into an empty inbox: a user's own files decide there.
  std::vector<std::string> waiting;
  ListMatchingFiles(waiting, root + inbox, "*");
  // Any entry the "*" listing returns means the inbox is in use, and no samples are written.
  if (!waiting.empty()) return made;
  for (const SampleLyric& lyric : kSampleLyrics) {
    WriteText(root + inbox + lyric.file_name, lyric.text);
    made.push_back(inbox + lyric.file_name);
  }
  // The medley is written last, after the regular samples.
  WriteText(root + inbox + kLongMedleyName, LongMedley());
  made.push_back(inbox + kLongMedleyName + " (longer than 8000 characters)");
  return made;
}

}  // namespace app
