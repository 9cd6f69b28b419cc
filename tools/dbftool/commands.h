// The commands of dbftool. Each returns the process exit status and throws
// on failure (main prints the message and exits non-zero).
#ifndef TOOLS_DBFTOOL_COMMANDS_H_
#define TOOLS_DBFTOOL_COMMANDS_H_

#include <iosfwd>
#include <string>
#include <vector>

int RunSystem(std::ostream& out);
int RunInfo(const std::string& table, std::ostream& out);
int RunDump(const std::string& table, bool with_deleted, std::ostream& out);
// `fields` are NAME:TYPE[:SIZE[:DECIMALS]] specifications.
// `code_page` 0 takes the system's default language driver.
int RunCreate(const std::string& table, int level, const std::vector<std::string>& fields,
              int code_page, bool replace, std::ostream& out);
int RunAppend(const std::string& table, std::istream& in, std::ostream& out);
// `root` empty: the workspace root of the converter (LYRDEX_ROOT or ~/lyrdex).
int RunInitWorkspace(const std::string& root, std::ostream& out);

#endif  // TOOLS_DBFTOOL_COMMANDS_H_
