#include "app/songs_table.h"

#include "dbf/dbf_file.h"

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

void CreateSongsTable(const std::string& dbf_path) {
  TDbfFieldDefs defs;
  FillSongsFieldDefs(defs);
  TDbfFile table;
  table.SetFileName(dbf_path);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(tfDBase4);
  table.Open();
  table.CreateFromFieldDefs(defs, 512);
  table.Close();
}

}  // namespace app
