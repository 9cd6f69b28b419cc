// Field definitions of a table: one TDbfFieldDef per field, held in a
// TDbfFieldDefs collection.
//
// Every definition carries two views of its type: the one-letter dBase type
// stored in the file (NativeFieldType) and the record-set type (FieldType).
// Setting either derives the other and corrects Size and Precision to what
// the letter allows:
//
//   def->SetNativeFieldType('N');    // from a descriptor: letter -> type
//   def->SetFieldType(ftInteger);    // for a new table: type -> letter, size
//
// Deriving needs the table format and the UseFloatFields flag of the owning
// collection; a free-standing definition (made without a collection) behaves
// as one of a dBase IV table without UseFloatFields.
#ifndef DBF_FIELD_DEF_H_
#define DBF_FIELD_DEF_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/table_format.h"
#include "vocabulary/field_type.h"

class TDbfFieldDefs;

class TDbfFieldDef {
 public:
  // A free-standing definition, in no collection (Index() is -1). Members of
  // a collection are made by TDbfFieldDefs::Add.
  TDbfFieldDef();
  ~TDbfFieldDef();
  TDbfFieldDef(const TDbfFieldDef&) = delete;
  TDbfFieldDef& operator=(const TDbfFieldDef&) = delete;

  // Upper-case name as in the file; stored as given.
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name) { field_name_ = name; }
  const std::string& DisplayName() const { return field_name_; }

  TFieldType FieldType() const { return field_type_; }
  // Stores `type`, derives the letter for the collection's table format and
  // applies the type's default size (ApplyDefaultSize). Throws EDbfError
  // (MsgCannotCreateField with the name and the type's ordinal) when the
  // format has no letter for `type`; the type stays stored, the letter is 0
  // and size and precision are unchanged.
  void SetFieldType(TFieldType type);

  // The dBase type letter, 0 when none. A byte: 0x91 is a valid letter.
  uint8_t NativeFieldType() const { return native_field_type_; }
  // Stores `letter` (a-z turned into A-Z), derives FieldType from it and the
  // current Size and Precision, then corrects Size and Precision. A letter
  // the engine does not know becomes 0 with FieldType ftUnknown.
  void SetNativeFieldType(uint8_t letter);

  // Bytes in the record image and decimal count; both setters correct the
  // pair to what the letter allows (NormalizeSizePrecision) but do not
  // re-derive FieldType.
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision);

  // Size and precision the record-set type gets by default (string 30,
  // integer 9 or 4 in dBase 7, float 18.9, currency 8.4, ...), then
  // corrected for the letter. Types without a default keep their size.
  void ApplyDefaultSize();

  // True for the block-reference letters 'M', 'B' and 'G', and in FoxPro
  // tables 'P' (picture); a FoxPro 'B' is a double instead (below).
  bool IsBlobType() const;
  // A Visual FoxPro 'B' field: an 8-byte little-endian double. In a FoxPro
  // collection every 'B' is one but those of 4 or 10 bytes, the block
  // references that tables of other writers hold.
  bool IsFoxProDouble() const;

  // Copies name, both types, size, precision, Required, IsSystemField,
  // NullPosition, Offset, AutoIncNext, the three "has" flags and the value
  // buffers as they are (nothing is derived or corrected), and sets CopyFrom
  // to the index of `source` (-1 when it is in no collection). When `source`
  // has no value buffers, this definition's buffers are freed.
  void Assign(const TDbfFieldDef& source);

  // Index of the definition this one was assigned from; -1 when not assigned.
  int32_t CopyFrom() const { return copy_from_; }
  void SetCopyFrom(int32_t index) { copy_from_ = index; }

  // Byte offset in the record image; the status byte is offset 0.
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t offset) { offset_ = offset; }
  // Next value of a dBase 7 autoincrement field.
  int32_t AutoIncNext() const { return auto_inc_next_; }
  void SetAutoIncNext(int32_t next) { auto_inc_next_ = next; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  // Hidden from the record set (the lock and null-flags fields).
  bool IsSystemField() const { return is_system_field_; }
  void SetIsSystemField(bool system) { is_system_field_ = system; }
  // Bit number in the _NULLFLAGS field; -1 when the field cannot be NULL.
  int32_t NullPosition() const { return null_position_; }
  void SetNullPosition(int32_t position) { null_position_ = position; }

  // ---- Default, minimum and maximum values (dBase 7 field properties) ----
  // One block of 3 * BufferSize() bytes. Allocation is zero-filled and
  // happens again only when Size changed since the last one (the old
  // contents are then dropped). Size below 0 counts as 0.
  void AllocBuffers();
  void FreeBuffers();
  // Null until AllocBuffers; each points to BufferSize() bytes.
  uint8_t* DefaultBuffer() { return Part(0); }
  uint8_t* MinimumBuffer() { return Part(1); }
  uint8_t* MaximumBuffer() { return Part(2); }
  const uint8_t* DefaultBuffer() const { return Part(0); }
  const uint8_t* MinimumBuffer() const { return Part(1); }
  const uint8_t* MaximumBuffer() const { return Part(2); }
  // The Size the buffers were allocated with; 0 without buffers.
  int32_t BufferSize() const { return block_ ? buffer_size_ : 0; }
  bool HasDefault() const { return has_default_; }
  void SetHasDefault(bool has) { has_default_ = has; }
  bool HasMinimum() const { return has_minimum_; }
  void SetHasMinimum(bool has) { has_minimum_ = has; }
  bool HasMaximum() const { return has_maximum_; }
  void SetHasMaximum(bool has) { has_maximum_ = has; }

  // Position in the owning collection; -1 for a free-standing definition.
  int Index() const { return index_; }
  // The owning collection, or null.
  TDbfFieldDefs* Collection() const { return collection_; }

 private:
  friend class TDbfFieldDefs;
  TDbfFieldDef(TDbfFieldDefs* collection, int index);

  uint8_t* Part(int i) const {
    return block_ ? block_.get() + static_cast<size_t>(i) * static_cast<size_t>(buffer_size_)
                  : nullptr;
  }
  TTableFormat OwnerTableFormat() const;
  bool OwnerUseFloatFields() const;
  void DeriveFieldType();
  void DeriveNativeType();
  void NormalizeSizePrecision();

  TDbfFieldDefs* const collection_;  // null when free-standing
  const int index_;                  // position in collection_, or -1

  std::string field_name_;
  TFieldType field_type_ = ftUnknown;
  uint8_t native_field_type_ = 0;
  std::unique_ptr<uint8_t[]> block_;  // default, minimum, maximum values
  int32_t size_ = 0;
  int32_t precision_ = 0;
  bool has_default_ = false;
  bool has_minimum_ = false;
  bool has_maximum_ = false;
  int32_t buffer_size_ = 0;  // Size when block_ was allocated
  int32_t copy_from_ = -1;
  int32_t offset_ = 0;
  int32_t auto_inc_next_ = 0;
  bool required_ = false;
  bool is_system_field_ = false;
  int32_t null_position_ = -1;
};

// The field definitions of one table, in field order. Owns its items;
// pointers to them stay valid until Clear or destruction.
class TDbfFieldDefs {
 public:
  // A new collection is of format tfDBase4 without UseFloatFields.
  TDbfFieldDefs();
  ~TDbfFieldDefs();
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  // Read by the items when they derive types and sizes; changing them does
  // not revise items already set up.
  TTableFormat TableFormat() const { return table_format_; }
  void SetTableFormat(TTableFormat format) { table_format_ = format; }
  bool UseFloatFields() const { return use_float_fields_; }
  void SetUseFloatFields(bool use) { use_float_fields_ = use; }

  // A new, blank definition appended at the end.
  TDbfFieldDef* Add();
  // Raises platform::InternalError unless 0 <= index < Count().
  TDbfFieldDef* Items(int index) const;
  TDbfFieldDef& operator[](int index) const { return *Items(index); }
  int Count() const { return static_cast<int>(items_.size()); }
  // Destroys every definition.
  void Clear();

 private:
  TTableFormat table_format_ = tfDBase4;
  bool use_float_fields_ = false;
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

#endif  // DBF_FIELD_DEF_H_
