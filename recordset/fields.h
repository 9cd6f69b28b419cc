// Field objects: the typed view of one column of a data set's current
// record. A field reads and writes its value through its data set
// (TDataSet::GetFieldData / SetFieldData, which call the data set's
// ReadFieldValue / WriteFieldValue hooks) in the native form of its type:
//
//   field type                       | native form
//   ---------------------------------+---------------------------------------
//   TStringField                     | zero-terminated 8-bit text, Size()+1 bytes
//   TSmallintField                   | int16_t
//   TIntegerField, TAutoIncField     | int32_t
//   TLargeintField                   | int64_t
//   TBooleanField                    | int16_t, 0 = false
//   TFloatField                      | double
//   TBCDField                        | int64_t, the amount * 10,000
//   TDateField, TDateTimeField       | TDateTime (double)
//   TBytesField                      | Size() raw bytes
//   TBlobField, TMemoField           | none: through CreateBlobStream
//
// Text crosses the field's typed interface (AsString) in the system's ANSI
// code page; a string or memo field with Transliterate set converts between
// that and the table's code page through the data set's ConvertText.
//
// Persistent fields are made by the program before the data set opens, in
// the order they should show, and handed to the data set, which owns them
// (TDataSet::AddField). Default fields are made by the data set at open from
// its field definitions when it has no persistent fields, and destroyed at
// close.
#ifndef RECORDSET_FIELDS_H_
#define RECORDSET_FIELDS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vocabulary/field_type.h"

class TDataSet;
class TFieldDef;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

// The framework's name of a field type in messages ("String", "Integer",
// "Memo", ...).
std::string FieldTypeName(TFieldType type);

class TField {
 public:
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField();

  TDataSet* DataSet() const { return data_set_; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  // The column of the data set this field reads: the FieldNo of its bound
  // definition (1-based); -1 for calculated and lookup fields; 0 while
  // unbound.
  int32_t FieldNo() const { return field_no_; }
  TFieldType DataType() const { return data_type_; }
  // Characters of a string field, bytes of a bytes field, digits of a BCD
  // field, 0 otherwise.
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);  // REQUIRES: the data set is closed
  // Bytes of the native form (string: Size() + 1).
  virtual int32_t DataSize() const = 0;
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind kind);  // REQUIRES: the data set is closed
  bool Calculated() const { return field_kind_ == fkCalculated || field_kind_ == fkInternalCalc; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  // Byte offset of a calculated field's value in the calculated-fields area
  // of a record buffer.
  int32_t Offset() const { return offset_; }
  int Index() const;  // position in the data set's Fields()

  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool transliterate) { transliterate_ = transliterate; }
  const std::string& DisplayLabel() const;  // FieldName() unless set
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  int DisplayWidth() const;  // characters a grid column shows; Size() for strings
  void SetDisplayWidth(int width) { display_width_ = width; }
  bool IsBlob() const { return is_blob_; }
  // Whether a value may be written now: not read-only, the data set can be
  // modified, and a data field is bound.
  bool CanModify() const;

  // The value of the current record (none when the data set holds no
  // record: IsNull is true and the As readers give empty or 0).
  bool IsNull() const;
  void Clear();  // writes NULL
  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsDateTime() const;  // TDateTime
  virtual void SetAsDateTime(double value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  // What a grid shows (AsString unless a subclass formats) and what typing
  // into it sets.
  virtual std::string DisplayText() const { return AsString(); }
  virtual std::string Text() const { return AsString(); }
  virtual void SetText(const std::string& value) { SetAsString(value); }

  // The native form (see the table above). GetData gives false for NULL;
  // `buffer` may be null to ask only whether there is a value.
  bool GetData(void* buffer) const;
  // REQUIRES: the data set is in edit or insert state (or computing
  // calculated fields / supplying a new value).
  void SetData(const void* buffer);

  // Raised after the field's value changed through the data set.
  std::function<void(TField&)> OnChange;
  // Raised before a value is written; may throw to refuse it.
  std::function<void(TField&)> OnValidate;

  // Called by the data set.
  void Bind(TDataSet* data_set, const TFieldDef* def);  // def null: unbind
  void SetDataSetInternal(TDataSet* data_set) { data_set_ = data_set; }
  void SetOffset(int32_t offset) { offset_ = offset; }
  void SetFieldNoInternal(int32_t field_no) { field_no_ = field_no; }
  void Change();  // runs OnChange

 protected:
  TField(TFieldType data_type, int32_t size, bool is_blob);
  // The type error of an As accessor the field kind does not support:
  // "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* type_name) const;
  // Runs OnValidate, then writes the native form.
  void WriteNative(const void* buffer);

 private:
  TDataSet* data_set_ = nullptr;  // not owned
  std::string field_name_;
  int32_t field_no_ = 0;
  TFieldType data_type_;
  int32_t size_;
  TFieldKind field_kind_ = fkData;
  int32_t offset_ = 0;
  bool visible_ = true;
  bool read_only_ = false;
  bool required_ = false;
  bool transliterate_ = false;
  bool is_blob_;
  std::string display_label_;
  int display_width_ = 0;  // 0: the default
};

class TStringField : public TField {
 public:
  explicit TStringField(int32_t size = 20);  // Transliterate on
  int32_t DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  // A text longer than Size() characters is cut to Size().
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
};

class TNumericField : public TField {
 protected:
  using TField::TField;
};

class TSmallintField : public TNumericField {
 public:
  TSmallintField();
  int32_t DataSize() const override { return 2; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;
};

class TIntegerField : public TNumericField {
 public:
  TIntegerField();
  int32_t DataSize() const override { return 4; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;

 protected:
  explicit TIntegerField(TFieldType type);
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField();  // read-only
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField();
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
};

class TFloatField : public TNumericField {
 public:
  TFloatField();
  int32_t DataSize() const override { return 8; }
  // The shortest text that reads back as the same double (at most 15
  // significant digits), with the user's decimal separator.
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision) { precision_ = precision; }

 protected:
  explicit TFloatField(TFieldType type);

 private:
  int32_t precision_ = 15;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField();
};

// Fixed-point amounts with four decimals, held as int64_t * 10,000.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(int32_t size = 4);
  int32_t DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  int32_t DataSize() const override { return 2; }
  std::string AsString() const override;  // "True" / "False" / ""
  void SetAsString(const std::string& value) override;  // true/false/t/f/yes/no/y/n, any case
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
};

class TDateTimeField : public TField {
 public:
  TDateTimeField();
  int32_t DataSize() const override { return 8; }
  // "YYYY-MM-DD HH:MM:SS" ("YYYY-MM-DD" for TDateField).
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  double AsDateTime() const override;
  void SetAsDateTime(double value) override;

 protected:
  explicit TDateTimeField(TFieldType type);
};

class TDateField : public TDateTimeField {
 public:
  TDateField();
  std::string AsString() const override;
  void SetAsDateTime(double value) override;  // drops the time of day
};

class TBytesField : public TField {
 public:
  explicit TBytesField(int32_t size = 16);
  int32_t DataSize() const override { return Size(); }
  std::string AsString() const override;  // the raw bytes
  void SetAsString(const std::string& value) override;
};

// Binary large objects and memos: the value lives behind the record (in a
// memo file) and is read and written as a whole through the data set's
// blob stream.
class TBlobField : public TField {
 public:
  TBlobField();
  int32_t DataSize() const override { return 0; }
  // The whole content. For a memo with Transliterate the stream converts.
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int64_t BlobSize() const;

 protected:
  explicit TBlobField(TFieldType type);
};

class TMemoField : public TBlobField {
 public:
  TMemoField();  // Transliterate on
};

// Makes the field object for a definition's type. A type without a field
// class raises EDatabaseError "Field '%s' is of an unknown type" with
// `name`.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int32_t size,
                                           const std::string& name);

// The ordered fields of one data set (owned by it).
class TFields {
 public:
  TFields() = default;
  TFields(const TFields&) = delete;
  TFields& operator=(const TFields&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises platform::InternalError unless 0 <= index < Count().
  TField& operator[](int index) const;
  TField* FindField(const std::string& name) const;  // ASCII case ignored
  int IndexOf(const TField* field) const;

  void Add(std::unique_ptr<TField> field);
  std::unique_ptr<TField> Remove(TField* field);
  void Clear();

 private:
  std::vector<std::unique_ptr<TField>> items_;
};

#endif  // RECORDSET_FIELDS_H_
