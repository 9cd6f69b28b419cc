/*
 * Creates and checks the songs table, a dBase IV table with the fields of kSongsFields.
 * SongsLanguageId picks the language driver byte for a code page, and CreateSongsTable builds the
 * table with it. CheckSongsTable opens an existing table read-only and compares each expected
 * field with the table's definition of it.
 */
#include "app/songs_table.h"

#include "dbf/dbf_file.h"
#include "dbf/lang_id.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace app {

uint8_t SongsLanguageId(int code_page) {
  const uint8_t id = LangIdFromCodePageLocale(code_page, platform::UserDefaultLocale(), false);
  // The locale's choice is kept only when its driver really uses the asked-for code page;
  // otherwise the scan below decides.
  if (id != 0 && LangIdInfo(id).code_page == code_page) return id;
  // Ids are tried from 1 up, so the lowest dBase-style id of that code page wins; 0 is left for
  // "none found".
  for (int candidate = 1; candidate < 256; ++candidate) {
    const auto lang = static_cast<uint8_t>(candidate);
    if (LangIdInfo(lang).code_page == code_page && IsDbaseLangId(lang)) return lang;
  }
  return 0;
}

void CreateSongsTable(const std::string& dbf_path, int code_page) {
  // Without a driver of its own the table would take the engine's default,
  // which follows the OEM code page (850 or 437), where curly quotes and
  // dashes have no place.
  CreateTableFile(dbf_path, tfDBase4, kSongsFields,
                  SongsLanguageId(code_page != 0 ? code_page : platform::AnsiCodePage()));
}

void CheckSongsTable(const std::string& dbf_path) {
  const size_t slash = dbf_path.find_last_of('/');
  // Only the last path component goes into the message; a path without '/' is used whole.
  const std::string name = slash == std::string::npos ? dbf_path : dbf_path.substr(slash + 1);
  TDbfFile table;
  table.SetFileName(dbf_path);
  table.SetMode(amReadOnly);
  table.Open();
  // Holds the first mismatch only; the loop stops at the first field that fails.
  std::string fault;
  for (const FieldRow& f : kSongsFields) {
    const TDbfFieldDef* def = table.FindFieldDef(std::string(f.name));
    if (def == nullptr) {
      fault = "it has no field " + std::string(f.name);
    } else if (def->NativeFieldType() != static_cast<uint8_t>(f.letter)) {
      fault = "its field " + std::string(f.name) +
              (f.letter == 'M' ? " is not a memo field"
                               : " is not a text field of " + std::to_string(f.size) + " characters");
    } else if (f.size > 0 && def->Size() != f.size) {
      fault = "its field " + std::string(f.name) + " holds " + std::to_string(def->Size()) +
              " characters, not " + std::to_string(f.size);
    }
    if (!fault.empty()) break;
  }
  // The table is closed before any throw, so a bad file is not left open.
  table.Close();
  if (!fault.empty()) throw platform::Exception(name + " is not a songs table: " + fault);
}

}  // namespace app
