// dbftool: the table engine from the command line.
//
//   dbftool system    how the engine sees this machine: code pages, locale,
//                     the language driver new tables get, the computer name
//
// Output is JSON on standard output. On failure the engine's message goes to
// standard error and the exit status is non-zero.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "dbf/globals.h"
#include "dbf/lang_id.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace {

std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

int RunSystem() {
  TDbfGlobals& globals = DbfGlobals();
  const platform::SystemLocale& locale = platform::CurrentSystemLocale();
  nlohmann::json out;
  out["ansi_code_page"] = locale.ansi_code_page;
  out["oem_code_page"] = locale.oem_code_page;
  out["locale"] = Hex(locale.lcid, 4);
  out["default_lang_id"] = Hex(globals.DefaultLangId(), 2);
  out["default_lang_name"] =
      BuildLangName(locale.ansi_code_page, locale.lcid, /*fox_style=*/false);
  out["computer_name"] = globals.ComputerName();
  out["installed_code_pages"] = globals.CodePages();
  std::cout << out.dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dbftool: inspect and fill dBase tables"};
  app.require_subcommand(1);
  CLI::App* system = app.add_subcommand("system", "show how the engine sees this machine");
  CLI11_PARSE(app, argc, argv);
  try {
    if (system->parsed()) return RunSystem();
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 2;
}
