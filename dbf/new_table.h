// New tables from rows of field descriptions: the one way the converter,
// dbftool, the benchmarks, the fuzzers and the tests make a table.
//
//   constexpr FieldRow kFields[] = {{"TITLE", 'C', 100}, {"LYRICS", 'M'}, {"PRICE", 'N', 8, 2}};
//   CreateTableFile("/data/songs.dbf", tfDBase4, kFields);
//
// or, for a table that stays open (in memory, or shared):
//
//   TDbfFile table;
//   table.SetStream(&stream);
//   table.SetMode(amMemoryCreate);
//   table.SetTableFormat(tfDBase7);
//   CreateTable(table, kFields);
#ifndef DBF_NEW_TABLE_H_
#define DBF_NEW_TABLE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dbf/table_format.h"

class TDbfFieldDef;
class TDbfFieldDefs;
class TDbfFile;

// One field of a new table.
struct FieldRow {
  std::string_view name;
  char letter;       // the dBase type letter: 'C', 'N', 'M', 'D', ...
  int size = 0;      // 0: the letter's own size (8 for 'D', 10 for 'M', ...)
  int decimals = 0;  // 0: none
};

// Appends a definition for `row` to `defs` and returns it. Name, size and
// decimal count are set first, then the letter, which derives the
// record-set type from them as a descriptor read from a file does ('N' of
// size 10 is ftLargeint) and corrects them to what the letter allows in the
// collection's format. A letter the format does not know leaves the
// definition with the type ftUnknown (the caller decides what to say).
TDbfFieldDef* AddFieldRow(TDbfFieldDefs& defs, const FieldRow& row);

// Throws EDbfError (MsgFieldTypeNotInLevel) for the first field of `defs`
// whose type the level of `format` does not define (kLevels' letters).
void CheckFieldTypes(const TDbfFieldDefs& defs, TTableFormat format);

// Makes `table` a new table with the fields `defs` (whose names are
// upper-cased in place): checks their types (CheckFieldTypes, before the
// file is touched), opens it and writes its header and, when a field needs
// one, its memo file with blocks of the default size (512 bytes). The
// caller has set the file name or stream, a create mode, the format and,
// when not the system's default, the language driver. The table stays
// open. Throws what CheckFieldTypes, TDbfFile::Open and CreateFromFieldDefs
// throw.
void CreateTable(TDbfFile& table, TDbfFieldDefs& defs);
// The same with the fields `rows`, in the table's format.
void CreateTable(TDbfFile& table, std::span<const FieldRow> rows);

// Creates the table file `path` of `format` with the fields `rows` (and its
// memo file beside it when a field needs one), replacing files of those
// names, and closes it. `lang_id` 0 takes the system's default language
// driver.
void CreateTableFile(const std::string& path, TTableFormat format,
                     std::span<const FieldRow> rows, uint8_t lang_id = 0);

#endif  // DBF_NEW_TABLE_H_
