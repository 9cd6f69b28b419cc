/*
 * Tests for the field definitions of a DBF table and the collection that holds them. They check
 * two paths: a letter read from a file sets the type and corrects size and precision, and a
 * record-set type picks a letter and a default size for the table's format. They also cover the
 * value buffers, Assign, and indexing into the collection. A definition reads the table format and
 * the float-field setting from its collection, so each case sets those on the collection before it
 * gives the definition its letter or type. Without a collection, a definition behaves as dBase IV.
 */
#include "dbf/field_def.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbf/errors.h"
#include "platform/exception.h"
#include "tests/support/raises.h"

namespace {

// Readable labels for the scoped traces; any value outside the four formats falls to "unknown".
const char* FormatName(TTableFormat format) {
  switch (format) {
    case tfDBase3: return "dBase III";
    case tfDBase4: return "dBase IV";
    case tfFoxPro: return "FoxPro";
    case tfDBase7: return "dBase 7";
    default: return "unknown";
  }
}

// A definition fresh from Add has no letter, no type and no buffers; -1 in CopyFrom and
// NullPosition means "none".
TEST(TDbfFieldDefTest, NewDefinitionIsBlank) {
  TDbfFieldDefs defs;
  const TDbfFieldDef& def = *defs.Add();
  EXPECT_EQ(def.FieldName(), "");
  EXPECT_EQ(def.FieldType(), ftUnknown);
  EXPECT_EQ(def.NativeFieldType(), 0);
  EXPECT_EQ(def.Size(), 0);
  EXPECT_EQ(def.Precision(), 0);
  EXPECT_EQ(def.DefaultBuffer(), nullptr);
  EXPECT_EQ(def.BufferSize(), 0);
  EXPECT_EQ(def.CopyFrom(), -1);
  EXPECT_EQ(def.NullPosition(), -1);
  EXPECT_FALSE(def.HasDefault() || def.HasMinimum() || def.HasMaximum());
}

// A descriptor read from a file: name, size and precision first, then the
// letter, which derives the type and corrects size and precision.
TEST(TDbfFieldDefTest, LetterDerivesTypeAndCorrectsSize) {
  // Inputs come first, then the expected state after the letter is applied; a stored_letter of 0
  // means the letter was not accepted and the type stays ftUnknown.
  struct Case {
    const char* name;
    TTableFormat format;
    bool use_float_fields;
    uint8_t letter;
    int32_t size, precision;
    // Expected:
    uint8_t stored_letter;
    TFieldType type;
    int32_t out_size, out_precision;
    bool blob;
  };
  // The rows show the rules. With precision 0, 'N' is ftSmallint up to size 4, ftInteger for 5 to
  // 9, and ftLargeint from 10, or ftFloat from 10 when float fields are on. Any nonzero precision
  // gives ftFloat. Size is then capped at 20 and precision at size minus 2, never below 0. For
  // example, 25.30 becomes ftFloat 20.18, and 1.1 becomes ftFloat 1.0.
  const Case cases[] = {
      {"lower case", tfDBase4, false, 'n', 3, 0, 'N', ftSmallint, 3, 0, false},
      {"N small", tfDBase4, false, 'N', 4, 0, 'N', ftSmallint, 4, 0, false},
      {"N 5", tfDBase4, false, 'N', 5, 0, 'N', ftInteger, 5, 0, false},
      {"N 9", tfDBase4, false, 'N', 9, 0, 'N', ftInteger, 9, 0, false},
      {"N 10", tfDBase4, false, 'N', 10, 0, 'N', ftLargeint, 10, 0, false},
      {"N 12", tfDBase4, false, 'N', 12, 0, 'N', ftLargeint, 12, 0, false},
      {"N 12 float fields", tfDBase4, true, 'N', 12, 0, 'N', ftFloat, 12, 0, false},
      {"N 4 float fields", tfDBase4, true, 'N', 4, 0, 'N', ftSmallint, 4, 0, false},
      {"N 12.2", tfDBase4, false, 'N', 12, 2, 'N', ftFloat, 12, 2, false},
      {"F 8", tfDBase4, false, 'F', 8, 0, 'F', ftInteger, 8, 0, false},
      {"f 20.18", tfDBase4, false, 'f', 20, 18, 'F', ftFloat, 20, 18, false},
      {"N too wide", tfDBase4, false, 'N', 25, 30, 'N', ftFloat, 20, 18, false},
      // The type follows the precision as given; the correction comes after.
      {"N 1.1", tfDBase4, false, 'N', 1, 1, 'N', ftFloat, 1, 0, false},
      {"N 0", tfDBase4, false, 'N', 0, 0, 'N', ftSmallint, 1, 0, false},
      {"N negative precision", tfDBase4, false, 'N', 6, -3, 'N', ftFloat, 6, 0, false},
      {"C", tfDBase4, false, 'C', 10, 3, 'C', ftString, 10, 0, false},
      {"c", tfFoxPro, false, 'c', 254, 0, 'C', ftString, 254, 0, false},
      {"C too long", tfFoxPro, false, 'C', 70000, 0, 'C', ftString, 65534, 0, false},
      {"C negative", tfDBase4, false, 'C', -5, 0, 'C', ftString, 0, 0, false},
      {"0x91 kept", tfDBase4, false, 0x91, 300, 3, 0x91, ftString, 300, 3, false},
      {"D", tfDBase4, false, 'D', 0, 2, 'D', ftDate, 8, 0, false},
      {"L", tfDBase4, false, 'L', 5, 0, 'L', ftBoolean, 1, 0, false},
      {"M", tfDBase4, false, 'M', 4, 0, 'M', ftMemo, 10, 0, true},
      {"B", tfDBase7, false, 'B', 4, 0, 'B', ftBlob, 10, 0, true},
      // FoxPro's 'B' is Visual FoxPro's double, but where a file holds a
      // block reference of 4 or 10 bytes.
      {"B FoxPro", tfFoxPro, false, 'B', 0, 2, 'B', ftFloat, 8, 2, false},
      {"B FoxPro 8", tfFoxPro, false, 'B', 8, 0, 'B', ftFloat, 8, 0, false},
      {"B FoxPro block of 10", tfFoxPro, false, 'B', 10, 0, 'B', ftBlob, 10, 0, true},
      {"B FoxPro block of 4", tfFoxPro, false, 'B', 4, 0, 'B', ftBlob, 4, 0, true},
      {"M FoxPro block of 4", tfFoxPro, false, 'M', 4, 0, 'M', ftMemo, 4, 0, true},
      {"G", tfDBase4, false, 'g', 4, 0, 'G', ftDBaseOle, 10, 0, true},
      {"I", tfDBase7, false, 'I', 9, 2, 'I', ftInteger, 4, 0, false},
      {"+", tfDBase7, false, '+', 9, 0, '+', ftAutoInc, 4, 0, false},
      {"O", tfDBase7, false, 'O', 0, 3, 'O', ftFloat, 8, 0, false},
      {"@", tfDBase7, false, '@', 0, 0, '@', ftDateTime, 8, 0, false},
      {"T FoxPro", tfFoxPro, false, 'T', 0, 0, 'T', ftDateTime, 8, 0, false},
      {"T dBase IV", tfDBase4, false, 'T', 0, 0, 'T', ftDateTime, 14, 0, false},
      {"t dBase 7", tfDBase7, false, 't', 8, 0, 'T', ftDateTime, 14, 0, false},
      {"Y FoxPro", tfFoxPro, false, 'Y', 10, 0, 'Y', ftBCD, 8, 4, false},
      {"Y dBase IV", tfDBase4, false, 'y', 10, 0, 'Y', ftBCD, 8, 4, false},
      {"0 null flags", tfFoxPro, false, '0', 3, 0, '0', ftBytes, 3, 0, false},
      {"unknown X", tfDBase4, false, 'X', 7, 1, 0, ftUnknown, 7, 1, false},
      {"unknown z", tfDBase4, false, 'z', 7, 0, 0, ftUnknown, 7, 0, false},
      {"just after z", tfDBase4, false, '{', 7, 0, 0, ftUnknown, 7, 0, false},
      {"just before a", tfDBase4, false, '`', 7, 0, 0, ftUnknown, 7, 0, false},
      {"high byte", tfDBase4, false, 0xE3, 7, 0, 0, ftUnknown, 7, 0, false},
  };
  // Each case gets its own collection, so format and float setting never leak between rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfFieldDefs defs;
    defs.SetTableFormat(c.format);
    defs.SetUseFloatFields(c.use_float_fields);
    TDbfFieldDef* def = defs.Add();
    def->SetFieldName("F");
    // Size and precision go in before the letter, as when a descriptor is read, so the letter's
    // correction applies to them.
    def->SetSize(c.size);
    def->SetPrecision(c.precision);
    def->SetNativeFieldType(c.letter);
    EXPECT_EQ(def->NativeFieldType(), c.stored_letter);
    EXPECT_EQ(def->FieldType(), c.type);
    EXPECT_EQ(def->Size(), c.out_size);
    EXPECT_EQ(def->Precision(), c.out_precision);
    EXPECT_EQ(def->IsBlobType(), c.blob);
  }
}

// A definition with no collection has Index -1 and takes dBase IV rules: 'T' is 14 bytes, and
// float fields are off, so 'N' 12 gives ftLargeint.
TEST(TDbfFieldDefTest, FreeStandingDefinitionActsAsDBase4) {
  TDbfFieldDef def;
  EXPECT_EQ(def.Index(), -1);
  def.SetNativeFieldType('T');
  EXPECT_EQ(def.Size(), 14);
  def.SetSize(12);
  def.SetNativeFieldType('N');
  EXPECT_EQ(def.FieldType(), ftLargeint);  // no UseFloatFields
  // Changing the type keeps the existing 'N' letter but resets the size to that type's default of
  // 9.
  def.SetFieldType(ftInteger);
  EXPECT_EQ(def.NativeFieldType(), 'N');
  EXPECT_EQ(def.Size(), 9);
  // dBase IV has no letter for ftDateTime, matching the failure rows of the next test.
  EXPECT_THROW(def.SetFieldType(ftDateTime), EDbfError);
}

// A field of a new table: the record-set type picks the letter for the
// table's format and a default size.
TEST(TDbfFieldDefTest, TypeDerivesLetterAndDefaultSize) {
  // On failure the message gives the type's ordinal in hex, while the trace below prints it in
  // decimal.
  struct Case {
    TTableFormat format;
    TFieldType type;
    uint8_t letter;  // 0: the format has none, EDbfError expected
    int32_t size, precision;
    const char* hex;  // the type's ordinal in the message
  };
  // Support depends on the format. For example, ftCurrency maps to 'Y' 8.4 in FoxPro but fails in
  // dBase IV, and ftDateTime is '@' in dBase 7, 'T' in FoxPro, and absent from dBase III and IV.
  const Case cases[] = {
      {tfDBase4, ftString, 'C', 30, 0, ""},
      {tfDBase3, ftFixedChar, 'C', 30, 0, ""},
      {tfFoxPro, ftWideString, 'C', 30, 0, ""},
      {tfDBase3, ftInteger, 'N', 9, 0, ""},
      {tfDBase4, ftInteger, 'N', 9, 0, ""},
      {tfFoxPro, ftInteger, 'N', 9, 0, ""},
      {tfDBase7, ftInteger, 'I', 4, 0, ""},
      {tfDBase4, ftSmallint, 'N', 4, 0, ""},
      {tfDBase7, ftWord, 'N', 4, 0, ""},
      {tfDBase4, ftFloat, 'N', 18, 9, ""},
      {tfDBase7, ftFloat, 'N', 18, 9, ""},
      {tfDBase4, ftLargeint, 'N', 18, 0, ""},
      {tfDBase4, ftBoolean, 'L', 1, 0, ""},
      {tfFoxPro, ftCurrency, 'Y', 8, 4, ""},
      {tfFoxPro, ftBCD, 'Y', 8, 4, ""},
      {tfDBase4, ftCurrency, 0, 0, 0, "7"},
      {tfDBase7, ftBCD, 0, 0, 0, "8"},
      {tfDBase4, ftDate, 'D', 8, 0, ""},
      {tfDBase7, ftDateTime, '@', 8, 0, ""},
      {tfFoxPro, ftDateTime, 'T', 8, 0, ""},
      {tfDBase4, ftDateTime, 0, 0, 0, "b"},
      {tfDBase3, ftDateTime, 0, 0, 0, "b"},
      {tfDBase4, ftAutoInc, '+', 4, 0, ""},
      {tfDBase7, ftAutoInc, '+', 4, 0, ""},
      {tfDBase4, ftBlob, 'B', 10, 0, ""},
      {tfFoxPro, ftBlob, 0, 0, 0, "f"},  // FoxPro's 'B' is a double
      {tfDBase4, ftMemo, 'M', 10, 0, ""},
      {tfFoxPro, ftDBaseOle, 'G', 10, 0, ""},
      {tfDBase4, ftTime, 0, 0, 0, "a"},
      {tfDBase4, ftBytes, 0, 0, 0, "c"},
      {tfDBase4, ftVarBytes, 0, 0, 0, "d"},
      {tfDBase7, ftGraphic, 0, 0, 0, "11"},
      {tfDBase4, ftUnknown, 0, 0, 0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << FormatName(c.format) << ", type " << static_cast<int>(c.type));
    TDbfFieldDefs defs;
    defs.SetTableFormat(c.format);
    TDbfFieldDef* def = defs.Add();
    def->SetFieldName("STAMP");
    // Supported type: check the letter, size and precision it chose, and skip the failure checks.
    if (c.letter != 0) {
      def->SetFieldType(c.type);
      EXPECT_EQ(def->NativeFieldType(), c.letter);
      EXPECT_EQ(def->Size(), c.size);
      EXPECT_EQ(def->Precision(), c.precision);
      continue;
    }
    // A definition that had a letter loses it; size and precision stay.
    def->SetSize(10);
    def->SetNativeFieldType('C');
    // Raises checks both the exception type and its exact text, including the quoted field name.
    EXPECT_THAT([&] { def->SetFieldType(c.type); },
                Raises<EDbfError>(std::string("Cannot create field \"STAMP\", VCL field type ") +
                                  c.hex + " not supported by DBF."));
    // The requested type is still recorded even though it has no letter.
    EXPECT_EQ(def->NativeFieldType(), 0);
    EXPECT_EQ(def->FieldType(), c.type);
    EXPECT_EQ(def->Size(), 10);
  }
}

// The size and precision setters correct the value against the current letter at the time of the
// call.
TEST(TDbfFieldDefTest, SizeAndPrecisionSettersCorrectForTheLetter) {
  TDbfFieldDefs defs;
  TDbfFieldDef* num = defs.Add();
  // ftFloat gives 'N' with the default 18.9.
  num->SetFieldType(ftFloat);  // 'N' 18.9
  // 'N' caps size at 20.
  num->SetSize(30);
  EXPECT_EQ(num->Size(), 20);
  num->SetPrecision(25);
  EXPECT_EQ(num->Precision(), 18);
  // Shrinking the size re-caps the precision already held: 18 becomes 5 minus 2 = 3.
  num->SetSize(5);
  EXPECT_EQ(num->Precision(), 3);  // precision follows the smaller size
  // Setting precision 0 here only corrects the precision; the type is derived only when a letter
  // is set.
  num->SetPrecision(0);
  EXPECT_EQ(num->FieldType(), ftFloat);  // the type is not derived again

  // 'C' caps the size at 65534 and always forces precision to 0.
  TDbfFieldDef* text = defs.Add();
  text->SetFieldType(ftString);
  text->SetSize(70000);
  EXPECT_EQ(text->Size(), 65534);
  text->SetPrecision(2);
  EXPECT_EQ(text->Precision(), 0);

  // A letter outside the known set (kept as 0x91 in the earlier table) gets no correction, so any
  // size and precision pass through.
  TDbfFieldDef* raw = defs.Add();
  raw->SetNativeFieldType(0x91);
  raw->SetSize(70000);
  raw->SetPrecision(5);
  EXPECT_EQ(raw->Size(), 70000);
  EXPECT_EQ(raw->Precision(), 5);

  // 'D' always forces the size to 8.
  TDbfFieldDef* date = defs.Add();
  date->SetNativeFieldType('D');
  date->SetSize(3);
  EXPECT_EQ(date->Size(), 8);
}

// AllocBuffers makes one zeroed block of three times Size: the default value at offset 0, the
// minimum at Size, and the maximum at twice Size. With size 5 that is 15 bytes and offsets 0, 5
// and 10.
TEST(TDbfFieldDefTest, ValueBuffersShareOneBlock) {
  TDbfFieldDef def;
  def.SetNativeFieldType('C');
  def.SetSize(5);
  def.AllocBuffers();
  ASSERT_NE(def.DefaultBuffer(), nullptr);
  EXPECT_EQ(def.BufferSize(), 5);
  EXPECT_EQ(def.MinimumBuffer(), def.DefaultBuffer() + 5);
  EXPECT_EQ(def.MaximumBuffer(), def.DefaultBuffer() + 10);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(def.DefaultBuffer()[i], 0) << i;

  // Same size: kept as it is.
  std::memcpy(def.DefaultBuffer(), "ABCDEFGHIJKLMNO", 15);
  // Allocating again at the same size keeps the block and its contents.
  const uint8_t* block = def.DefaultBuffer();
  def.AllocBuffers();
  EXPECT_EQ(def.DefaultBuffer(), block);
  EXPECT_EQ(std::memcmp(def.MaximumBuffer(), "KLMNO", 5), 0);

  // New size: a new block split at the new size.
  def.SetSize(7);
  // BufferSize records the size at the last allocation, not the current Size.
  EXPECT_EQ(def.BufferSize(), 5);  // not until allocated again
  // Size 7 gives a fresh 21-byte block with the maximum at offset 14.
  def.AllocBuffers();
  EXPECT_EQ(def.BufferSize(), 7);
  EXPECT_EQ(def.MaximumBuffer(), def.DefaultBuffer() + 14);

  // FreeBuffers releases the block, and all three pointers and BufferSize return to their empty
  // state.
  def.FreeBuffers();
  EXPECT_EQ(def.DefaultBuffer(), nullptr);
  EXPECT_EQ(def.MinimumBuffer(), nullptr);
  EXPECT_EQ(def.BufferSize(), 0);
}

// The source is the third item in its collection, so its Index, and the target's CopyFrom, is 2.
// The target's collection is FoxPro, where a 'T' would otherwise be corrected to 8 bytes.
class AssignTest : public testing::Test {
 protected:
  // Source: the third field of a dBase IV table, with every property set.
  void SetUp() override {
    source_defs_.Add();
    source_defs_.Add();
    source_ = source_defs_.Add();
    source_->SetFieldName("STAMP");
    source_->SetNativeFieldType('T');  // 14 bytes outside FoxPro
    source_->SetRequired(true);
    source_->SetIsSystemField(true);
    source_->SetNullPosition(3);
    source_->SetOffset(41);
    source_->SetAutoIncNext(77);
    source_->SetHasDefault(true);
    source_->SetHasMaximum(true);
    // 42 bytes (3 × 14) filled with 1 to 42, so a copy that misses or swaps a part shows up.
    source_->AllocBuffers();
    for (int i = 0; i < 3 * 14; ++i) source_->DefaultBuffer()[i] = static_cast<uint8_t>(i + 1);
    target_defs_.SetTableFormat(tfFoxPro);
  }

  TDbfFieldDefs source_defs_;
  TDbfFieldDefs target_defs_;
  TDbfFieldDef* source_ = nullptr;
};

// Assign copies each property verbatim with no correction for the target's format. CopyFrom takes
// the source's Index, while the target keeps its own place in its own collection.
TEST_F(AssignTest, CopiesEverythingAsItIs) {
  TDbfFieldDef* target = target_defs_.Add();
  target->Assign(*source_);
  EXPECT_EQ(target->FieldName(), "STAMP");
  EXPECT_EQ(target->FieldType(), ftDateTime);
  EXPECT_EQ(target->NativeFieldType(), 'T');
  EXPECT_EQ(target->Size(), 14);  // a FoxPro 'T' would be 8: nothing corrected
  EXPECT_EQ(target->Precision(), 0);
  EXPECT_TRUE(target->Required());
  EXPECT_TRUE(target->IsSystemField());
  EXPECT_EQ(target->NullPosition(), 3);
  EXPECT_EQ(target->Offset(), 41);
  EXPECT_EQ(target->AutoIncNext(), 77);
  EXPECT_TRUE(target->HasDefault());
  EXPECT_FALSE(target->HasMinimum());
  EXPECT_TRUE(target->HasMaximum());
  EXPECT_EQ(target->CopyFrom(), 2);
  EXPECT_EQ(target->Index(), 0);

  ASSERT_NE(target->DefaultBuffer(), nullptr);
  // The target gets its own block, not a shared pointer.
  EXPECT_NE(target->DefaultBuffer(), source_->DefaultBuffer());
  EXPECT_EQ(std::memcmp(target->DefaultBuffer(), source_->DefaultBuffer(), 3 * 14), 0);
}

// A source in no collection has Index -1, which turns into CopyFrom -1. Its missing buffers free
// the target's buffers, and the size 30 is ftString's default.
TEST_F(AssignTest, SourceWithoutBuffersClearsTargetBuffers) {
  TDbfFieldDef plain;  // in no collection
  plain.SetFieldType(ftString);
  TDbfFieldDef* target = target_defs_.Add();
  target->Assign(*source_);
  ASSERT_NE(target->DefaultBuffer(), nullptr);
  target->Assign(plain);
  EXPECT_EQ(target->DefaultBuffer(), nullptr);
  EXPECT_EQ(target->CopyFrom(), -1);
  EXPECT_EQ(target->Size(), 30);
}

// The source's buffers stay at the 14 bytes they were made with while Size becomes 20. The target
// is allocated at 20 bytes per part, each part receives the source's 14 bytes, and the rest stays
// zero.
TEST_F(AssignTest, BuffersOlderThanTheSizeCopyWhatTheyHold) {
  // A letter that is never corrected lets Size move away from the size the
  // buffers were made with.
  source_->SetNativeFieldType(0x91);
  source_->SetSize(20);
  TDbfFieldDef* target = target_defs_.Add();
  target->Assign(*source_);
  EXPECT_EQ(target->BufferSize(), 20);
  EXPECT_EQ(std::memcmp(target->DefaultBuffer(), source_->DefaultBuffer(), 14), 0);
  EXPECT_EQ(std::memcmp(target->MinimumBuffer(), source_->MinimumBuffer(), 14), 0);
  EXPECT_EQ(std::memcmp(target->MaximumBuffer(), source_->MaximumBuffer(), 14), 0);
  // The last byte of the maximum part lies past the copied 14 bytes.
  EXPECT_EQ(target->MaximumBuffer()[19], 0);
}

// The default format is dBase IV, and items report their own Index and owning collection. Items
// rejects any index outside 0 to Count minus 1 with an InternalError that names the index and the
// count. After Clear, numbering starts again from 0.
TEST(TDbfFieldDefsTest, ItemsKnowTheirPlace) {
  TDbfFieldDefs defs;
  EXPECT_EQ(defs.TableFormat(), tfDBase4);
  TDbfFieldDef* a = defs.Add();
  TDbfFieldDef* b = defs.Add();
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Items(0), a);
  EXPECT_EQ(&defs[1], b);
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(b->Collection(), &defs);
  EXPECT_THAT([&] { defs.Items(2); },
              Raises<platform::InternalError>(
                  "Internal error: asked for field definition 2 of 2 (counted from 0)."));
  EXPECT_THAT([&] { defs.Items(-1); },
              Raises<platform::InternalError>(
                  "Internal error: asked for field definition -1 of 2 (counted from 0)."));
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_EQ(defs.Add()->Index(), 0);
}

}  // namespace
