/*
 * Builds field definitions from FieldRow entries and writes a new table from them. CreateTableFile
 * sets up a disk file in exclusive-create mode, runs CreateTable and closes it. The CreateTable
 * overloads work on a table the caller has already set up, and they leave it open. The type check
 * always runs before Open.
 */
#include "dbf/new_table.h"

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/memo_format.h"
#include "dbf/messages.h"
#include "platform/format.h"

TDbfFieldDef* AddFieldRow(TDbfFieldDefs& defs, const FieldRow& row) {
  TDbfFieldDef* def = defs.Add();
  def->SetFieldName(std::string(row.name));
  // A zero size or decimal count is left unset, so {"LYRICS", 'M'} keeps the definition's own
  // values.
  if (row.size > 0) def->SetSize(row.size);
  if (row.decimals > 0) def->SetPrecision(row.decimals);
  def->SetNativeFieldType(static_cast<uint8_t>(row.letter));
  return def;
}

void CheckFieldTypes(const TDbfFieldDefs& defs, TTableFormat format) {
  const table_format::LevelVersion* level = table_format::LevelOfFormat(format);
  // A format with no level skips the whole check.
  for (int i = 0; level != nullptr && i < defs.Count(); ++i) {
    const TDbfFieldDef& def = defs[i];
    const uint8_t letter = def.NativeFieldType();
    // Letter 0 is never reported.
    if (letter == 0 || table_format::LevelHasLetter(format, letter)) continue;
    // A printable letter shows quoted as 'X'; any other shows in hex.
    const std::string type = letter >= 0x20 && letter < 0x7F
                                 ? "'" + std::string(1, static_cast<char>(letter)) + "'"
                                 : platform::Format("0x%x", letter);
    throw EDbfError(MsgFieldTypeNotInLevel, def.FieldName(), type, level->level, level->name);
  }
}

void CreateTable(TDbfFile& table, TDbfFieldDefs& defs) {
  CheckFieldTypes(defs, table.TableFormat());
  table.Open();
  table.CreateFromFieldDefs(defs, memo_format::kDefaultBlockSize);
}

void CreateTable(TDbfFile& table, std::span<const FieldRow> rows) {
  TDbfFieldDefs defs;
  // The format is set before any row is added, because each letter corrects its size against the
  // collection's format.
  defs.SetTableFormat(table.TableFormat());
  for (const FieldRow& row : rows) AddFieldRow(defs, row);
  CreateTable(table, defs);
}

void CreateTableFile(const std::string& path, TTableFormat format,
                     std::span<const FieldRow> rows, uint8_t lang_id) {
  TDbfFile table;
  table.SetFileName(path);
  // Exclusive create truncates an existing file, and others may only read it.
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(format);
  table.SetFileLangId(lang_id);
  CreateTable(table, rows);
  table.Close();
}
