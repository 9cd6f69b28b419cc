#include "dbf/new_table.h"

#include "dbf/dbf_file.h"
#include "dbf/field_def.h"
#include "dbf/memo_format.h"

TDbfFieldDef* AddFieldRow(TDbfFieldDefs& defs, const FieldRow& row) {
  TDbfFieldDef* def = defs.Add();
  def->SetFieldName(std::string(row.name));
  if (row.size > 0) def->SetSize(row.size);
  if (row.decimals > 0) def->SetPrecision(row.decimals);
  def->SetNativeFieldType(static_cast<uint8_t>(row.letter));
  return def;
}

void CreateTable(TDbfFile& table, TDbfFieldDefs& defs) {
  table.Open();
  table.CreateFromFieldDefs(defs, memo_format::kDefaultBlockSize);
}

void CreateTable(TDbfFile& table, std::span<const FieldRow> rows) {
  TDbfFieldDefs defs;
  defs.SetTableFormat(table.TableFormat());
  for (const FieldRow& row : rows) AddFieldRow(defs, row);
  CreateTable(table, defs);
}

void CreateTableFile(const std::string& path, TTableFormat format,
                     std::span<const FieldRow> rows, uint8_t lang_id) {
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(format);
  table.SetFileLangId(lang_id);
  CreateTable(table, rows);
  table.Close();
}
