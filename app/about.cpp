#include "app/about.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "app/workspace.h"

namespace app {

namespace {

// Where the manual page lies from the program's folder, installed
// (TESSIVO_MANUAL_FROM_BIN, from the install layout) and in a build tree.
constexpr char kInstalledManual[] = TESSIVO_MANUAL_FROM_BIN "/tessivo-converter.1.gz";
constexpr char kBuiltManual[] = "../data/man/tessivo-converter.1";

// The path made plain ("/usr/bin/../share" becomes "/usr/share"); empty
// when there is no file.
std::string ExistingFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path found = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(found, ec)) return std::string();
  return found.string();
}

}  // namespace

const char* ProgramVersion() { return TESSIVO_VERSION; }

ManualPage FindManualPage(const std::string& program_folder) {
  ManualPage page;
  page.path = ExistingFile(program_folder + kInstalledManual);
  if (!page.path.empty()) {
    page.installed = true;
    return page;
  }
  page.path = ExistingFile(program_folder + kBuiltManual);
  return page;
}

std::string AboutText(const std::string& program_folder) {
  std::string text = std::string("Tessivo Converter\nVersion ") + ProgramVersion() +
                     "\n\nTurns a folder of lyric text files into records of a dBase songs "
                     "table (songs.dbf with songs.dbt), and edits the table.\n\nThe manual: ";
  const ManualPage page = FindManualPage(program_folder);
  if (page.installed) {
    text += "man tessivo-converter\n" + page.path;
  } else if (!page.path.empty()) {
    text += "man -l " + page.path + "\n(this copy runs from its build folder; installed, it is "
            "man tessivo-converter)";
  } else {
    text += "man tessivo-converter (not installed with this copy)";
  }
  text += "\n\nThe workspace: " + DisplayPath(LocalWorkspaceRoot());
  return text;
}

}  // namespace app
