#include "app/songs_table.h"

#include "dbf/dbf_file.h"
#include "dbf/lang_id.h"
#include "platform/codepage.h"
#include "platform/exception.h"

namespace app {

void FillSongsFieldDefs(TDbfFieldDefs& defs) {
  defs.SetTableFormat(tfDBase4);
  for (const SongsField& f : kSongsFields) {
    TDbfFieldDef* def = defs.Add();
    def->SetFieldName(f.name);
    def->SetNativeFieldType(static_cast<uint8_t>(f.letter));
    if (f.size > 0) def->SetSize(f.size);
  }
}

uint8_t SongsLanguageId(int code_page) {
  const uint8_t id = LangIdFromCodePageLocale(code_page, platform::UserDefaultLocale(), false);
  if (id != 0 && LangIdInfo(id).code_page == code_page) return id;
  for (int candidate = 1; candidate < 256; ++candidate) {
    const auto lang = static_cast<uint8_t>(candidate);
    if (LangIdInfo(lang).code_page == code_page && IsDbaseLangId(lang)) return lang;
  }
  return 0;
}

void CreateSongsTable(const std::string& dbf_path, int code_page) {
  TDbfFieldDefs defs;
  FillSongsFieldDefs(defs);
  TDbfFile table;
  table.SetFileName(dbf_path);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(tfDBase4);
  // Without a driver of its own the table would take the engine's default,
  // which follows the OEM code page (850 or 437), where curly quotes and
  // dashes have no place.
  if (const uint8_t id = SongsLanguageId(code_page != 0 ? code_page : platform::AnsiCodePage());
      id != 0) {
    table.SetFileLangId(id);
  }
  table.Open();
  table.CreateFromFieldDefs(defs, 512);
  table.Close();
}

void CheckSongsTable(const std::string& dbf_path) {
  const size_t slash = dbf_path.find_last_of('/');
  const std::string name = slash == std::string::npos ? dbf_path : dbf_path.substr(slash + 1);
  TDbfFile table;
  table.SetFileName(dbf_path);
  table.SetMode(amReadOnly);
  table.Open();
  std::string fault;
  for (const SongsField& f : kSongsFields) {
    const TDbfFieldDef* def = table.FindFieldDef(f.name);
    if (def == nullptr) {
      fault = std::string("it has no field ") + f.name;
    } else if (def->NativeFieldType() != static_cast<uint8_t>(f.letter)) {
      fault = std::string("its field ") + f.name +
              (f.letter == 'M' ? " is not a memo field"
                               : " is not a text field of " + std::to_string(f.size) + " characters");
    } else if (f.size > 0 && def->Size() != f.size) {
      fault = std::string("its field ") + f.name + " holds " + std::to_string(def->Size()) +
              " characters, not " + std::to_string(f.size);
    }
    if (!fault.empty()) break;
  }
  table.Close();
  if (!fault.empty()) throw platform::Exception(name + " is not a songs table: " + fault);
}

}  // namespace app
