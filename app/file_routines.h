// The two file routines the window's commands share: a whole-file copy that
// insists on sole use of both files, and a wildcard file lister.
#ifndef APP_FILE_ROUTINES_H_
#define APP_FILE_ROUTINES_H_

#include <string>
#include <string_view>
#include <vector>

// Replaces the whole content of `target` with the bytes of `source`. Both
// files are opened shared with nobody, so the copy fails while any other
// handle (the table's own included) holds either of them. Only contents are
// copied: no attributes, no time stamps. Both files are closed, target first,
// also on failure. A symbolic link at `target` is replaced by the copy; the
// file it points at is never written. A link at `source` is read through.
//
// Throws platform::FileOpenError "Cannot open file <source>: <reason>" when
// `source` cannot be opened (`target` is then not touched), and "Cannot
// create file <target>: <reason>" when `target` cannot be created; the
// subclass platform::FileSharingError when another handle is the reason
// ("the file is in use by another process"). A read or write failure during
// the copy throws platform::Exception and leaves a partly written `target`.
void CopyFileContents(const std::string& source, const std::string& target);

// Empties `list`, then appends `folder` + name for every entry of `folder`
// whose name matches `mask`, in the order the file system returns them.
// Every kind of entry qualifies, sub-folders and hidden files included; the
// folder's own "." and ".." are not entries. A folder that does not exist or
// cannot be read gives an empty list, never an error.
// REQUIRES: `folder` is empty (the current folder) or ends with '/'.
void ListMatchingFiles(std::vector<std::string>& list, const std::string& folder,
                       const std::string& mask);

namespace app {

// Whether a file name matches a wildcard pattern: '*' stands for any run of
// characters (none included), '?' for exactly one character, anything else
// for itself without regard to ASCII case. Characters are UTF-8 sequences.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace app

#endif  // APP_FILE_ROUTINES_H_
