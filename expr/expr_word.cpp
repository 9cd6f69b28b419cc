/*
 * Implements the words, growable buffers, value-copy routines and word lists of the expression
 * engine. A TDynamicType changes a buffer only through the owner's variables it points at, so a
 * grown buffer replaces the old one for every reader at once. The value-copy routines either store
 * a fixed-size value at the cursor or append a text to it. TExpressList keeps words in
 * case-insensitive symbol order, with overloads side by side. It also keeps a second list of raw
 * pointers sorted by alias, and a use count on each word that rises and falls as lists insert and
 * free it.
 */
#include "expr/expr_word.h"

#include <algorithm>
#include <string>

#include "expr/parser_exception.h"
#include "platform/exception.h"
#include "platform/locale_format.h"

namespace {

// No value of an expression comes near this; a buffer asked to grow beyond
// it means a runaway text.
constexpr int64_t kMaxBufferSize = int64_t{64} << 20;

// A function-local static lets HelpText, Signature and Alias return a reference that outlives the
// call; a temporary would dangle.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

bool IsQuote(char c) { return c == '\'' || c == '"'; }

}  // namespace

TValueKind LetterToKind(uint8_t letter) {
  switch (letter) {
    case 'I': return vkInteger;
    case 'S': return vkString;
    case 'B': return vkBoolean;
    case 'L': return vkLargeInt;
    case 'F': return vkFloat;
    case 'D': return vkDateTime;
    default: return vkUnknown;
  }
}

// Inverse of LetterToKind for the six value kinds; brackets, comma and vkUnknown give '?', which
// LetterToKind maps back to vkUnknown.
char KindToLetter(TValueKind kind) {
  switch (kind) {
    case vkInteger: return 'I';
    case vkString: return 'S';
    case vkBoolean: return 'B';
    case vkLargeInt: return 'L';
    case vkFloat: return 'F';
    case vkDateTime: return 'D';
    default: return '?';
  }
}

// ---- TDynamicType ---------------------------------------------------------------

void TDynamicType::EnsureRoom(int64_t n) const {
  // Counts the bytes already written before the cursor plus the new ones: with the cursor 20 bytes
  // in and n = 16, need = 36 exceeds 32, so Grow(36) runs.
  const int64_t need = (*cursor_ref_ - *buffer_ref_) + n;
  if (need > *capacity_ref_) Grow(need);
}

void TDynamicType::Grow(int64_t n) const {
  // Always strictly larger than n, even for a multiple of 32: n = 36 gives 64, n = 64 gives 96.
  // The limit is checked before anything is allocated.
  const int64_t new_size = (n / kBufferStep) * kBufferStep + kBufferStep;
  if (new_size > kMaxBufferSize) {
    throw platform::Exception("Expression value too long");
  }
  std::unique_ptr<char[]> block(new char[static_cast<size_t>(new_size)]);
  // The offset must be taken before the old block is freed, because the cursor points into it.
  const ptrdiff_t offset = *cursor_ref_ - *buffer_ref_;
  // On first use there is no old buffer to copy. Otherwise the copy is bounded by the smaller of
  // the new and old sizes.
  if (*buffer_ref_ != nullptr) {
    std::memcpy(block.get(), *buffer_ref_,
                static_cast<size_t>(std::min<int64_t>(new_size, *capacity_ref_)));
  }
  *block_ref_ = std::move(block);  // frees the old buffer
  *buffer_ref_ = block_ref_->get();
  *capacity_ref_ = static_cast<int32_t>(new_size);
  *cursor_ref_ = *buffer_ref_ + offset;
}

void TDynamicType::AppendBytes(const char* source, int64_t n) const {
  // Reserves room for the zero byte written after the text as well; an empty text still gets its
  // terminator.
  EnsureRoom(n + 4);
  if (n > 0) std::memcpy(*cursor_ref_, source, static_cast<size_t>(n));
  *cursor_ref_ += n;
  **cursor_ref_ = '\0';
}

// ---- TExprNode --------------------------------------------------------------------

TExprNode::~TExprNode() {
  // Unlink the rest of the chain one node at a time: letting each node's Next
  // free the following one would recurse once per step.
  std::unique_ptr<TExprNode> rest = std::move(Next);
  // Each node's Next is detached before that node is destroyed, so its destructor finds Next empty
  // and does not descend; the stack depth stays the same for any chain length.
  while (rest) {
    std::unique_ptr<TExprNode> after = std::move(rest->Next);
    rest = std::move(after);
  }
}

// ---- Words ---------------------------------------------------------------------------

const std::string& TExprWord::HelpText() const { return EmptyText(); }
const std::string& TExprWord::Signature() const { return EmptyText(); }
const std::string& TExprWord::Alias() const { return EmptyText(); }

// An empty text gives 0.0 without calling the converter.
TFloatConstant::TFloatConstant(std::string symbol, std::string_view text)
    : TConstant(std::move(symbol), EmitFloat, vkFloat),
      value_(text.empty() ? 0.0 : platform::StrToFloat(text)) {}

TFloatConstant::TFloatConstant(std::string symbol, double value)
    : TConstant(std::move(symbol), EmitFloat, vkFloat), value_(value) {}

namespace {

std::string LiteralValue(const std::string& text) {
  // For a one-character text front and back are the same byte, hence the size test. Mismatched
  // quotes such as 'ab" keep the whole text.
  if (!text.empty() && IsQuote(text.front()) && text.front() == text.back()) {
    return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

// The base gets a copy of `text`, not a moved-from string, because value_ reads `text` afterwards.
TStringConstant::TStringConstant(std::string text)
    : TConstant(text, EmitText, vkString), value_(LiteralValue(text)) {}

TStringConstant::TStringConstant(std::string symbol, std::string value)
    : TConstant(std::move(symbol), EmitText, vkString), value_(std::move(value)) {}

// The symbol is the decimal text, for example -5 becomes "-5".
TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), EmitInteger, vkInteger), value_(value) {}

TBooleanConstant::TBooleanConstant(std::string symbol, bool value)
    : TConstant(std::move(symbol), EmitBoolean, vkBoolean), value_(value ? 1 : 0) {}

TFloatVariable::TFloatVariable(std::string symbol, double* target)
    : TVariable(std::move(symbol), EmitFloat, vkFloat), target_(target) {}

TIntegerVariable::TIntegerVariable(std::string symbol, int32_t* target)
    : TVariable(std::move(symbol), EmitInteger, vkInteger), target_(target) {}

TLargeIntVariable::TLargeIntVariable(std::string symbol, int64_t* target)
    : TVariable(std::move(symbol), EmitLargeInt, vkLargeInt), target_(target) {}

TDateTimeVariable::TDateTimeVariable(std::string symbol, TDateTime* target)
    : TVariable(std::move(symbol), EmitDateTime, vkDateTime), target_(target) {}

TStringVariable::TStringVariable(std::string symbol, const char** target, int32_t width)
    : TVariable(std::move(symbol), width < 0 ? EmitTextRef : EmitFixedText, vkString),
      target_(target),
      width_(width) {}

TFunction::TFunction(std::string symbol, std::string alias, std::string signature,
                     TValueKind result_kind, TExprFunc routine, bool has_precedence,
                     int32_t precedence, int32_t min_args, std::string help_text)
    : TExprWord(std::move(symbol), routine),
      has_precedence_(has_precedence),
      precedence_(precedence),
      min_args_(min_args),
      max_args_(static_cast<int32_t>(signature.size())),
      help_text_(std::move(help_text)),
      signature_(std::move(signature)),
      alias_(std::move(alias)),
      result_kind_(result_kind) {
  // A node has only kMaxFunctionArgs argument slots. The check runs on the signature length before
  // min_args is adjusted.
  if (max_args_ > kMaxFunctionArgs) throw EParserException("Too many arguments");
  // Any negative minimum means every letter is required: signature "SI" with -1 gives min_args_ =
  // 2.
  if (min_args_ < 0) min_args_ = max_args_;
}

std::shared_ptr<TFunction> TFunction::CreateOperator(std::string symbol, std::string signature,
                                                     TValueKind result_kind, TExprFunc routine,
                                                     int32_t precedence) {
  // An operator's minimum equals its signature length, so it always takes exactly that many
  // arguments.
  const int32_t count = static_cast<int32_t>(signature.size());
  return std::shared_ptr<TFunction>(new TFunction(std::move(symbol), std::string(),
                                                  std::move(signature), result_kind, routine,
                                                  true, precedence, count, std::string()));
}

std::shared_ptr<TFunction> TFunction::CreateFunction(std::string symbol, std::string alias,
                                                     std::string signature, int32_t min_args,
                                                     TValueKind result_kind, TExprFunc routine,
                                                     std::string help_text) {
  return std::shared_ptr<TFunction>(new TFunction(std::move(symbol), std::move(alias),
                                                  std::move(signature), result_kind, routine,
                                                  false, 0, min_args, std::move(help_text)));
}

// ---- Value-copy routines ------------------------------------------------------------------

void EmitInteger(TExprNode* node) { node->Dest.Store(node->Args[0], 4); }
void EmitLargeInt(TExprNode* node) { node->Dest.Store(node->Args[0], 8); }
void EmitFloat(TExprNode* node) { node->Dest.Store(node->Args[0], 8); }
void EmitDateTime(TExprNode* node) { node->Dest.Store(node->Args[0], 8); }
// A boolean occupies one byte, 0 or 1; the integer routine above stores 4 bytes and the three
// routines of 8-byte kinds store 8.
void EmitBoolean(TExprNode* node) { node->Dest.Store(node->Args[0], 1); }

void EmitText(TExprNode* node) {
  const char* text = node->Args[0];
  node->Dest.AppendBytes(text, static_cast<int64_t>(std::strlen(text)));
}

void EmitTextRef(TExprNode* node) {
  // Args[0] is the address of the caller's pointer variable, so the value read here is the text's
  // address, not the text.
  const char* text = ArgValue<const char*>(node, 0);
  if (text == nullptr) text = "";
  node->Dest.AppendBytes(text, static_cast<int64_t>(std::strlen(text)));
}

void EmitFixedText(TExprNode* node) {
  const char* text = ArgValue<const char*>(node, 0);
  // Args[1] holds the word's WidthRef. Without it, with a negative width or with a null text, no
  // bytes are copied, but the zero byte is still written.
  const int32_t width = node->Args[1] != nullptr ? ArgValue<int32_t>(node, 1) : 0;
  node->Dest.AppendBytes(text, text == nullptr ? 0 : std::max(width, 0));
}

bool IsValueWord(const TExprWord* word) {
  // Words are classified by routine pointer alone, so any word using one of these routines counts
  // as a value word whatever its class.
  const TExprFunc routine = word->Routine();
  return routine == EmitInteger || routine == EmitLargeInt || routine == EmitFloat ||
         routine == EmitDateTime || routine == EmitBoolean || routine == EmitText ||
         routine == EmitTextRef || routine == EmitFixedText;
}

// ---- Word lists -----------------------------------------------------------------------------

int32_t CompareSymbols(std::string_view a, std::string_view b) {
  // Runs to the longer length, padding the shorter text with zeros. "ab" against "ABC" matches
  // twice, then 0 - 'C' = -67, so "ab" sorts first. Bytes outside a-z are compared unmapped.
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    int y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    if (x >= 'a' && x <= 'z') x -= 'a' - 'A';
    if (y >= 'a' && y <= 'z') y -= 'a' - 'A';
    if (x != y) return x - y;
    if (x == 0) return 0;  // a zero byte ends both texts
  }
  return 0;
}

TExpressList::~TExpressList() { FreeAll(); }

void TExpressList::Insert(std::shared_ptr<TExprWord> word) {
  // The raw pointer is taken before `word` is moved into the collection.
  TExprWord* raw = word.get();
  TSortedCollection::Insert(std::move(word));
  // Counts lists, not references: the alias list below adds nothing to it.
  ++raw->use_count_;
  if (!raw->Alias().empty()) aliases_.Insert(raw);
}

bool TExpressList::Search(const std::string_view& text, int32_t* index) const {
  // A symbol match wins over an alias match.
  if (TSortedCollection::Search(text, index)) return true;
  int32_t alias_index = 0;
  if (!aliases_.Search(text, &alias_index)) return false;
  // The alias list stores raw pointers; the word's position in this list is found again by
  // identity.
  const int32_t main_index = IndexOf(aliases_.Get(alias_index));
  if (main_index < 0) return false;  // not reached: every alias stands in the main list
  *index = main_index;
  return true;
}

int32_t TExpressList::IndexOf(const TExprWord* word) const {
  int32_t index = 0;
  // Search lands on the first word of that symbol. Overloads share a symbol, so the scan moves on
  // until the very pointer is found.
  if (!TSortedCollection::Search(word->Symbol(), &index)) return -1;
  for (; index < Count(); ++index) {
    if (Get(index).get() == word) return index;
  }
  return -1;
}

void TExpressList::FreeItem(std::shared_ptr<TExprWord>& word) {
  // Empty slots are skipped and leave the count alone.
  if (!word) return;
  --word->use_count_;
  if (!word->Alias().empty()) {
    // The alias entry is removed before the reference is dropped, so the alias list never keeps a
    // pointer to a freed word.
    const int32_t alias_index = aliases_.IndexOf(word.get());
    if (alias_index >= 0) aliases_.Take(alias_index);
  }
  word.reset();  // frees the word when no other holder is left
}
