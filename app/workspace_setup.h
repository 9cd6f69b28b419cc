// Making the converter's workspace: what `dbftool init-workspace` makes, and
// what the window offers to make when it starts without one.
//
//   ROOT/template/songs.dbf, songs.dbt     a blank songs table
//   ROOT/Database/songs.dbf, songs.dbt     the user's base copy of it
//   ROOT/converted2db/                     the working copy's folder
//   ROOT/files2convert/*.txt               a few sample lyrics, when asked
//   ROOT/notConverted/                     where texts that were not converted go
//
// Only what is missing is made: an existing file is never touched, so a
// workspace in use is left as it is, and a folder or file that is there
// under another case ("database") is the one meant, as everywhere in the
// workspace. The converter creates folders nowhere else.
//
// Nothing here needs Qt.
#ifndef APP_WORKSPACE_SETUP_H_
#define APP_WORKSPACE_SETUP_H_

#include <initializer_list>
#include <string>
#include <vector>

namespace app {

// The workspace's folders, named as the converter's paths name them.
inline constexpr const char* kWorkspaceFolders[] = {"template", "Database", "converted2db",
                                                    "files2convert", "notConverted"};

// What of a workspace is missing.
struct MissingWorkspace {
  std::string root;        // the local root, ending in '/'
  bool root_missing = false;  // no folder at `root`; every folder is then missing too
  std::vector<std::string> folders;  // names from kWorkspaceFolders, in their order

  bool Complete() const { return !root_missing && folders.empty(); }
};

// What of the workspace at `root` (a local folder; empty: the converter's,
// LocalWorkspaceRoot()) is missing. A folder counts as there when an entry
// of its name, found without regard to case, is a folder or a link to one.
MissingWorkspace FindMissingParts(const std::string& root = std::string());

// What the window says at start when the workspace is not complete: what is
// missing, what creating it makes, and that nothing there is changed.
// REQUIRES: !missing.Complete().
std::string MissingWorkspaceText(const MissingWorkspace& missing);

// Throws platform::Exception naming what is missing when the converter's
// workspace root or one of `folders` (names from kWorkspaceFolders) is not
// there: "The workspace ~/lyrdex/ lacks the folder notConverted: ...". A
// command calls it before it touches anything, instead of failing half-way
// on the first file it cannot make.
void RequireWorkspaceFolders(std::initializer_list<const char*> folders);

// Makes what is missing of the workspace at `root` (a local folder, created
// with the folders above it when missing; a relative one is taken from the
// current folder): the folders, the blank songs table in template (in the
// system's ANSI code page) and its copy in Database, and with
// `with_samples` a few sample lyrics in files2convert when it holds no
// entry yet, one of them longer than the default limit. Returns one line
// per thing made ("template/", "Database/songs.dbf", ...), in the order
// made; none when the workspace was complete.
//
// Throws platform::Exception "cannot create folder <path>: <reason>" (also
// when a file stands where a folder belongs) and the file routines' errors;
// what was made before the failure stays.
std::vector<std::string> PrepareWorkspace(const std::string& root, bool with_samples);

}  // namespace app

#endif  // APP_WORKSPACE_SETUP_H_
