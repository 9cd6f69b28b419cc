// TDbfParser: dBase expressions over the fields of one table file, the
// language of index keys, record filters and master/detail keys.
//
// Names in an expression that are not words of the language are field
// names of the table: for each one the parser makes a storage (TFieldVar)
// and defines a variable over it, and before every evaluation it loads the
// storages from the record image being judged. An expression that is
// exactly one field name is not compiled: the field's storage is the
// result. ValueLength() is the byte length of the result, measured for text
// results on a blank record.
//
// Settings, and who uses which:
//
//   setting             | index key (defaults) | filter
//   --------------------+----------------------+------------------------------
//   SetUseRawStrings    | true: texts in place,| false: texts right-trimmed and
//                       | fixed width, table's | translated to the ANSI code
//                       | code page            | page
//   SetIgnoreCase       | true                 | true when the user asks
//   SetAllowPartialMatch| false                | true: 'Jo*' patterns in "="
//
//   TDbfParser key(&table);                  // index-key settings
//   key.Parse("UPPER(NAME) + DTOS(BIRTH)");
//   int32_t length = key.ValueLength();      // 28 for a 20-character NAME
//   const char* k = key.Evaluate(record);    // length bytes of key text
//
//   TDbfParser filter(&table);
//   filter.SetUseRawStrings(false);
//   filter.SetAllowPartialMatch(true);
//   filter.SetIgnoreCase(false);
//   filter.Parse("NAME = 'Jo*' AND AMOUNT > 10");
//   bool accepted = filter.Evaluate(record)[0] != 0;
//
// What Evaluate returns, by ResultKind():
//
//   result                         | at the address               | ValueLength
//   -------------------------------+------------------------------+------------
//   vkString, compiled             | zero-terminated text         | its length on
//                                  | (parser's result buffer)     | a blank record
//   vkString, bare field, raw      | the field's bytes inside the | field Size
//                                  | caller's image, unterminated |
//   vkString, bare field, not raw  | zero-terminated, trimmed,    | field Size
//                                  | translated text              |
//   vkInteger                      | int32_t                      | 4
//   vkFloat / vkDateTime           | double / TDateTime           | 8
//   vkLargeInt                     | int64_t                      | 8
//   vkBoolean                      | one byte, 0 or 1             | 1
//
// Texts inside the expression (literals) are taken to be in TextCodePage(),
// the code page the field texts have under the current settings.
#ifndef EXPR_DBF_PARSER_H_
#define EXPR_DBF_PARSER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/common.h"
#include "expr/expr_parser.h"

class TDbfFieldDef;
class TDbfFile;

// ---- Field storages ------------------------------------------------------------

// The value of one field, loaded from a record image before each
// evaluation; a variable of the parser points at ValueRef().
class TFieldVar {
 public:
  // `def` and `table` are not owned and must outlive the storage.
  TFieldVar(const TDbfFieldDef* def, const TDbfFile* table);
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  virtual char* ValueRef() = 0;
  virtual TValueKind ResultKind() const = 0;
  // REQUIRES: `record` holds the table's RecordSize() bytes.
  virtual void Load(const uint8_t* record) = 0;

  const TDbfFieldDef* Def() const { return def_; }
  const TDbfFile* Table() const { return table_; }
  const std::string& FieldName() const { return field_name_; }

 private:
  const TDbfFieldDef* def_;
  const TDbfFile* table_;
  std::string field_name_;
};

// A text field. ValueRef() is the address of the variable holding the
// text's address.
class TStringFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&text_); }
  TValueKind ResultKind() const override { return vkString; }
  const char* Text() const { return text_; }

 protected:
  const char* text_ = nullptr;
};

// The field's Size bytes in place inside the record image: not terminated,
// blanks included, in the table's code page. Nothing is copied.
class TRawStringFieldVar : public TStringFieldVar {
 public:
  using TStringFieldVar::TStringFieldVar;
  void Load(const uint8_t* record) override;
};

// A copy of the field without trailing blanks, zero-terminated and
// translated from the table's code page into the system ANSI code page.
class TAnsiStringFieldVar : public TStringFieldVar {
 public:
  TAnsiStringFieldVar(const TDbfFieldDef* def, const TDbfFile* table);
  void Load(const uint8_t* record) override;

 private:
  std::unique_ptr<char[]> buffer_;  // Size + 1 bytes
};

// Numbers and dates: the field's value, or 0 when it holds none.
class TFloatFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TValueKind ResultKind() const override { return vkFloat; }
  void Load(const uint8_t* record) override;

 private:
  double value_ = 0;
};

// ftSmallint (read in 16 bits and sign-extended), ftInteger, ftAutoInc.
class TIntegerFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TValueKind ResultKind() const override { return vkInteger; }
  void Load(const uint8_t* record) override;

 private:
  int32_t value_ = 0;
};

class TLargeIntFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TValueKind ResultKind() const override { return vkLargeInt; }
  void Load(const uint8_t* record) override;

 private:
  int64_t value_ = 0;
};

// ftDate and ftDateTime, always read as a date and time.
class TDateTimeFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  TValueKind ResultKind() const override { return vkDateTime; }
  void Load(const uint8_t* record) override;

 private:
  TDateTime value_ = 0;
};

// ---- The parser ------------------------------------------------------------------

// A typed copy of an expression's value.
struct ExprValue {
  TValueKind kind = vkUnknown;
  std::string text;      // vkString: every byte (a raw bare field: exactly Size bytes)
  int64_t integer = 0;   // vkInteger, vkLargeInt
  double number = 0;     // vkFloat, vkDateTime (a TDateTime)
  bool boolean = false;  // vkBoolean
};

class TDbfParser : public TCustomExpressionParser {
 public:
  // Longest result an expression may have, in bytes (an index key's limit).
  static constexpr int32_t kMaxValueLength = 100;

  // `table` (not owned; may be null until SetTable) must be open while the
  // parser parses and evaluates.
  explicit TDbfParser(TDbfFile* table);
  ~TDbfParser() override;

  TDbfFile* Table() const { return table_; }
  // Takes effect at the next Parse (TextCodePage() follows at once).
  void SetTable(TDbfFile* table);

  // Each setter recompiles a set expression at once when the value changes,
  // so a compile error can surface here.
  bool IgnoreCase() const { return ignore_case_; }
  void SetIgnoreCase(bool value);
  bool AllowPartialMatch() const { return allow_partial_match_; }
  void SetAllowPartialMatch(bool value);
  bool UseRawStrings() const { return use_raw_strings_; }
  void SetUseRawStrings(bool value);

  // The collation of text comparisons: by default the one an index of the
  // table gets (DefaultCollationLocale); an index whose tag collates
  // otherwise sets its locale here so that its keys and the expression
  // agree. Recompiles a set expression. (Parse derives the whole collation
  // from the table, this locale and UseRawStrings; SetCollation of the base
  // class has no lasting effect here.)
  void SetCollationLocale(uint32_t locale);
  // The code page of the texts the expression sees: the table's with raw
  // texts, the system ANSI code page otherwise. Literals in an expression
  // text are read in it: a caller holding UTF-8 converts with
  // platform::Utf8ToCodePage(TextCodePage(), text) before Parse, and
  // converts text results back with platform::CodePageToUtf8.
  int TextCodePage() const;

  // Discards the previous expression, then compiles `text` (or binds it as
  // one bare field when it is exactly a field name, in any case). Throws
  // EParserException and the other compile errors of TCustomExpressionParser,
  // and EDbfError: MsgIndexUnknownField for a name that is neither a word nor
  // a field, MsgIndexInvalidFieldType for a field whose type has no storage
  // (memo, binary, currency, BCD, time), MsgIndexResultTooLong for a result
  // longer than 100 bytes. After a failure the parser holds no expression.
  virtual void Parse(const std::string& text);
  // Loads the fields from `record` and computes the value; the returned
  // address stays valid until the next Evaluate, Parse or setter call. On a
  // parser without an expression, the address of stale bytes.
  // REQUIRES: `record` holds the table's RecordSize() bytes.
  virtual const char* Evaluate(const uint8_t* record);
  // Evaluate, with the value copied out by ResultKind().
  ExprValue EvaluateValue(const uint8_t* record);

  TValueKind ResultKind() const override;
  int32_t ValueLength() const { return value_length_; }
  bool IsCompound() const { return is_compound_; }
  std::string ExpressionText() const override { return text_; }
  void Reset() override;

 protected:
  void LoadWords() override;
  void ResolveName(const std::string& name) override;

 private:
  struct BoundField {
    std::string name;  // the field's name
    std::unique_ptr<TFieldVar> storage;
    // The variable defined over the storage: compared, never followed (a
    // change of settings may have freed it). Null until defined.
    const TExprWord* variable = nullptr;
  };

  void Reparse();
  void UpdateCollation();

  TDbfFile* table_;
  std::vector<BoundField> bound_fields_;  // in order of first use
  int32_t value_length_ = 0;
  bool is_compound_ = false;
  TValueKind field_kind_ = vkUnknown;
  bool ignore_case_ = true;
  bool use_raw_strings_ = true;
  bool allow_partial_match_ = false;
  std::optional<uint32_t> collation_locale_;  // chosen by SetCollationLocale
  std::string text_;
};

#endif  // EXPR_DBF_PARSER_H_
