/*
 * Prints how the engine sees this machine as indented JSON: the system locale's ANSI and OEM code
 * pages and locale id, the engine's default language id and name, the computer name and the
 * installed code pages.
 */
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ostream>
#include <string>

#include "dbf/globals.h"
#include "dbf/lang_id.h"
#include "platform/codepage.h"
#include "tools/dbftool/commands.h"

namespace {

// Upper-case hex with a 0x prefix, zero-padded to at least `digits` digits: Hex(0x409, 4) gives
// "0x0409".
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

}  // namespace

int RunSystem(std::ostream& out) {
  TDbfGlobals& globals = DbfGlobals();
  const platform::SystemLocale& locale = platform::CurrentSystemLocale();
  // ordered_json keeps the keys in the order they are set below.
  nlohmann::ordered_json info;
  info["ansi_code_page"] = locale.ansi_code_page;
  info["oem_code_page"] = locale.oem_code_page;
  info["locale"] = Hex(locale.lcid, 4);
  info["default_lang_id"] = Hex(globals.DefaultLangId(), 2);
  info["default_lang_name"] = BuildLangName(locale.ansi_code_page, locale.lcid, false);
  info["computer_name"] = globals.ComputerName();
  info["installed_code_pages"] = globals.CodePages();
  out << info.dump(2) << "\n";
  return 0;
}
