// The converter's fixed workspace.
//
// Every path the converter uses is a fixed literal under the root
// "C:\lyrdex\", written with backslashes. On this platform that root is the
// folder "lyrdex" in the user's home folder, or the folder named by the
// environment variable LYRDEX_ROOT when it is set and not empty. Names
// below the root are compared without regard to (ASCII) case, as the
// converter's paths were written for a file system that ignores case:
// "Database" and "database" name the same folder.
//
// Nothing here creates folders; app/workspace_setup.h makes a workspace
// that is missing, when asked.
#ifndef APP_WORKSPACE_H_
#define APP_WORKSPACE_H_

#include <string>
#include <string_view>

namespace app {

inline constexpr char kWorkspaceRoot[] = "C:\\lyrdex\\";
// Blank songs table, the source of every fresh copy.
inline constexpr char kTemplateFolder[] = "C:\\lyrdex\\template\\";
// The user's base copy of the songs table.
inline constexpr char kDatabaseFolder[] = "C:\\lyrdex\\Database\\";
// The working copy that the editor and the conversion use.
inline constexpr char kConvertedFolder[] = "C:\\lyrdex\\converted2db\\";
// Text files waiting for conversion.
inline constexpr char kFilesToConvertFolder[] = "C:\\lyrdex\\files2convert\\";
// Text files moved aside because they were longer than the limit.
inline constexpr char kNotConvertedFolder[] = "C:\\lyrdex\\notConverted\\";

// The local folder that stands for "C:\lyrdex\", with a trailing '/'. Read
// anew on every call, so a change of LYRDEX_ROOT takes effect at once. A
// relative LYRDEX_ROOT is taken from the current folder, and the result is
// always absolute.
std::string LocalWorkspaceRoot();

// The local path of `path`. A path under "C:\lyrdex\" (its prefix matched
// without regard to case; '\' and '/' both separate) becomes the local root
// followed by the remaining names joined with '/'. Each of those names is
// replaced by the name of an existing entry that equals it without regard to
// case, when the exact name does not exist but such an entry does (the first
// in byte order when several do); a name that matches nothing is kept as
// written. A trailing separator is kept. Any other path is returned as it is.
std::string LocalPath(std::string_view path);

// The name of the entry of `folder` (a local path ending in '/') that
// `name` stands for, as LocalPath() finds each name: `name` itself when it
// exists, else the first entry in byte order that equals it without regard
// to case, else `name` as written.
std::string EntryName(const std::string& folder, std::string_view name);

// A local path as the window shows it to its user: under the home folder
// (HOME) it starts "~/", anything else is shown as it is.
std::string DisplayPath(const std::string& path);

}  // namespace app

#endif  // APP_WORKSPACE_H_
