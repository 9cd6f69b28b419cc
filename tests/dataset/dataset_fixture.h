// Shared helpers of the table component's tests: tables made directly with
// the table file (so that what the component reads was not written by it),
// and a fixture that runs every test under an English (US) system (ANSI
// 1252, OEM 437; new tables get language driver 0x37, code page 850) in a
// folder of its own.
#ifndef TESTS_DATASET_DATASET_FIXTURE_H_
#define TESTS_DATASET_DATASET_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "dbf/globals.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"
#include "tests/support/engine_test.h"

namespace dataset_test {

struct Column {
  const char* name;
  TFieldType type;
  int size;  // 0: the type's default
};

struct Row {
  std::vector<std::string> values;  // in the table's code page; memo texts too
  bool deleted = false;
};

// Creates the table `path` (and its memo file when a column is a memo) and
// appends `rows`. `lang_id` 0 takes the system's default driver.
inline void MakeTable(const std::string& path, int level, const std::vector<Column>& columns,
                      const std::vector<Row>& rows, uint8_t lang_id = 0) {
  const table_format::LevelVersion* row = table_format::FindLevel(level);
  const TTableFormat format = row != nullptr ? row->format : tfDBase4;
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(format);
  table.SetFileLangId(lang_id);
  TDbfFieldDefs defs;
  defs.SetTableFormat(format);
  for (const Column& column : columns) {
    TDbfFieldDef* def = defs.Add();
    def->SetFieldName(column.name);
    def->SetFieldType(column.type);
    if (column.size > 0) def->SetSize(column.size);
  }
  CreateTable(table, defs);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  for (const Row& row : rows) {
    table.InitRecord(record.data());
    for (size_t i = 0; i < row.values.size() && i < columns.size(); ++i) {
      if (columns[i].type == ftMemo) {
        platform::MemoryStream text;
        text.Write(row.values[i].data(), static_cast<int64_t>(row.values[i].size()));
        int32_t block = 0;
        table.MemoFile()->WriteMemo(block, 0, text);
        table.SetFieldData(static_cast<int>(i), ftInteger, &block, record.data());
      } else {
        table.SetFieldData(static_cast<int>(i), ftString, row.values[i].c_str(), record.data());
      }
    }
    if (row.deleted) record[0] = '*';
    table.AppendRecord(record.data());
  }
  table.WriteHeader();
  table.Close();
}

// Record `rec_no` of the table at `path` as the table file reads it; the
// file stays open read-only while the object lives.
class StoredRecord {
 public:
  StoredRecord(const std::string& path, int32_t rec_no) {
    file_.SetFileName(path);
    file_.SetMode(amReadOnly);
    file_.Open();
    record_.resize(static_cast<size_t>(file_.RecordSize()));
    file_.ReadRecord(rec_no, record_.data());
  }

  // The record's status byte: ' ' live, '*' deleted.
  uint8_t Status() const { return record_[0]; }

  // Field `column` decoded into `dest` as TDbfFile::GetFieldData does;
  // false when the field is blank.
  bool Field(int column, TFieldType type, void* dest) const {
    return file_.GetFieldData(column, type, dest, record_.data());
  }

  // The raw bytes of field `column`, and its memo's text for a memo column.
  std::string Text(int column) {
    const TDbfFieldDef* def = file_.FieldDefs().Items(column);
    if (def->IsBlobType()) {
      int32_t block = 0;
      Field(column, ftInteger, &block);
      platform::MemoryStream memo;
      file_.MemoFile()->ReadMemo(block, memo);
      return std::string(memo.data().begin(), memo.data().end());
    }
    std::string text(static_cast<size_t>(def->Size()) + 1, '\0');
    Field(column, ftString, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
  }

 private:
  TDbfFile file_;
  std::vector<uint8_t> record_;
};

// The raw bytes of field `column` of record `rec_no`, and its memo's text
// for a memo column, as the table file reads them.
inline std::string StoredText(const std::string& path, int32_t rec_no, int column) {
  return StoredRecord(path, rec_no).Text(column);
}

class DatasetTest : public EngineTest {
 protected:
  // Opens `table` on the file `name` of the test's folder.
  void OpenTable(TDbfTable& table, const std::string& name) {
    table.SetTableName(PathOf(name));
    table.Open();
  }

  // The text of `field` in every record from the first to the end.
  static std::vector<std::string> Walk(TDbfTable& table, const std::string& field) {
    std::vector<std::string> texts;
    for (table.First(); !table.Eof(); table.Next()) {
      texts.push_back(table.FieldByName(field).AsString());
    }
    return texts;
  }

  // The same from the last record back to the first.
  static std::vector<std::string> WalkBack(TDbfTable& table, const std::string& field) {
    std::vector<std::string> texts;
    for (table.Last(); !table.Bof(); table.Prior()) {
      texts.push_back(table.FieldByName(field).AsString());
    }
    return texts;
  }
};

}  // namespace dataset_test

#endif  // TESTS_DATASET_DATASET_FIXTURE_H_
