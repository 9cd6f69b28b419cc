// The record-set field types, shared by the table engine (a field
// definition's type) and the record-set framework (a field's data type).
// The ordinals are part of the contract: they appear in messages ("VCL
// field type %x") and in stored settings.
#ifndef VOCABULARY_FIELD_TYPE_H_
#define VOCABULARY_FIELD_TYPE_H_

enum TFieldType {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

#endif  // VOCABULARY_FIELD_TYPE_H_
