// What the About box says: the program's name and version, where its
// manual is, and the workspace it works in.
#ifndef APP_ABOUT_H_
#define APP_ABOUT_H_

#include <string>

namespace app {

// The version of the programs, as `tessivo-converter --version` prints it
// ("0.5.0"): the project's one version, set by the build.
const char* ProgramVersion();

// The manual page of the converter, found from the folder the program runs
// from (`program_folder`, ending in '/').
struct ManualPage {
  std::string path;  // the page's file; empty when none was found
  bool installed = false;  // `man tessivo-converter` finds it; else `man -l path` reads it
};

// The page where an installation puts it beside the program (the program
// in PREFIX/bin, the page PREFIX/share/man/man1/tessivo-converter.1.gz), or
// where the build leaves it (the program in BUILD/app, the page
// BUILD/data/man/tessivo-converter.1), in that order.
ManualPage FindManualPage(const std::string& program_folder);

// The About box's text for a program that runs from `program_folder`.
std::string AboutText(const std::string& program_folder);

}  // namespace app

#endif  // APP_ABOUT_H_
