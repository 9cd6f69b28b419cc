// Fields: binding to definitions, typed and text access, calculated fields,
// transliteration and memos, over the in-memory table of
// tests/support/mem_table.h.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/locale_format.h"
#include "recordset/date_time.h"
#include "tests/support/mem_table.h"
#include "tests/support/raises.h"

namespace {

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three records: R1, R2 and R3 with COUNT 10, 20 and 30.
    for (int i = 1; i <= 3; ++i) table.AddRecord("R" + std::to_string(i), i * 10);
    // A comma as decimal separator makes float text such as "2,5" valid and "2.5" invalid;
    // TearDown passes 0 to the same setter so the comma does not reach later tests.
    platform::SetDecimalSeparator(',');
  }
  void TearDown() override { platform::SetDecimalSeparator(0); }

  MemTable table;
};

TEST_F(FieldsTest, PersistentFieldsBindByNameAndCheckTypeAndSize) {
  struct Case {
    const char* name;
    std::function<void(MemTable&)> add;
    const char* message;
  } cases[] = {
      {"unknown name", [](MemTable& t) { t.AddField<TStringField>("TITLE", 10); },
       "Field 'TITLE' not found"},
      {"other type", [](MemTable& t) { t.AddField<TIntegerField>("NAME"); },
       "Type mismatch for field 'NAME', expecting: Integer actual: String"},
      {"memo as string", [](MemTable& t) { t.AddField<TStringField>("NOTES", 10); },
       "Type mismatch for field 'NOTES', expecting: String actual: Memo"},
      {"other size", [](MemTable& t) { t.AddField<TStringField>("name", 5); },
       "Size mismatch for field 'name', expecting: 5 actual: 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemTable t;
    c.add(t);
    EXPECT_THAT([&] { t.Open(); }, Raises<EDatabaseError>(c.message));
    EXPECT_FALSE(t.Active());
    // The failed open keeps the one persistent field.
    EXPECT_EQ(t.FieldCount(), 1);  // persistent fields stay
  }

  // Bound persistent fields keep their order and read their columns.
  TMemoField& notes = table.AddField<TMemoField>("NOTES");
  TStringField& name = table.AddField<TStringField>("NAME", 10);
  table.Open();
  EXPECT_FALSE(table.DefaultFields());
  EXPECT_EQ(table.FieldCount(), 2);
  // NOTES takes FieldNo 6 from its definition while its own index is 0; NAME, added second, has
  // index 1.
  EXPECT_EQ(notes.FieldNo(), 6);
  EXPECT_EQ(name.Index(), 1);
  EXPECT_EQ(name.AsString(), "R1");
  // Once persistent fields are given, no default fields are created, so COUNT has no field.
  EXPECT_EQ(table.FindField("COUNT"), nullptr);
  table.Close();
  EXPECT_EQ(table.FieldCount(), 2);
  // Closing keeps persistent fields but unbinds them, so FieldNo drops to 0.
  EXPECT_EQ(name.FieldNo(), 0);
}

TEST_F(FieldsTest, TextAndTypedAccess) {
  table.Open();
  table.Edit();
  struct Case {
    const char* field;
    const char* text;      // set with SetAsString
    const char* expected;  // read back with AsString
  } cases[] = {
      {"NAME", "Plain", "Plain"},
      {"NAME", "ABCDEFGHIJKLMN", "ABCDEFGHIJ"},  // cut to the size
      {"COUNT", "-42", "-42"},
      {"COUNT", "", ""},
      {"PRICE", "2,5", "2,5"},
      {"PRICE", "0,1", "0,1"},
      {"PRICE", "1E20", "1E+20"},
      {"ACTIVE", "yes", "True"},
      {"ACTIVE", "F", "False"},
      {"BORN", "2024-02-29", "2024-02-29"},
      {"BORN", "1899-12-29 18:00", "1899-12-29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.text);
    TField& f = table.FieldByName(c.field);
    f.SetAsString(c.text);
    EXPECT_EQ(f.AsString(), c.expected);
    // A field is null exactly when its text reads back empty.
    EXPECT_EQ(f.IsNull(), *c.expected == '\0');
  }

  struct Bad {
    const char* field;
    const char* text;
    const char* message;
  } bad[] = {
      {"COUNT", "12x", "'12x' is not a valid integer value"},
      {"PRICE", "2.5", "'2.5' is not a valid floating point value"},
      {"ACTIVE", "maybe", "'maybe' is not a valid boolean value for field 'ACTIVE'"},
      {"BORN", "2023-02-29", "'2023-02-29' is not a valid date and time"},
      {"ID", "7", "Field 'ID' cannot be modified"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.field);
    EXPECT_THAT([&] { table.FieldByName(c.field).SetAsString(c.text); },
                Raises<platform::Exception>(c.message));
  }

  TField& count = table.FieldByName("COUNT");
  // An integer field rounds the float: 2.6 is stored as 3.
  count.SetAsFloat(2.6);
  EXPECT_EQ(count.AsInteger(), 3);
  EXPECT_EQ(count.AsFloat(), 3.0);
  TField& born = table.FieldByName("BORN");
  double day;
  ASSERT_TRUE(recordset::TryParseDateTime("2000-01-01", &day));
  // Day numbers count from 1899-12-30 as day 0, which makes 2000-01-01 day 36526.
  EXPECT_EQ(day, 36526.0);
  // Adding 0.75 is 18:00 on that day; the date field keeps only the whole day.
  born.SetAsDateTime(day + 0.75);
  EXPECT_EQ(born.AsDateTime(), day);  // a date field drops the time
  EXPECT_THAT([&] { born.AsBoolean(); },
              Raises<EDatabaseError>("Cannot access field 'BORN' as type Boolean"));
  count.Clear();
  EXPECT_TRUE(count.IsNull());
  // A null integer field reads as 0.
  EXPECT_EQ(count.AsInteger(), 0);
  table.Post();
  EXPECT_TRUE(table.FieldByName("COUNT").IsNull());
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "ABCDEFGHIJ");

  // After Post the data set is browsing, and writing a field then raises.
  EXPECT_THAT([&] { table.FieldByName("NAME").SetAsString("browsing"); },
              Raises<EDatabaseError>("Dataset not in edit or insert mode"));
}

TEST_F(FieldsTest, ValidateAndChangeRunAroundAWrite) {
  table.Open();
  TField& name = table.FieldByName("NAME");
  std::vector<std::string> events;
  name.OnValidate = [&](TField& f) {
    events.push_back("validate");
    // OnValidate runs before the value is stored, and OnChange runs after, with the new value.
    EXPECT_EQ(f.AsString(), "R1");  // not written yet
  };
  name.OnChange = [&](TField& f) { events.push_back("change " + f.AsString()); };
  table.Edit();
  name.SetAsString("NEW");
  EXPECT_EQ(events, (std::vector<std::string>{"validate", "change NEW"}));
  // A validator that throws stops the write, and the old value stays.
  name.OnValidate = [](TField&) { throw EDatabaseError("refused"); };
  EXPECT_THROW(name.SetAsString("NO"), EDatabaseError);
  EXPECT_EQ(name.AsString(), "NEW");
}

TEST_F(FieldsTest, StringFieldsConvertThroughTheDataSet) {
  // swap_case makes the table store text with its case swapped; each write goes through
  // ConvertToTable once and each read through ConvertFromTable once.
  table.swap_case = true;
  table.Open();
  table.Edit();
  table.ClearLog();
  TField& name = table.FieldByName("NAME");
  name.SetAsString("Mixed");
  EXPECT_EQ(table.Count("ConvertToTable"), 1);
  EXPECT_EQ(name.AsString(), "Mixed");
  EXPECT_EQ(table.Count("ConvertFromTable"), 1);
  table.Post();
  EXPECT_EQ(table.RawName(1), "mIXED");  // stored in the table's code page

  // With transliteration off, the field returns the stored text unconverted and no conversion is
  // called.
  name.SetTransliterate(false);
  table.ClearLog();
  EXPECT_EQ(name.AsString(), "mIXED");
  EXPECT_EQ(table.Count("ConvertFromTable"), 0);
}

TEST_F(FieldsTest, MemoThroughBlobStreams) {
  table.Open();
  TField& notes = table.FieldByName("NOTES");
  EXPECT_TRUE(notes.IsNull());
  // Writing a memo while browsing raises, as for any other field.
  EXPECT_THROW(notes.SetAsString("browsing"), EDatabaseError);
  table.Edit();
  notes.SetAsString("Verse one\r\nVerse two");
  EXPECT_TRUE(table.Modified());
  EXPECT_FALSE(notes.IsNull());
  table.Post();
  table.Next();
  // R2 has no notes, so its memo reads empty.
  EXPECT_EQ(notes.AsString(), "");
  table.Prior();
  EXPECT_EQ(notes.AsString(), "Verse one\r\nVerse two");
  // The blob holds 20 bytes: 9 for each verse and 2 for "\r\n".
  EXPECT_EQ(static_cast<TBlobField&>(notes).BlobSize(), 20);
  table.Edit();
  // Clear makes the memo null, and after the post it reads empty.
  notes.Clear();
  EXPECT_TRUE(notes.IsNull());
  table.Post();
  EXPECT_EQ(notes.AsString(), "");
}

TEST_F(FieldsTest, CalculatedFieldsLiveInTheCalcArea) {
  // Persistent fields are declared so that the calculated ones can be added beside them.
  table.AddField<TStringField>("NAME", 10);
  table.AddField<TIntegerField>("COUNT");
  TField& doubled = table.AddField<TIntegerField>("DOUBLED");
  doubled.SetFieldKind(fkCalculated);
  TField& label = table.AddField<TStringField>("LABEL", 6);
  label.SetFieldKind(fkCalculated);
  std::vector<TDataSetState> states;
  table.OnCalcFields = [&](TDataSet& ds) {
    states.push_back(ds.State());
    ds.FieldByName("DOUBLED").SetAsInteger(ds.FieldByName("COUNT").AsInteger() * 2);
    ds.FieldByName("LABEL").SetAsString("#" + ds.FieldByName("NAME").AsString());
  };
  table.Open();
  // A calculated field has no column, so its FieldNo is -1; in the calc area DOUBLED takes 4 bytes
  // at offset 0 and LABEL, of size 6, takes 7 bytes at offset 4, giving 11 in all.
  EXPECT_EQ(doubled.FieldNo(), -1);
  EXPECT_EQ(doubled.Offset(), 0);
  EXPECT_EQ(label.Offset(), 4);
  EXPECT_EQ(table.CalcFieldsSize(), 4 + 7);
  ASSERT_FALSE(states.empty());
  // OnCalcFields runs in dsCalcFields; for R1, COUNT 10 gives 20.
  EXPECT_EQ(states[0], dsCalcFields);
  EXPECT_EQ(doubled.AsInteger(), 20);
  EXPECT_EQ(label.AsString(), "#R1");
  table.Last();
  EXPECT_EQ(doubled.AsInteger(), 60);

  table.Edit();
  // Outside OnCalcFields a calculated field cannot be written.
  EXPECT_THAT([&] { doubled.SetAsInteger(1); },
              Raises<EDatabaseError>("Field 'DOUBLED' cannot be modified"));
  table.FieldByName("COUNT").SetAsInteger(7);
  // Changing COUNT reruns OnCalcFields: 7 times 2 is 14.
  EXPECT_EQ(doubled.AsInteger(), 14);  // recomputed as the value changed
  table.Cancel();
  // Cancel rereads R3's COUNT of 30, which gives 60 again.
  EXPECT_EQ(doubled.AsInteger(), 60);
}

TEST_F(FieldsTest, DateTimeArithmetic) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1899-12-30 00:00:00", 0.0},     {"1900-01-01 00:00:00", 2.0},
      {"1899-12-29 06:00:00", -1.25},   {"2024-02-29 12:00:00", 45351.5},
      {"0001-01-01 00:00:00", -693593}, {"9999-12-31 00:00:00", 2958465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value;
    ASSERT_TRUE(recordset::TryParseDateTime(c.text, &value));
    EXPECT_DOUBLE_EQ(value, c.value);
    EXPECT_EQ(recordset::FormatDateTime(c.value), c.text);
  }
  double value;
  // These texts are refused: month 13, a one-digit month, hour 24, a 'T' separator, year 0 and
  // one-digit seconds.
  for (const char* bad : {"2024-13-01", "2024-1-01", "2024-01-01 24:00", "2024-01-01T10:00",
                          "0000-01-01", "2024-01-01 10:00:5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(recordset::TryParseDateTime(bad, &value));
  }
  // NaN formats as empty text.
  EXPECT_EQ(recordset::FormatDate(NAN), "");
  EXPECT_EQ(recordset::FormatDateTime(0.9999999999),
            "1899-12-31 00:00:00");  // rounds to the next day
}

TEST(FieldTypeTest, NamesAndClasses) {
  struct Case {
    TFieldType type;
    const char* name;
  } cases[] = {
      {ftString, "String"},     {ftSmallint, "Smallint"}, {ftInteger, "Integer"},
      {ftBoolean, "Boolean"},   {ftFloat, "Float"},       {ftBCD, "BCD"},
      {ftDate, "Date"},         {ftDateTime, "DateTime"}, {ftBytes, "Bytes"},
      {ftAutoInc, "AutoInc"},   {ftBlob, "Blob"},         {ftMemo, "Memo"},
      {ftLargeint, "Largeint"}, {ftCurrency, "Currency"}, {ftDBaseOle, "DBaseOle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FieldTypeName(c.type), c.name);
    // Builds a field of the given type with size 12 and name F; the data type and name must come
    // back as given.
    auto field = CreateFieldForType(c.type, 12, "F");
    EXPECT_EQ(field->DataType(), c.type);
    EXPECT_EQ(field->FieldName(), "F");
    // Among these types only Blob, Memo and DBaseOle are blobs.
    EXPECT_EQ(field->IsBlob(), c.type == ftBlob || c.type == ftMemo || c.type == ftDBaseOle);
  }
  // ftCursor has no field class, so creating one raises.
  EXPECT_THAT([&] { CreateFieldForType(ftCursor, 0, "C"); },
              Raises<EDatabaseError>("Field 'C' is of an unknown type"));
}

}  // namespace
