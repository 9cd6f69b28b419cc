// Field definitions of a record set: what a data set says about its columns
// before any field object exists (name, type, size, attributes). The data
// set fills them (LoadFieldDefs); default fields are made from them, and
// persistent fields are checked against them when they are bound.
#ifndef RECORDSET_FIELD_DEFS_H_
#define RECORDSET_FIELD_DEFS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vocabulary/field_type.h"

class TDataSet;

// Attributes of a field definition, as a set of flags.
enum TFieldAttribute : uint8_t {
  faHiddenCol = 0,  // a system column: made into an invisible field
  faReadonly = 1,   // the field cannot be written (autoincrement values)
  faRequired = 2,
  faLink = 3,
  faUnNamed = 4,
  faFixed = 5,
};

class TFieldAttributes {
 public:
  constexpr TFieldAttributes() = default;
  constexpr TFieldAttributes(std::initializer_list<TFieldAttribute> attributes) {
    for (TFieldAttribute a : attributes) bits_ |= static_cast<uint8_t>(1u << a);
  }
  constexpr bool Contains(TFieldAttribute a) const { return (bits_ >> a) & 1u; }
  constexpr void Include(TFieldAttribute a) { bits_ |= static_cast<uint8_t>(1u << a); }
  constexpr void Exclude(TFieldAttribute a) { bits_ &= static_cast<uint8_t>(~(1u << a)); }
  constexpr bool operator==(const TFieldAttributes&) const = default;

 private:
  uint8_t bits_ = 0;
};

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType data_type, int32_t size, bool required, int32_t field_no)
      : name_(std::move(name)),
        data_type_(data_type),
        size_(size),
        required_(required),
        field_no_(field_no) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type) { data_type_ = type; }
  // Characters for ftString, bytes for ftBytes, digits for ftBCD; 0 for the
  // other types.
  int32_t Size() const { return size_; }
  void SetSize(int32_t size) { size_ = size; }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes) { attributes_ = attributes; }
  // 1-based position among the definitions: the column the data set reads
  // for a field bound to this definition.
  int32_t FieldNo() const { return field_no_; }

 private:
  std::string name_;
  TFieldType data_type_;
  int32_t size_;
  int32_t precision_ = 0;
  bool required_;
  TFieldAttributes attributes_;
  int32_t field_no_;
};

// The ordered definitions of one data set. `Update` asks the data set to
// refill them when they are out of date (`Updated` false).
class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* data_set) : data_set_(data_set) {}
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises platform::InternalError unless 0 <= index < Count().
  TFieldDef& Items(int index);
  const TFieldDef& Items(int index) const;
  // Exact name comparison, ignoring ASCII case (field names are ASCII).
  TFieldDef* Find(const std::string& name) const;
  int IndexOf(const std::string& name) const;  // -1 when absent

  // Appends a definition; its FieldNo is its 1-based position. Adding or
  // clearing outside Update tells the data set (MarkDefsChanged).
  TFieldDef& Add(const std::string& name, TFieldType data_type, int32_t size = 0,
                 bool required = false);
  void Clear();

  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  // Refills the definitions through the data set's LoadFieldDefs when they
  // are out of date; they are then up to date.
  void Update();

 private:
  TDataSet* data_set_;  // not owned
  std::vector<std::unique_ptr<TFieldDef>> items_;
  bool updated_ = false;
  bool updating_ = false;  // within Update: changes are not reported
};

#endif  // RECORDSET_FIELD_DEFS_H_
