/*
 * Compiles an expression over a table's records and evaluates it against record images. A text
 * that is exactly a field name is bound to that one field; any other text is compiled as a
 * compound expression. Each field used gets a storage (a TFieldVar) that Evaluate loads from the
 * record, and a variable in the word list that points into that storage's value. Changing
 * ignore-case, partial matching, raw strings or the locale rebuilds what depends on it and parses
 * the last text again. A failed Parse resets everything, so the parser is left empty rather than
 * half-built.
 */
#include "expr/dbf_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/errors.h"
#include "dbf/field_def.h"
#include "dbf/lang_id.h"
#include "dbf/messages.h"
#include "expr/word_library.h"
#include "platform/codepage.h"

namespace {

// TranslateText converts at most 1024 characters at a time.
constexpr int kTranslatePiece = 512;

// Falls back to the ANSI code page when there is no table or the table reports code page 0.
int TableCodePage(const TDbfFile* table) {
  const int code_page = table != nullptr ? table->UseCodePage() : 0;
  return code_page != 0 ? code_page : platform::AnsiCodePage();
}

}  // namespace

// ---- Field storages ------------------------------------------------------------

TFieldVar::TFieldVar(const TDbfFieldDef* def, const TDbfFile* table)
    : def_(def), table_(table), field_name_(def->FieldName()) {}

// Points into the record image itself, with no copy. The text is good only while that image lives
// and has no terminator at the field's end, which is why raw string variables get the field size
// as their length.
void TRawStringFieldVar::Load(const uint8_t* record) {
  text_ = reinterpret_cast<const char*>(record) + Def()->Offset();
}

// Allocates size + 1 zeroed bytes to leave room for the terminator that Load writes. A negative
// size is clamped to 0.
TAnsiStringFieldVar::TAnsiStringFieldVar(const TDbfFieldDef* def, const TDbfFile* table)
    : TStringFieldVar(def, table),
      buffer_(new char[static_cast<size_t>(std::max(def->Size(), 0)) + 1]()) {
  text_ = buffer_.get();
}

// Copies the field, trims trailing blanks, terminates it, then converts it in place from the
// table's code page to ANSI. This is done in 512-byte pieces to stay within TranslateText's
// buffer: 1100 bytes left after trimming go as 512, 512 and 76.
void TAnsiStringFieldVar::Load(const uint8_t* record) {
  int length = std::max(Def()->Size(), 0);
  std::memcpy(buffer_.get(), record + Def()->Offset(), static_cast<size_t>(length));
  while (length > 0 && buffer_[static_cast<size_t>(length) - 1] == ' ') --length;
  buffer_[static_cast<size_t>(length)] = '\0';
  const int from = TableCodePage(Table());
  const int to = platform::AnsiCodePage();
  if (from == to) return;
  for (int done = 0; done < length; done += kTranslatePiece) {
    const int piece = std::min(kTranslatePiece, length - done);
    TranslateText(from, to, buffer_.get() + done, buffer_.get() + done, piece);
  }
}

// When the table yields no value (the call returns false), the storage holds 0.0 rather than the
// previous record's value.
void TFloatFieldVar::Load(const uint8_t* record) {
  if (!Table()->GetFieldDataFromDef(Def(), Def()->FieldType(), &value_, record)) value_ = 0.0;
}

void TIntegerFieldVar::Load(const uint8_t* record) {
  // Smallint is read into a 16-bit variable and widened. All other integer types are read as 32
  // bits.
  if (Def()->FieldType() == ftSmallint) {
    int16_t value = 0;
    value_ = Table()->GetFieldDataFromDef(Def(), ftSmallint, &value, record) ? value : 0;
  } else {
    int32_t value = 0;
    value_ = Table()->GetFieldDataFromDef(Def(), Def()->FieldType(), &value, record) ? value : 0;
  }
}

void TLargeIntFieldVar::Load(const uint8_t* record) {
  if (!Table()->GetFieldDataFromDef(Def(), Def()->FieldType(), &value_, record)) value_ = 0;
}

void TDateTimeFieldVar::Load(const uint8_t* record) {
  // Date and date-time fields are both read as ftDateTime, so a date gives a TDateTime value.
  if (!Table()->GetFieldDataFromDef(Def(), ftDateTime, &value_, record)) value_ = 0.0;
}

// ---- TDbfParser ---------------------------------------------------------------------

TDbfParser::TDbfParser(TDbfFile* table) : table_(table) {
  // The collation is set up before the word list is loaded.
  UpdateCollation();
  LoadWords();
}

// Reset takes this parser's field variables back out of the word list.
TDbfParser::~TDbfParser() { Reset(); }

void TDbfParser::LoadWords() {
  // The chain may name variables that the new list no longer holds, and
  // the fields' variables go with the old list.
  TCustomExpressionParser::Reset();
  // Reset then finds no variable to remove for these fields. Their storages stay until the next
  // Reset.
  for (BoundField& field : bound_fields_) field.variable = nullptr;
  LoadExprWords(Words(), ignore_case_, allow_partial_match_);
}

// Does nothing when the value is unchanged. Otherwise it reloads the words with the new matching
// rules and compiles the last text against them. If that parse throws, the text is cleared.
void TDbfParser::SetIgnoreCase(bool value) {
  if (value == ignore_case_) return;
  ignore_case_ = value;
  LoadWords();
  Reparse();
}

void TDbfParser::SetAllowPartialMatch(bool value) {
  if (value == allow_partial_match_) return;
  allow_partial_match_ = value;
  LoadWords();
  Reparse();
}

void TDbfParser::SetUseRawStrings(bool value) {
  if (value == use_raw_strings_) return;
  use_raw_strings_ = value;
  UpdateCollation();
  Reparse();
}

// Only the collation follows the new table. The bound fields keep their definitions until the next
// Parse.
void TDbfParser::SetTable(TDbfFile* table) {
  table_ = table;
  UpdateCollation();
}

void TDbfParser::SetCollationLocale(uint32_t locale) {
  collation_locale_ = locale;
  UpdateCollation();
  Reparse();
}

// Copies text_ first, because Parse begins with Reset, which clears text_.
void TDbfParser::Reparse() {
  if (!text_.empty()) {
    const std::string text = text_;
    Parse(text);
  }
}

int TDbfParser::TextCodePage() const { return Collation().TextCodePage(); }

// An explicit locale wins. Otherwise the table's default is used, or the user's default when there
// is no table.
void TDbfParser::UpdateCollation() {
  uint32_t locale =
      collation_locale_ ? *collation_locale_
                        : (table_ != nullptr ? DefaultCollationLocale(*table_)
                                             : platform::UserDefaultLocale());
  // A filter compares as the user does, in the user's locale, where the
  // table's language driver names no locale of its own (driver 0, or one
  // such as 0x57): no index of the table collates by one it could match.
  if (!collation_locale_ && table_ != nullptr && !use_raw_strings_) {
    const uint32_t driver_locale = LangIdInfo(table_->FileLangId()).locale;
    if (driver_locale == 0 || driver_locale == kNoLocale) locale = platform::UserDefaultLocale();
  }
  const int table_code_page = TableCodePage(table_);
  // Raw strings keep the table's bytes, so they compare in the table's code page. Ansi storages
  // convert to ANSI, so those compare in ANSI.
  const int text_code_page =
      use_raw_strings_ && table_ != nullptr ? table_code_page : platform::AnsiCodePage();
  SetCollation(TextCollation(locale, table_code_page, text_code_page));
}

void TDbfParser::ResolveName(const std::string& name) {
  // Unknown names raise an error naming the field.
  const TDbfFieldDef* def = table_ != nullptr ? table_->FindFieldDef(name) : nullptr;
  if (def == nullptr) throw EDbfError(MsgIndexUnknownField, name);

  std::unique_ptr<TFieldVar> storage;
  switch (def->FieldType()) {
    case ftString:
    case ftBoolean:
      // The storage reads the field's bytes straight from the record image.
      if (def->Offset() < 1 || def->Size() < 0 ||
          int64_t{def->Offset()} + def->Size() > table_->RecordSize()) {
        throw EDbfError(MsgIndexInvalidFieldType, name);
      }
      if (use_raw_strings_) {
        storage = std::make_unique<TRawStringFieldVar>(def, table_);
      } else {
        storage = std::make_unique<TAnsiStringFieldVar>(def, table_);
      }
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
      storage = std::make_unique<TIntegerFieldVar>(def, table_);
      break;
    case ftFloat:
      storage = std::make_unique<TFloatFieldVar>(def, table_);
      break;
    case ftDate:
    case ftDateTime:
      storage = std::make_unique<TDateTimeFieldVar>(def, table_);
      break;
    case ftLargeint:
      storage = std::make_unique<TLargeIntFieldVar>(def, table_);
      break;
    default:
      throw EDbfError(MsgIndexInvalidFieldType, name);
  }

  // Listed before the variable is defined: should defining fail, the
  // storage stays until the next Reset and no variable is left pointing at
  // freed storage.
  TFieldVar* field = storage.get();
  bound_fields_.push_back(BoundField{def->FieldName(), std::move(storage), nullptr});
  char* value_ref = field->ValueRef();
  std::shared_ptr<TExprWord> variable;
  switch (field->ResultKind()) {
    case vkString:
      variable = std::make_shared<TStringVariable>(name, reinterpret_cast<const char**>(value_ref),
                                                   use_raw_strings_ ? def->Size() : -1);
      break;
    case vkInteger:
      variable = std::make_shared<TIntegerVariable>(name, reinterpret_cast<int32_t*>(value_ref));
      break;
    case vkFloat:
      variable = std::make_shared<TFloatVariable>(name, reinterpret_cast<double*>(value_ref));
      break;
    case vkDateTime:
      variable = std::make_shared<TDateTimeVariable>(name, reinterpret_cast<TDateTime*>(value_ref));
      break;
    default:
      variable = std::make_shared<TLargeIntVariable>(name, reinterpret_cast<int64_t*>(value_ref));
      break;
  }
  const TExprWord* defined = variable.get();
  AddVariable(std::move(variable));
  // The variable's address is kept so that Reset can remove exactly this word.
  bound_fields_.back().variable = defined;
}

void TDbfParser::Parse(const std::string& text) {
  Reset();
  try {
    UpdateCollation();
    const TDbfFieldDef* def = table_ != nullptr ? table_->FindFieldDef(text) : nullptr;
    // A text matching a field name binds that field directly. Anything else, a field expression
    // included, is compiled.
    is_compound_ = def == nullptr;
    if (is_compound_) {
      Compile(text);
      if (ResultKind() == vkString) {
        std::vector<uint8_t> blank(table_ != nullptr
                                       ? static_cast<size_t>(std::max(table_->RecordSize(), 0))
                                       : 0);
        if (table_ != nullptr) table_->InitRecord(blank.data());
        // A compound string's length is measured by evaluating it once on a blank record image
        // filled by InitRecord.
        value_length_ = static_cast<int32_t>(std::strlen(Evaluate(blank.data())));
      }
    } else {
      ResolveName(text);
      field_kind_ = bound_fields_.front().storage->ResultKind();
      if (field_kind_ == vkString) value_length_ = def->Size();
    }
    // Non-string results have fixed lengths whatever was measured: integer 4, boolean 1, and
    // float, date-time and large integer 8.
    switch (ResultKind()) {
      case vkInteger: value_length_ = 4; break;
      case vkBoolean: value_length_ = 1; break;
      case vkFloat:
      case vkDateTime:
      case vkLargeInt: value_length_ = 8; break;
      default: break;
    }
    if (value_length_ > kMaxValueLength) {
      throw EDbfError(MsgIndexResultTooLong, text, value_length_);
    }
    // The text is stored only on success. Reparse relies on it to repeat the last good parse.
    text_ = text;
  } catch (...) {
    Reset();
    throw;
  }
}

TValueKind TDbfParser::ResultKind() const {
  return is_compound_ ? TCustomExpressionParser::ResultKind() : field_kind_;
}

const char* TDbfParser::Evaluate(const uint8_t* record) {
  // Every bound field is loaded before the chain runs, because the variables read the storages
  // directly.
  for (BoundField& field : bound_fields_) field.storage->Load(record);
  if (is_compound_ || bound_fields_.empty()) {
    Run();
    return ResultBuffer();
  }
  TFieldVar* storage = bound_fields_.front().storage.get();
  if (storage->ResultKind() == vkString) {
    return static_cast<TStringFieldVar*>(storage)->Text();
  }
  // For numbers, this returns a pointer to the storage's own value bytes. The caller reads them
  // according to ResultKind.
  return storage->ValueRef();
}

ExprValue TDbfParser::EvaluateValue(const uint8_t* record) {
  const char* value = Evaluate(record);
  ExprValue result;
  result.kind = ResultKind();
  switch (result.kind) {
    case vkString:
      if (!is_compound_ && use_raw_strings_) {
        // A raw single-field string has no terminator at the field's end, so exactly value_length_
        // bytes are taken.
        result.text.assign(value, static_cast<size_t>(value_length_));
      } else {
        result.text.assign(value);
      }
      break;
    case vkInteger: {
      int32_t number;
      // Copied out with memcpy because the value bytes may not be aligned for an int32_t.
      std::memcpy(&number, value, sizeof number);
      result.integer = number;
      break;
    }
    case vkLargeInt:
      std::memcpy(&result.integer, value, sizeof result.integer);
      break;
    case vkFloat:
    case vkDateTime:
      std::memcpy(&result.number, value, sizeof result.number);
      break;
    case vkBoolean:
      result.boolean = value[0] != 0;
      break;
    default:
      break;
  }
  return result;
}

void TDbfParser::Reset() {
  TCustomExpressionParser::Reset();
  // Each field's own variable goes, found by identity: a word of the same
  // name that is not ours (a field named UPPER whose definition failed)
  // stays.
  for (const BoundField& field : bound_fields_) {
    if (field.variable == nullptr) continue;
    for (int32_t i = 0; i < Words().Count(); ++i) {
      if (Words().Get(i).get() == field.variable) {
        Words().AtFree(i);
        break;
      }
    }
  }
  // The storages are freed only after their variables have left the word list, since those
  // variables point into them.
  bound_fields_.clear();
  text_.clear();
  is_compound_ = true;
  field_kind_ = vkUnknown;
}
