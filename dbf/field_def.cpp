// Field definitions and the mapping between dBase type letters and
// record-set types.
//
// Letters, their record-set types and what a record image holds for them:
//
//   letter | record-set type          | size in the record image
//   -------+--------------------------+---------------------------------
//   'C'    | ftString                 | 0..65534 (one size byte outside FoxPro)
//   0x91   | ftString                 | as read, never corrected
//   'N','F'| ftSmallint/Integer/      | 1..20, precision <= size - 2
//          | Largeint/Float           |
//   'D'    | ftDate                   | 8 (YYYYMMDD)
//   'L'    | ftBoolean                | 1
//   'M','B','G' | ftMemo/Blob/DBaseOle| 10 (block number as text); in FoxPro
//          |                          | 4 (binary block number) when so read,
//          |                          | and 'B' an 8-byte double (ftFloat)
//          |                          | unless read with 4 or 10 bytes
//   'I','+'| ftInteger/ftAutoInc      | 4
//   'O'    | ftFloat                  | 8
//   '@'    | ftDateTime               | 8
//   'T'    | ftDateTime               | 8 in FoxPro, 14 otherwise
//   'Y'    | ftBCD                    | 8, precision 4
//   '0'    | ftBytes                  | as read (FoxPro _NULLFLAGS)
#include "dbf/field_def.h"

#include <cstring>

#include "dbf/errors.h"
#include "dbf/messages.h"
#include "platform/exception.h"

namespace {

constexpr int32_t kMaxCharSize = 65534;
constexpr int32_t kMaxNumericSize = 20;

}  // namespace

// ---- TDbfFieldDef ----------------------------------------------------------

TDbfFieldDef::TDbfFieldDef() : TDbfFieldDef(nullptr, -1) {}

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection, int index)
    : collection_(collection), index_(index) {}

TDbfFieldDef::~TDbfFieldDef() = default;

TTableFormat TDbfFieldDef::OwnerTableFormat() const {
  return collection_ != nullptr ? collection_->TableFormat() : tfDBase4;
}

bool TDbfFieldDef::OwnerUseFloatFields() const {
  return collection_ != nullptr && collection_->UseFloatFields();
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  field_type_ = type;
  DeriveNativeType();
  ApplyDefaultSize();
}

void TDbfFieldDef::SetNativeFieldType(uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
  native_field_type_ = letter;
  DeriveFieldType();
  NormalizeSizePrecision();
}

void TDbfFieldDef::SetSize(int32_t size) {
  size_ = size;
  NormalizeSizePrecision();
}

void TDbfFieldDef::SetPrecision(int32_t precision) {
  precision_ = precision;
  NormalizeSizePrecision();
}

bool TDbfFieldDef::IsBlobType() const {
  switch (native_field_type_) {
    case 'M':
    case 'G':
      return true;
    case 'B':
      return !IsFoxProDouble();
    case 'P':
      return OwnerTableFormat() == tfFoxPro;
    default:
      return false;
  }
}

bool TDbfFieldDef::IsFoxProDouble() const {
  return native_field_type_ == 'B' && OwnerTableFormat() == tfFoxPro && size_ != 4 && size_ != 10;
}

// Size and precision as they stand decide between the integer and float
// types of 'N' and 'F'; correction comes afterwards.
void TDbfFieldDef::DeriveFieldType() {
  switch (native_field_type_) {
    case '+': field_type_ = ftAutoInc; break;
    case '0': field_type_ = ftBytes; break;
    case '@':
    case 'T': field_type_ = ftDateTime; break;
    case 'B': field_type_ = IsFoxProDouble() ? ftFloat : ftBlob; break;
    case 'P':
      if (OwnerTableFormat() == tfFoxPro) {
        field_type_ = ftBlob;
      } else {
        native_field_type_ = 0;
        field_type_ = ftUnknown;
      }
      break;
    case 'C':
    case 0x91: field_type_ = ftString; break;
    case 'D': field_type_ = ftDate; break;
    case 'F':
    case 'N':
      if (precision_ != 0) {
        field_type_ = ftFloat;
      } else if (size_ <= 4) {
        field_type_ = ftSmallint;
      } else if (OwnerUseFloatFields()) {
        field_type_ = ftFloat;
      } else if (size_ <= 9) {
        field_type_ = ftInteger;
      } else {
        field_type_ = ftLargeint;
      }
      break;
    case 'G': field_type_ = ftDBaseOle; break;
    case 'I': field_type_ = ftInteger; break;
    case 'L': field_type_ = ftBoolean; break;
    case 'M': field_type_ = ftMemo; break;
    case 'O': field_type_ = ftFloat; break;
    case 'Y': field_type_ = ftBCD; break;
    default:
      native_field_type_ = 0;
      field_type_ = ftUnknown;
      break;
  }
}

void TDbfFieldDef::DeriveNativeType() {
  const TTableFormat format = OwnerTableFormat();
  uint8_t letter = 0;
  switch (field_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString: letter = 'C'; break;
    case ftSmallint:
    case ftWord:
    case ftFloat:
    case ftLargeint: letter = 'N'; break;
    case ftInteger: letter = format == tfDBase7 ? 'I' : 'N'; break;
    case ftBoolean: letter = 'L'; break;
    case ftCurrency:
    case ftBCD: letter = format == tfFoxPro ? 'Y' : 0; break;
    case ftDate: letter = 'D'; break;
    case ftDateTime:
      letter = format == tfDBase7 ? '@' : format == tfFoxPro ? 'T' : 0;
      break;
    case ftAutoInc: letter = '+'; break;
    // FoxPro's 'B' is a double: it has no blob letter.
    case ftBlob: letter = format == tfFoxPro ? 0 : 'B'; break;
    case ftMemo: letter = 'M'; break;
    case ftDBaseOle: letter = 'G'; break;
    default: letter = 0; break;
  }
  native_field_type_ = letter;
  if (letter == 0) {
    throw EDbfError(MsgCannotCreateField, field_name_, static_cast<int>(field_type_));
  }
}

void TDbfFieldDef::ApplyDefaultSize() {
  switch (field_type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      size_ = 30;
      precision_ = 0;
      break;
    case ftInteger:
    case ftAutoInc:
      size_ = OwnerTableFormat() == tfDBase7 ? 4 : 9;
      precision_ = 0;
      break;
    case ftSmallint:
    case ftWord:
      size_ = 4;
      precision_ = 0;
      break;
    case ftFloat:
      size_ = 18;
      precision_ = 9;
      break;
    case ftCurrency:
    case ftBCD:
      size_ = 8;
      precision_ = 4;
      break;
    case ftLargeint:
      size_ = 18;
      precision_ = 0;
      break;
    default:
      break;
  }
  NormalizeSizePrecision();
}

void TDbfFieldDef::NormalizeSizePrecision() {
  switch (native_field_type_) {
    case '+':
    case 'I':
      size_ = 4;
      precision_ = 0;
      break;
    case '@':
    case 'D':
    case 'O':
      size_ = 8;
      precision_ = 0;
      break;
    case 'B':
    case 'G':
    case 'M':
    case 'P':
      // Visual FoxPro keeps memo block numbers in 4 binary bytes and 'B'
      // doubles in 8; everything else refers to a memo in 10 digits.
      if (IsFoxProDouble()) {
        size_ = 8;
        if (precision_ < 0) precision_ = 0;
        break;
      }
      if (!(OwnerTableFormat() == tfFoxPro && size_ == 4)) size_ = 10;
      precision_ = 0;
      break;
    case 'C':
      if (size_ < 0) size_ = 0;
      if (size_ > kMaxCharSize) size_ = kMaxCharSize;
      precision_ = 0;
      break;
    case 'F':
    case 'N':
      if (size_ < 1) size_ = 1;
      if (size_ > kMaxNumericSize) size_ = kMaxNumericSize;
      if (precision_ > size_ - 2) precision_ = size_ - 2;
      if (precision_ < 0) precision_ = 0;
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'T':
      size_ = OwnerTableFormat() == tfFoxPro ? 8 : 14;
      precision_ = 0;
      break;
    case 'Y':
      size_ = 8;
      precision_ = 4;
      break;
    default:  // 0, '0' and 0x91 keep what they were given
      break;
  }
}

void TDbfFieldDef::AllocBuffers() {
  const int32_t size = size_ > 0 ? size_ : 0;
  if (block_ != nullptr && buffer_size_ == size) return;
  block_ = std::make_unique<uint8_t[]>(3 * static_cast<size_t>(size));
  buffer_size_ = size;
}

void TDbfFieldDef::FreeBuffers() {
  block_.reset();
  buffer_size_ = 0;
}

void TDbfFieldDef::Assign(const TDbfFieldDef& source) {
  copy_from_ = source.index_;
  if (&source == this) return;
  field_name_ = source.field_name_;
  field_type_ = source.field_type_;
  native_field_type_ = source.native_field_type_;
  size_ = source.size_;
  precision_ = source.precision_;
  required_ = source.required_;
  is_system_field_ = source.is_system_field_;
  null_position_ = source.null_position_;
  offset_ = source.offset_;
  auto_inc_next_ = source.auto_inc_next_;
  has_default_ = source.has_default_;
  has_minimum_ = source.has_minimum_;
  has_maximum_ = source.has_maximum_;
  if (source.block_ == nullptr) {
    FreeBuffers();
    return;
  }
  AllocBuffers();
  // The source's buffers were sized by its Size at the time; copy what both
  // have in common, part by part.
  const size_t common = static_cast<size_t>(
      buffer_size_ < source.buffer_size_ ? buffer_size_ : source.buffer_size_);
  for (int part = 0; part < 3; ++part) {
    if (common > 0) std::memcpy(Part(part), source.Part(part), common);
  }
}

// ---- TDbfFieldDefs ------------------------------------------------------------

TDbfFieldDefs::TDbfFieldDefs() = default;

TDbfFieldDefs::~TDbfFieldDefs() = default;

TDbfFieldDef* TDbfFieldDefs::Add() {
  items_.push_back(std::unique_ptr<TDbfFieldDef>(new TDbfFieldDef(this, Count())));
  return items_.back().get();
}

TDbfFieldDef* TDbfFieldDefs::Items(int index) const {
  platform::CheckIndex(index, Count(), "field definition");
  return items_[static_cast<size_t>(index)].get();
}

void TDbfFieldDefs::Clear() { items_.clear(); }
