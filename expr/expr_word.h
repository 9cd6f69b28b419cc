// What the expression engine shares: value kinds, the node of a compiled
// expression with its growable buffers, the words an expression is made of,
// the routines that copy a constant's or a variable's value, and the sorted
// word lists in which words are found by their symbol.
//
// A compiled expression is a chain of nodes. Each node stands for one word
// and calls that word's routine, a plain function that reads the node's
// arguments through Args[i] and writes the node's value through Dest:
//
//   kind | signature letter | value in a buffer
//   -----+------------------+---------------------------------------------
//   I    | vkInteger        | int32_t, little-endian, at the buffer start
//   S    | vkString         | 8-bit characters and one zero byte, appended
//   B    | vkBoolean        | one byte, 0 or 1, at the buffer start
//   L    | vkLargeInt       | int64_t, at the buffer start
//   F    | vkFloat          | IEEE double, at the buffer start
//   D    | vkDateTime       | TDateTime (a double), at the buffer start
//
// A fixed-size value is stored at the destination's cursor without moving
// it; a node of such a value always starts its buffer, and every buffer has
// at least 32 bytes. A text is appended (AppendBytes) and leaves a zero byte
// behind, so nodes that share one destination produce the concatenation of
// their texts.
#ifndef EXPR_EXPR_WORD_H_
#define EXPR_EXPR_WORD_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "dbf/common.h"
#include "expr/sorted_collection.h"

class TextCollation;

enum TValueKind : uint8_t {
  vkInteger = 0,
  vkString = 1,
  vkBoolean = 2,
  vkLargeInt = 3,
  vkFloat = 4,
  vkDateTime = 5,
  vkOpenBracket = 6,   // the word "("
  vkCloseBracket = 7,  // the word ")"
  vkComma = 8,         // the word ","
  vkUnknown = 9,       // words that have no kind
};

// I, S, B, L, F, D (upper case only) to their kinds; any other byte to
// vkUnknown.
TValueKind LetterToKind(uint8_t letter);
// The signature letter of a value kind; '?' for the other kinds.
char KindToLetter(TValueKind kind);

// Argument slots of a node, and so the most arguments a word can take.
inline constexpr int kMaxFunctionArgs = 6;
// Size of a fresh buffer, and the step in which buffers grow.
inline constexpr int32_t kBufferStep = 32;

struct TExprNode;
class TExprWord;

// An evaluation routine: computes the executing node's value.
using TExprFunc = void (*)(TExprNode* node);

// A handle on one growable buffer whose variables belong to someone else (a
// node's argument slot, or the parser's result buffer). It owns nothing;
// every change goes back through the addresses it holds, so the owner sees
// a grown buffer at once.
class TDynamicType {
 public:
  TDynamicType() = default;
  // `block_ref` owns the buffer, `buffer_ref` holds its start address (the
  // variable readers fetch the value from), `cursor_ref` the write cursor
  // inside it and `capacity_ref` its size in bytes.
  TDynamicType(std::unique_ptr<char[]>* block_ref, char** buffer_ref, char** cursor_ref,
               int32_t* capacity_ref)
      : block_ref_(block_ref),
        buffer_ref_(buffer_ref),
        cursor_ref_(cursor_ref),
        capacity_ref_(capacity_ref) {}

  bool IsSet() const { return buffer_ref_ != nullptr; }
  char* Buffer() const { return *buffer_ref_; }
  char* Cursor() const { return *cursor_ref_; }
  int32_t Capacity() const { return *capacity_ref_; }
  // Sets the cursor back to the buffer start.
  void Rewind() const { *cursor_ref_ = *buffer_ref_; }

  // Grows the buffer when `n` more bytes at the cursor would not fit.
  void EnsureRoom(int64_t n) const;
  // Replaces the buffer by one of (n div 32) * 32 + 32 bytes holding the old
  // contents (as much as fits); the cursor keeps its offset. Throws
  // platform::Exception for a value beyond 64 MiB.
  void Grow(int64_t n) const;
  // Copies `n` bytes to the cursor, moves the cursor past them and leaves a
  // zero byte there (which the next text overwrites).
  void AppendBytes(const char* source, int64_t n) const;
  // Stores a fixed-size value at the cursor without moving it.
  void Store(const void* value, int32_t n) const {
    EnsureRoom(n);
    std::memcpy(*cursor_ref_, value, static_cast<size_t>(n));
  }

 private:
  std::unique_ptr<char[]>* block_ref_ = nullptr;
  char** buffer_ref_ = nullptr;
  char** cursor_ref_ = nullptr;
  int32_t* capacity_ref_ = nullptr;
};

// One node of an expression tree and, once linked, one step of the compiled
// chain. A new node has every field empty, false or zero.
//
// A node of a value word (constant or variable) has no children; Args[0]
// holds the word's ValueRef and, for a fixed-width text variable, Args[1]
// its WidthRef. A node of any other word reads argument i from Args[i], the
// start of a buffer of its own that child i writes into.
//
// Ownership: a tree node owns its children; a linked node owns the rest of
// the chain through Next (freed iteratively, however long the chain) and
// its argument buffers through ArgBlocks. The word is never owned.
struct TExprNode {
  TExprNode() = default;
  ~TExprNode();
  TExprNode(const TExprNode&) = delete;
  TExprNode& operator=(const TExprNode&) = delete;

  TExprFunc Routine = nullptr;
  std::unique_ptr<TExprNode> Next;  // the following step of the chain
  TDynamicType Dest;                // where the node's value goes
  TExprWord* Word = nullptr;
  bool StartsBuffer = false;  // rewind Dest before Routine runs
  char* Args[kMaxFunctionArgs] = {};
  char* ArgCursors[kMaxFunctionArgs] = {};
  int32_t ArgCapacities[kMaxFunctionArgs] = {};
  std::unique_ptr<TExprNode> Children[kMaxFunctionArgs];  // argument subtrees, from 0

  std::unique_ptr<char[]> ArgBlocks[kMaxFunctionArgs];  // owners of the argument buffers
  const TextCollation* Collation = nullptr;  // text rules of the parser that linked it
  bool ArgumentsResolved = false;            // compile-time mark: signature checked
};

// Reads argument `i` of `node` as a fixed-size value.
template <typename T>
inline T ArgValue(const TExprNode* node, int i) {
  T value;
  std::memcpy(&value, node->Args[i], sizeof value);
  return value;
}

// ---- Words -------------------------------------------------------------------

// Base of every word: constants, variables, brackets, the comma, operators
// and functions.
class TExprWord {
 public:
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  // The name by which the word is found and which messages quote.
  const std::string& Symbol() const { return symbol_; }
  // Null for brackets, the comma and the text concatenation operator.
  TExprFunc Routine() const { return routine_; }
  // The number of word lists that hold the word.
  int32_t UseCount() const { return use_count_; }

  virtual bool HasPrecedence() const { return false; }
  virtual int32_t FixedWidth() const { return -1; }
  virtual bool Varies() const { return false; }
  virtual TValueKind ResultKind() const { return vkUnknown; }
  virtual int32_t MinFunctionArg() const { return 0; }
  virtual int32_t MaxFunctionArg() const { return 0; }
  virtual const std::string& HelpText() const;
  virtual const std::string& Signature() const;
  virtual const std::string& Alias() const;
  virtual char* WidthRef() { return nullptr; }
  virtual char* ValueRef() { return nullptr; }
  virtual bool IsCallable() const { return false; }

 protected:
  TExprWord(std::string symbol, TExprFunc routine)
      : symbol_(std::move(symbol)), routine_(routine) {}

 private:
  friend class TExpressList;

  std::string symbol_;
  TExprFunc routine_;
  int32_t use_count_ = 0;
};

// A literal value.
class TConstant : public TExprWord {
 public:
  TValueKind ResultKind() const override { return kind_; }

 protected:
  TConstant(std::string symbol, TExprFunc routine, TValueKind kind)
      : TExprWord(std::move(symbol), routine), kind_(kind) {}

 private:
  TValueKind kind_;
};

class TFloatConstant : public TConstant {
 public:
  // The value is `text` read with the user's decimal separator, 0.0 for an
  // empty text. Throws platform::EConvertError ("'%s' is not a valid
  // floating point value") for anything else.
  TFloatConstant(std::string symbol, std::string_view text);
  TFloatConstant(std::string symbol, double value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  double Value() const { return value_; }

 private:
  double value_;
};

class TStringConstant : public TConstant {
 public:
  // A literal as written: the symbol is `text`, quotation marks included;
  // the value is `text` without its first and last character when both are
  // the same quotation mark (' or "), else the whole text. A lone quotation
  // mark gives the empty text. Nothing is unescaped.
  explicit TStringConstant(std::string text);
  // A computed text: symbol and value are `value`, unaltered.
  TStringConstant(std::string symbol, std::string value);
  char* ValueRef() override { return value_.data(); }
  const std::string& Value() const { return value_; }

 private:
  std::string value_;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);  // the symbol is the decimal text
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  int32_t Value() const { return value_; }

 private:
  int32_t value_;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string symbol, bool value);
  char* ValueRef() override { return reinterpret_cast<char*>(&value_); }
  bool Value() const { return value_ != 0; }

 private:
  uint8_t value_;
};

// A value held by the caller: the word keeps the address of the caller's
// storage, which the caller changes between evaluations.
class TVariable : public TExprWord {
 public:
  bool Varies() const override { return true; }
  TValueKind ResultKind() const override { return kind_; }

 protected:
  TVariable(std::string symbol, TExprFunc routine, TValueKind kind)
      : TExprWord(std::move(symbol), routine), kind_(kind) {}

 private:
  TValueKind kind_;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(std::string symbol, double* target);
  char* ValueRef() override { return reinterpret_cast<char*>(target_); }

 private:
  double* target_;
};

class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(std::string symbol, int32_t* target);
  char* ValueRef() override { return reinterpret_cast<char*>(target_); }

 private:
  int32_t* target_;
};

class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(std::string symbol, int64_t* target);
  char* ValueRef() override { return reinterpret_cast<char*>(target_); }

 private:
  int64_t* target_;
};

class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(std::string symbol, TDateTime* target);
  char* ValueRef() override { return reinterpret_cast<char*>(target_); }

 private:
  TDateTime* target_;
};

// `target` holds the address of the text. Without a width (below 0) the
// text is zero-terminated; with a width of 0 or more it is exactly that many
// bytes, zero bytes and blanks included (a field read in place from a record
// image). A null text address reads as the empty text.
class TStringVariable : public TVariable {
 public:
  TStringVariable(std::string symbol, const char** target, int32_t width);
  int32_t FixedWidth() const override { return width_; }
  char* WidthRef() override { return reinterpret_cast<char*>(&width_); }
  char* ValueRef() override { return reinterpret_cast<char*>(target_); }

 private:
  const char** target_;
  int32_t width_;
};

class TLeftBracket : public TExprWord {
 public:
  explicit TLeftBracket(std::string symbol) : TExprWord(std::move(symbol), nullptr) {}
  TValueKind ResultKind() const override { return vkOpenBracket; }
};

class TRightBracket : public TExprWord {
 public:
  explicit TRightBracket(std::string symbol) : TExprWord(std::move(symbol), nullptr) {}
  TValueKind ResultKind() const override { return vkCloseBracket; }
};

class TComma : public TExprWord {
 public:
  explicit TComma(std::string symbol) : TExprWord(std::move(symbol), nullptr) {}
  TValueKind ResultKind() const override { return vkComma; }
};

// Operators and functions. The signature holds one letter per argument
// (I S B L F D); argument i must have the kind of letter i.
class TFunction : public TExprWord {
 public:
  // An operator: HasPrecedence, as many arguments as signature letters.
  // Throws EParserException ("Too many arguments") for a signature of more
  // than six letters.
  static std::shared_ptr<TFunction> CreateOperator(std::string symbol, std::string signature,
                                                   TValueKind result_kind, TExprFunc routine,
                                                   int32_t precedence);
  // A function: at most as many arguments as signature letters, at least
  // `min_args` (-1: all of them).
  static std::shared_ptr<TFunction> CreateFunction(std::string symbol, std::string alias,
                                                   std::string signature, int32_t min_args,
                                                   TValueKind result_kind, TExprFunc routine,
                                                   std::string help_text);

  bool HasPrecedence() const override { return has_precedence_; }
  // The larger, the looser the operator binds; 0 for functions.
  int32_t Precedence() const { return precedence_; }
  TValueKind ResultKind() const override { return result_kind_; }
  int32_t MinFunctionArg() const override { return min_args_; }
  int32_t MaxFunctionArg() const override { return max_args_; }
  const std::string& HelpText() const override { return help_text_; }
  const std::string& Signature() const override { return signature_; }
  const std::string& Alias() const override { return alias_; }
  bool IsCallable() const override { return true; }

 private:
  TFunction(std::string symbol, std::string alias, std::string signature, TValueKind result_kind,
            TExprFunc routine, bool has_precedence, int32_t precedence, int32_t min_args,
            std::string help_text);

  bool has_precedence_;
  int32_t precedence_;
  int32_t min_args_;
  int32_t max_args_;
  std::string help_text_;
  std::string signature_;
  std::string alias_;
  TValueKind result_kind_;
};

// ---- Value-copy routines -------------------------------------------------------
// The routines of constants and variables: they copy the value at Args[0]
// into Dest.

void EmitInteger(TExprNode* node);
void EmitLargeInt(TExprNode* node);
void EmitFloat(TExprNode* node);
void EmitDateTime(TExprNode* node);
void EmitBoolean(TExprNode* node);
void EmitText(TExprNode* node);       // the zero-terminated text at Args[0]
void EmitTextRef(TExprNode* node);    // the zero-terminated text whose address is at Args[0]
void EmitFixedText(TExprNode* node);  // exactly *(int32_t*)Args[1] bytes from that address

// True exactly for constants and variables: words whose routine is one of
// the eight value-copy routines.
bool IsValueWord(const TExprWord* word);

// ---- Word lists ----------------------------------------------------------------

// ASCII case-insensitive order of two texts: bytes compared in turn after
// mapping a-z to A-Z; the difference of the first unequal bytes, where the
// end of a text counts as a zero byte.
int32_t CompareSymbols(std::string_view a, std::string_view b);

// The words of a list that have an alias, sorted by alias. Holds no word of
// its own: it frees nothing.
class TExpressShortList : public TSortedCollection<TExprWord*, std::string_view> {
 public:
  int32_t Compare(const std::string_view& a, const std::string_view& b) const override {
    return CompareSymbols(a, b);
  }
  std::string_view KeyOf(TExprWord* const& word) const override { return word->Alias(); }

 protected:
  void FreeItem(TExprWord*& word) override { word = nullptr; }
};

// Words sorted by symbol (case-insensitive). Several words may share a
// symbol (overloads); the newest stands first. A word stays alive while any
// list holds it: every list that inserts it adds 1 to its UseCount, every
// list that releases it subtracts 1, and the list that brings it to 0 drops
// the last reference.
class TExpressList : public TSortedCollection<std::shared_ptr<TExprWord>, std::string_view> {
 public:
  TExpressList() = default;
  ~TExpressList() override;

  int32_t Compare(const std::string_view& a, const std::string_view& b) const override {
    return CompareSymbols(a, b);
  }
  std::string_view KeyOf(const std::shared_ptr<TExprWord>& word) const override {
    return word->Symbol();
  }

  // Inserts in front of the words of the same symbol; a word with an alias
  // also goes into the alias list.
  void Insert(std::shared_ptr<TExprWord> word) override;
  // Finds `text` as a symbol: the first position whose symbol is not below
  // it. When no symbol equals it, finds it as an alias and reports the
  // position of that word in this list. Not found: the insertion position.
  bool Search(const std::string_view& text, int32_t* index) const override;
  // Position of that very word, or -1.
  using TSortedCollection::IndexOf;
  int32_t IndexOf(const TExprWord* word) const;

 protected:
  void FreeItem(std::shared_ptr<TExprWord>& word) override;

 private:
  TExpressShortList aliases_;
};

// The token list of one compilation; holds words but owns none.
class TExprCollection : public TNoOwnerCollection<TExprWord> {};

#endif  // EXPR_EXPR_WORD_H_
