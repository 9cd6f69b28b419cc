/*
 * Turns an expression text into a chain of nodes and runs that chain. Compile passes the text
 * through Tokenize, which uses Scanner to cut it into tokens and makes literals into constants
 * kept in literals_. CheckTokens then validates the tokens and rewrites unary signs, and BuildTree
 * makes a tree split at the loosest operator. ResolveArguments picks overloads by signature, and
 * FoldConstants optionally replaces subtrees that have no variables with constants. Link flattens
 * the tree into chain_head_ so that each node follows its arguments, and Run executes the nodes in
 * that order. AddVariable and RemoveWord change words_ and, through ReplaceWord, repoint any chain
 * already compiled.
 */
#include "expr/expr_parser.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/exception.h"
#include "platform/locale_format.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsIdentChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Compared as unsigned, so only bytes 0 to 32 count; bytes of 128 and above stay part of the text.
bool IsControlOrBlank(char c) { return static_cast<uint8_t>(c) <= 32; }

std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && IsControlOrBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsControlOrBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsKind(const TExprWord* word, TValueKind kind) { return word->ResultKind() == kind; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// dBase's dotted spellings, as dBase, xbase64 and Harbour write key and
// filter expressions: .AND., .OR. and .NOT. are the operators AND, OR and
// NOT; .T. and .Y. are true, .F. and .N. false. `word` is the text between
// the dots, upper-cased.
enum class Dotted { kNone, kOperator, kTrue, kFalse };
Dotted DottedWord(std::string_view word) {
  if (word == "AND" || word == "OR" || word == "NOT") return Dotted::kOperator;
  if (word == "T" || word == "Y") return Dotted::kTrue;
  if (word == "F" || word == "N") return Dotted::kFalse;
  return Dotted::kNone;
}

// Only a to z change; bytes of other code pages pass unchanged.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The dotted word that begins at `text` (".AND.", ".t."), or kNone.
Dotted DottedWordAt(std::string_view text, size_t* length) {
  // A dotted word needs at least a dot, one letter and a dot.
  if (text.size() < 3 || text[0] != '.') return Dotted::kNone;
  size_t end = 1;
  while (end < text.size() && IsLetter(text[end])) ++end;
  // end == 1 rejects a dot followed by no letter, such as "..", and end >= size rejects an
  // unclosed ".AND". For ".AND. x", end is 4, text[4] is '.', and *length becomes 5. Letters that
  // DottedWord does not know still give kNone.
  if (end == 1 || end >= text.size() || text[end] != '.') return Dotted::kNone;
  *length = end + 1;
  return DottedWord(UpperAscii(text.substr(1, end - 1)));
}

// Reads one token at a time from a trimmed expression text.
class Scanner {
 public:
  // `text` and `words` are referenced, not copied, so both must outlive the scanner.
  Scanner(std::string_view text, char hex_prefix, char point_char,
          const TExpressList& words)
      : s_(text), hex_prefix_(hex_prefix), point_char_(point_char), words_(words) {}

  bool AtEnd() const { return p_ >= s_.size(); }

  // The next token (trimmed; may be empty) and whether it is a literal.
  std::string_view Next(bool* literal) {
    // Only spaces are skipped, and the loop stops before the last byte; that byte is never blank
    // because Tokenize trims the text. A tab yields a token that trims to empty, which Tokenize
    // ignores.
    literal_ = false;
    while (p_ + 1 < s_.size() && s_[p_] == ' ') ++p_;
    const size_t start = p_;
    if (p_ >= s_.size()) {
      *literal = false;
      return {};
    }
    const char c = s_[p_];
    size_t dotted = 0;
    // Dotted words are tried first, so ".T." is not taken as a number starting at the point
    // character.
    if (DottedWordAt(s_.substr(p_), &dotted) != Dotted::kNone) {
      p_ += dotted;
    } else if (c == hex_prefix_) {
      ++p_;
      const size_t mark = p_;
      ReadNumber(/*hex=*/true);
      if (p_ == mark) {
        literal_ = false;
        while (p_ < s_.size() && IsIdentChar(s_[p_])) ++p_;
      }
    } else if (c == point_char_) {
      // A number written from its point, such as ".5".
      ReadNumber(/*hex=*/false);
    } else if (c == '\'' || c == '"') {
      // The literal runs to the next quote of the same kind, with no escape. An unclosed quote
      // takes the rest of the text. The token keeps its quotes.
      literal_ = true;
      const size_t close = s_.find(c, p_ + 1);
      p_ = close == std::string_view::npos ? s_.size() : close + 1;
    } else if (IsIdentChar(c) && !IsDigit(c)) {
      while (p_ < s_.size() && IsIdentChar(s_[p_])) ++p_;
    } else if (IsDigit(c)) {
      ReadNumber(/*hex=*/false);
    } else {
      // Operators are one byte, extended to two for pairs such as "<=", "<>", "&&", "||", ":=" and
      // "!=".
      ++p_;
      const char next = p_ < s_.size() ? s_[p_] : '\0';
      switch (c) {
        case '<':
        case '>':
        case '=':
          if (next == '<' || next == '=' || next == '>') ++p_;
          break;
        case '&':
        case '|':
          if (next == c) ++p_;
          break;
        case ':':
        case '!':
          if (next == '=') ++p_;
          break;
        case '+':
        case '-': {
          const char doubled[3] = {c, c, '\0'};
          int32_t index = 0;
          // "++" or "--" is one token only when the words list defines it; otherwise "--5" scans
          // as two signs, which CheckTokens merges.
          if (next == c && words_.Search(doubled, &index)) ++p_;
          break;
        }
        default:
          break;
      }
    }
    *literal = literal_;
    // Trimming can leave an empty token, for example a lone tab.
    return TrimControls(s_.substr(start, p_ - start));
  }

 private:
  // Reads integer digits, an optional fraction and an optional exponent. "12.5e-3" is a single
  // token.
  void ReadNumber(bool hex) {
    literal_ = true;
    auto digit = [hex](char ch) { return hex ? IsHexDigit(ch) : IsDigit(ch); };
    while (p_ < s_.size() && digit(s_[p_])) ++p_;
    // "1.AND." is the number 1 and the operator.
    size_t dotted = 0;
    if (DottedWordAt(s_.substr(p_), &dotted) != Dotted::kNone) return;
    if (p_ < s_.size() && s_[p_] == point_char_) {
      ++p_;
      while (p_ < s_.size() && digit(s_[p_])) ++p_;
    }
    // Only a lowercase 'e' opens an exponent. In hex mode 'e' is a digit and has already been
    // consumed, so only decimal numbers get one.
    if (p_ < s_.size() && s_[p_] == 'e') {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      while (p_ < s_.size() && IsDigit(s_[p_])) ++p_;
    }
  }

  std::string_view s_;
  size_t p_ = 0;
  bool literal_ = false;
  char hex_prefix_;
  char point_char_;
  const TExpressList& words_;
};

}  // namespace

// The result block starts zero-filled with kBufferStep bytes, and both the buffer and the cursor
// point at its start.
TCustomExpressionParser::TCustomExpressionParser()
    : result_block_(new char[kBufferStep]()),
      result_buffer_(result_block_.get()),
      result_cursor_(result_buffer_),
      words_(std::make_unique<TExpressList>()) {}

TCustomExpressionParser::~TCustomExpressionParser() { FreeCompiled(); }

std::unique_ptr<TExprNode> TCustomExpressionParser::NewNode() {
  return std::make_unique<TExprNode>();
}

// The chain owns its nodes through Next, so resetting the head releases every linked node. The
// literal words go too, while words_ keeps its entries.
void TCustomExpressionParser::FreeCompiled() {
  chain_head_.reset();
  chain_tail_ = nullptr;
  literals_.FreeAll();
}

void TCustomExpressionParser::Reset() { FreeCompiled(); }

// The returned pointer stays valid until FreeCompiled.
TExprWord* TCustomExpressionParser::AddLiteral(std::unique_ptr<TExprWord> word) {
  TExprWord* raw = word.get();
  literals_.Add(std::move(word));
  return raw;
}

// ---- Compile ---------------------------------------------------------------------

void TCustomExpressionParser::Compile(std::string_view text) {
  // Any previous expression goes first, so a failure leaves nothing compiled.
  FreeCompiled();
  TExprCollection tokens;
  try {
    Tokenize(text, tokens);
    // A blank text leaves an empty chain, for which ResultKind() gives vkUnknown.
    if (tokens.Count() == 0) return;
    CheckTokens(tokens);
    NodeRef root = BuildTree(tokens, 0, tokens.Count() - 1, 0);
    if (!root) throw EParserException("Operator/function missing");
    ResolveArguments(root.get());
    if (folding_) FoldConstants(root);
    // FoldConstants may have linked and run subtrees in the result buffer. Rewinding the cursor
    // lets the root's first node start the buffer again.
    chain_head_.reset();
    chain_tail_ = nullptr;
    result_cursor_ = result_buffer_;
    Link(root, &result_block_, &result_buffer_, &result_cursor_, &result_capacity_);
  } catch (...) {
    FreeCompiled();
    throw;
  }
}

void TCustomExpressionParser::Tokenize(std::string_view text, TExprCollection& tokens) {
  Scanner scanner(TrimControls(text), hex_prefix_, point_char_, *words_);
  while (!scanner.AtEnd()) {
    // Checked before each token, so a text can yield at most kMaxTokens tokens.
    if (tokens.Count() >= kMaxTokens) throw EParserException("Expression too long");
    bool literal = false;
    const std::string token(scanner.Next(&literal));
    if (literal) {
      std::unique_ptr<TExprWord> word;
      // The whole token, prefix included, goes to StrToInt.
      if (!token.empty() && token.front() == hex_prefix_) {
        word = std::make_unique<TIntegerConstant>(platform::StrToInt(token));
      } else if (!token.empty() && (token.front() == '\'' || token.front() == '"')) {
        word = std::make_unique<TStringConstant>(token);
      } else if (token.find(point_char_) != std::string::npos) {
        std::string number = token;
        // The text is converted with the platform's decimal separator. With point character '.'
        // and separator ',', "2.5" becomes "2,5".
        std::replace(number.begin(), number.end(), point_char_, platform::DecimalSeparator());
        word = std::make_unique<TFloatConstant>(number, number);
      } else {
        word = std::make_unique<TIntegerConstant>(platform::StrToInt(token));
      }
      tokens.Add(AddLiteral(std::move(word)));
    } else if (size_t dotted = 0;
               !token.empty() && DottedWordAt(token, &dotted) != Dotted::kNone) {
      // The dots are stripped, so ".and." is looked up as "AND".
      const std::string word = UpperAscii(token.substr(1, token.size() - 2));
      const Dotted kind = DottedWord(word);
      int32_t index = 0;
      // .T., .Y., .F. and .N. become boolean literals, while the operators must exist in words_
      // under their plain names.
      if (kind != Dotted::kOperator) {
        tokens.Add(AddLiteral(std::make_unique<TBooleanConstant>(token, kind == Dotted::kTrue)));
      } else if (words_->Search(word, &index)) {
        tokens.Add(words_->Get(index).get());
      } else {
        throw EParserException("Unknown variable '" + token + "' found.");
      }
    } else if (!token.empty()) {
      int32_t index = 0;
      if (!words_->Search(token, &index)) {
        // Gives a derived parser the chance to define the name, for example as a field variable;
        // the name is then searched again.
        ResolveName(token);
        if (!words_->Search(token, &index)) {
          throw EParserException("Unknown variable '" + token + "' found.");
        }
      }
      tokens.Add(words_->Get(index).get());
    }
  }
}

void TCustomExpressionParser::CheckTokens(TExprCollection& tokens) {
  // Counts only; bracket order is checked by the later rules and BuildTree.
  int64_t balance = 0;
  for (int32_t i = 0; i < tokens.Count(); ++i) {
    if (IsKind(tokens.Get(i), vkOpenBracket)) ++balance;
    if (IsKind(tokens.Get(i), vkCloseBracket)) --balance;
  }
  if (balance != 0) throw EParserException("Unequal brackets");

  auto is_sign = [](const TExprWord* word) {
    return word->Symbol() == "-" || word->Symbol() == "+";
  };
  for (int32_t i = 0; i < tokens.Count(); ++i) {
    TExprWord* word = tokens.Get(i);
    TExprWord* prev = i > 0 ? tokens.Get(i - 1) : nullptr;
    // A sign is unary at the start of the text, after a comma, after "(" or after a two-argument
    // operator.
    if (is_sign(word) &&
        (prev == nullptr || IsKind(prev, vkComma) || IsKind(prev, vkOpenBracket) ||
         (prev->HasPrecedence() && prev->MaxFunctionArg() == 2))) {
      // Runs of signs collapse into one. For "- - + - 5" the sign goes -1, +1, +1, -1, and the
      // three signs after the first are deleted.
      int sign = word->Symbol() == "-" ? -1 : 1;
      int32_t j = i + 1;
      while (j < tokens.Count() && is_sign(tokens.Get(j))) {
        if (tokens.Get(j)->Symbol() == "-") sign = -sign;
        ++j;
      }
      tokens.Delete(i + 1, j - (i + 1));
      int32_t index = 0;
      // Without a "-@" or "+@" word the first sign stays as typed, while the signs after it are
      // already gone.
      if (words_->Search(sign < 0 ? "-@" : "+@", &index)) {
        tokens.InsertAt(i, words_->Get(index).get());
        tokens.Delete(i + 1, 1);
        word = tokens.Get(i);
      }
    }
    TExprWord* next = i + 1 < tokens.Count() ? tokens.Get(i + 1) : nullptr;
    // Rejects two adjacent values, such as "NAME 5".
    if (next != nullptr && IsValueWord(word) && IsValueWord(next)) {
      throw EParserException("Missing operator between '" + word->Symbol() + "' and '" +
                             next->Symbol() + "'");
    }
    if (IsKind(word, vkOpenBracket) && (next == nullptr || IsKind(next, vkCloseBracket))) {
      throw EParserException("Empty brackets ()");
    }
    if (IsKind(word, vkCloseBracket) && next != nullptr && IsKind(next, vkOpenBracket)) {
      throw EParserException("Missing operator between )(");
    }
    if (IsKind(word, vkCloseBracket) && next != nullptr && IsValueWord(next)) {
      throw EParserException("Missing operator between ) and constant/variable");
    }
    if (IsKind(word, vkOpenBracket) && prev != nullptr && IsValueWord(prev)) {
      throw EParserException("Missing operator between constant/variable and (");
    }
  }
}

// Builds the subtree for tokens first..last. The returned node owns its children, and depth counts
// the recursion.
TCustomExpressionParser::NodeRef TCustomExpressionParser::BuildTree(const TExprCollection& tokens,
                                                                    int32_t first, int32_t last,
                                                                    int depth) {
  // Bounds the recursion here and in the recursive calls ResolveArguments and FoldConstants make
  // over the tree.
  if (depth > kMaxNestingDepth) throw EParserException("Expression nested too deeply");
  auto is = [&tokens](int32_t q, TValueKind kind) { return IsKind(tokens.Get(q), kind); };

  // Strip brackets that enclose the whole range: (((a)) becomes a, (a)+(b)
  // stays whole, ((a)+(b)) loses one pair.
  int32_t k = 0;
  while (first + k < last && is(first + k, vkOpenBracket)) ++k;
  int32_t m = 0;
  while (last - m > first && is(last - m, vkCloseBracket)) ++m;
  // Only as many pairs as there are both leading "(" and trailing ")" can enclose the range.
  k = std::min(k, m);
  if (k > 0) {
    int32_t level = k;
    int32_t lowest = k;
    // The walk tracks the bracket level. lowest becomes the fewest leading brackets still open at
    // any point, and only that many pairs enclose everything.
    for (int32_t q = first + k; q <= last - level && level > 0; ++q) {
      if (is(q, vkOpenBracket)) {
        ++level;
      } else if (is(q, vkCloseBracket)) {
        --level;
        lowest = std::min(lowest, level);
      }
    }
    if (lowest > 0) {
      first += lowest;
      last -= lowest;
    }
  }
  // Reached when stripping leaves nothing between the brackets.
  if (first > last) return nullptr;

  NodeRef node = NewNode();
  if (first == last) {
    TExprWord* word = tokens.Get(first);
    node->Word = word;
    node->Routine = word->Routine();
    // A value's node points at its storage, and for fixed-width strings also at its width.
    if (IsValueWord(word)) {
      node->Args[0] = word->ValueRef();
      if (word->FixedWidth() >= 0) node->Args[1] = word->WidthRef();
    } else if (!word->IsCallable()) {
      // A lone bracket or comma.
      throw EParserException("Operator/function missing");
    }
    return node;
  }

  // The loosest operator outside brackets; ties go to the leftmost, so
  // operators of equal precedence group from the right.
  int32_t chosen = -1;
  int32_t chosen_precedence = 0;
  int32_t level = 0;
  for (int32_t q = first; q <= last; ++q) {
    TExprWord* word = tokens.Get(q);
    if (level == 0 && word->HasPrecedence()) {
      // Only functions have precedence.
      const int32_t precedence = static_cast<TFunction*>(word)->Precedence();
      // A larger Precedence binds more loosely.
      if (chosen < 0 || precedence > chosen_precedence) {
        chosen = q;
        chosen_precedence = precedence;
      }
    }
    if (is(q, vkOpenBracket)) ++level;
    if (is(q, vkCloseBracket)) --level;
  }
  if (chosen >= 0) {
    node->Word = tokens.Get(chosen);
    node->Routine = node->Word->Routine();
    int slot = 0;
    // A prefix operator at `first`, such as "-@", gets its operand in slot 0, and a postfix one
    // gets only a left child.
    if (chosen > first) node->Children[slot++] = BuildTree(tokens, first, chosen - 1, depth + 1);
    if (chosen < last) node->Children[slot++] = BuildTree(tokens, chosen + 1, last, depth + 1);
    return node;
  }

  // With no operator at level 0, the range must be a call such as "F(a, b)".
  TExprWord* function = tokens.Get(first);
  if (!function->IsCallable()) throw EParserException("Operator/function missing");
  node->Word = function;
  node->Routine = function->Routine();
  // A callable not followed by "(" becomes a node without children.
  if (!is(first + 1, vkOpenBracket)) return node;
  int slot = 0;
  auto add_argument = [&](int32_t a, int32_t b) {
    // Catches empty arguments, as in "F(,x)" or "F(x,)".
    if (a > b) {
      throw EParserException("Missing argument in call of '" + function->Symbol() + "'");
    }
    if (slot == kMaxFunctionArgs) {
      throw EParserException("Function or operand has too many arguments");
    }
    node->Children[slot++] = BuildTree(tokens, a, b, depth + 1);
  };
  // Walks from the call's "(" and splits at commas on level 1 only. "F(a,(b,c))" gets the two
  // arguments a and (b,c). The loop stops at the bracket that closes the call.
  int32_t q = first + 1;
  level = 1;
  int32_t a = first + 2;
  while (q < last && level != 0) {
    ++q;
    if (is(q, vkOpenBracket)) {
      ++level;
    } else if (is(q, vkCloseBracket)) {
      --level;
    } else if (is(q, vkComma) && level == 1) {
      add_argument(a, q - 1);
      a = q + 1;
    }
  }
  add_argument(a, q - 1);
  return node;
}

void TCustomExpressionParser::ResolveArguments(TExprNode* node) {
  // A subtree's overload choice does not depend on its parent: resolving it
  // again while the parent tries its overloads would change nothing (and
  // cost time exponential in the depth).
  if (node->ArgumentsResolved) return;
  // Overloads are adjacent entries of words_ with equal symbols. On a mismatch the node moves to
  // the next one and retries; the error reported comes from the last overload tried.
  enum class Error { kNone, kMismatch, kTooFew, kTooMany } error;
  bool switched;
  do {
    error = Error::kNone;
    switched = false;
    const TExprWord* word = node->Word;
    const int32_t max_args = std::min<int32_t>(word->MaxFunctionArg(), kMaxFunctionArgs);
    int32_t i = 0;
    while (i < max_args && node->Children[i] && error == Error::kNone) {
      ResolveArguments(node->Children[i].get());
      // The signature holds one letter per argument position, and the child's word, already
      // resolved, gives the kind it must match.
      const uint8_t letter = static_cast<uint8_t>(word->Signature()[static_cast<size_t>(i)]);
      if (LetterToKind(letter) != node->Children[i]->Word->ResultKind()) error = Error::kMismatch;
      ++i;
    }
    // i counts the children checked, so missing required arguments give kTooFew.
    if (error == Error::kNone && i < word->MinFunctionArg()) error = Error::kTooFew;
    int32_t children = 0;
    while (children < kMaxFunctionArgs && node->Children[children]) ++children;
    if (error == Error::kNone && children > word->MaxFunctionArg()) error = Error::kTooMany;
    if (error != Error::kNone) {
      const int32_t index = words_->IndexOf(word);
      if (index >= 0 && index + 1 < words_->Count() &&
          CompareSymbols(words_->Get(index + 1)->Symbol(), word->Symbol()) == 0) {
        node->Word = words_->Get(index + 1).get();
        node->Routine = node->Word->Routine();
        switched = true;
      }
    }
  } while (error != Error::kNone && switched);
  switch (error) {
    case Error::kNone: break;
    case Error::kTooFew: throw EParserException("Function or operand has too few arguments");
    case Error::kMismatch: throw EParserException("Argument type mismatch");
    case Error::kTooMany: throw EParserException("Function or operand has too many arguments");
  }
  node->ArgumentsResolved = true;
}

// A subtree varies when its word Varies or any argument subtree does.
bool TCustomExpressionParser::HasVariable(const TExprNode* node) const {
  if (node->Word->Varies()) return true;
  const int32_t max_args = std::min<int32_t>(node->Word->MaxFunctionArg(), kMaxFunctionArgs);
  for (int32_t i = 0; i < max_args; ++i) {
    if (node->Children[i] && HasVariable(node->Children[i].get())) return true;
  }
  return false;
}

// Subtrees that vary keep their root and are searched for constant parts. Constant subtrees are
// run once and replaced by a literal.
void TCustomExpressionParser::FoldConstants(NodeRef& node) {
  if (HasVariable(node.get())) {
    const int32_t max_args = std::min<int32_t>(node->Word->MaxFunctionArg(), kMaxFunctionArgs);
    for (int32_t i = 0; i < max_args; ++i) {
      if (node->Children[i]) FoldConstants(node->Children[i]);
    }
    return;
  }
  // A lone constant is already as folded as it can get.
  if (IsValueWord(node->Word)) return;

  // Run the subtree once on its own, then put a constant in its place. The
  // temporary chain goes whatever happens.
  struct ChainGuard {
    TCustomExpressionParser* parser;
    ~ChainGuard() {
      parser->chain_head_.reset();
      parser->chain_tail_ = nullptr;
    }
  } guard{this};
  chain_head_.reset();
  chain_tail_ = nullptr;
  // The subtree writes its result at the start of the result buffer, where the conversions below
  // read it.
  result_cursor_ = result_buffer_;
  Link(node, &result_block_, &result_buffer_, &result_cursor_, &result_capacity_);
  Run();
  std::unique_ptr<TExprWord> constant;
  // A string is read up to its terminating zero, a boolean from one byte, and numbers by copying
  // their bytes.
  switch (ChainResultKind()) {
    case vkString: {
      const std::string text(result_buffer_);
      constant = std::make_unique<TStringConstant>(text, text);
      break;
    }
    case vkBoolean:
      constant = std::make_unique<TBooleanConstant>(std::string(), result_buffer_[0] != 0);
      break;
    case vkFloat: {
      double value;
      std::memcpy(&value, result_buffer_, sizeof value);
      constant = std::make_unique<TFloatConstant>(std::string(), value);
      break;
    }
    case vkInteger: {
      int32_t value;
      std::memcpy(&value, result_buffer_, sizeof value);
      constant = std::make_unique<TIntegerConstant>(value);
      break;
    }
    default:
      // No literal or operator without variables yields another kind.
      throw EParserException("Operator/function missing");
  }
  // The replacement node is resolved already and points at the constant's value.
  NodeRef folded = NewNode();
  folded->Word = AddLiteral(std::move(constant));
  folded->Routine = folded->Word->Routine();
  folded->Args[0] = folded->Word->ValueRef();
  folded->ArgumentsResolved = true;
  // Link moved the old subtree's nodes into the temporary chain, which the guard frees on return.
  // The parent's slot now holds the constant.
  node = std::move(folded);
}

// Appends the subtree to the chain in post-order, with each node after its arguments. `block`,
// `buffer`, `cursor` and `capacity` describe the destination its result goes to.
void TCustomExpressionParser::Link(NodeRef& node, std::unique_ptr<char[]>* block, char** buffer,
                                   char** cursor, int32_t* capacity) {
  TExprNode* n = node.get();
  // For a concatenation "A + B", both operands link into this same destination, so their texts
  // append one after the other.
  if (n->Routine == nullptr) {
    // Text concatenation: the operands append into this destination in
    // turn, and the operator itself disappears.
    for (NodeRef& child : n->Children) {
      if (child) Link(child, block, buffer, cursor, capacity);
    }
    node.reset();
    return;
  }
  // Link-time mark only: the first node linked into a destination starts it;
  // the cursor is moved off the start so that later ones do not.
  n->StartsBuffer = *cursor == *buffer;
  if (n->StartsBuffer) *cursor = *buffer + 1;
  // Each argument gets its own kBufferStep block, which its subtree fills before this node runs.
  for (int i = 0; i < kMaxFunctionArgs; ++i) {
    if (!n->Children[i]) continue;
    n->ArgBlocks[i].reset(new char[kBufferStep]);
    n->Args[i] = n->ArgBlocks[i].get();
    n->ArgCursors[i] = n->Args[i];
    n->ArgCapacities[i] = kBufferStep;
    Link(n->Children[i], &n->ArgBlocks[i], &n->Args[i], &n->ArgCursors[i],
         &n->ArgCapacities[i]);
  }
  // Dest holds pointers to the destination's block, start, cursor and capacity.
  n->Dest = TDynamicType(block, buffer, cursor, capacity);
  // Every node shares the parser's collation_, so a later change of it reaches nodes already
  // compiled.
  n->Collation = &collation_;
  // `n` stays valid after the move, because ownership goes to the chain.
  if (chain_head_) {
    chain_tail_->Next = std::move(node);
  } else {
    chain_head_ = std::move(node);
  }
  chain_tail_ = n;
}

// ---- Running and maintenance ----------------------------------------------------

void TCustomExpressionParser::Run() {
  for (TExprNode* node = chain_head_.get(); node != nullptr; node = node->Next.get()) {
    // Rewinding only at the starting node lets later operands of a concatenation append instead of
    // overwrite.
    if (node->StartsBuffer) node->Dest.Rewind();
    node->Routine(node);
  }
}

// The tail is the last node linked, which is the outermost node left after Link.
TValueKind TCustomExpressionParser::ChainResultKind() const {
  return chain_tail_ != nullptr ? chain_tail_->Word->ResultKind() : vkUnknown;
}

TValueKind TCustomExpressionParser::ResultKind() const { return ChainResultKind(); }

// Repoints the compiled chain from `old_word` to `new_word`: nodes that use the word, and
// arguments that pointed at its value or width.
void TCustomExpressionParser::ReplaceWord(TExprWord* old_word, TExprWord* new_word) {
  if (old_word->MaxFunctionArg() != new_word->MaxFunctionArg()) {
    throw platform::Exception("Cannot replace variable/function MaxFunctionArg doesn't match");
  }
  // Both addresses are taken before the loop so that each argument can be matched against them.
  char* const old_value = old_word->ValueRef();
  char* const old_width = old_word->WidthRef();
  for (TExprNode* node = chain_head_.get(); node != nullptr; node = node->Next.get()) {
    if (node->Word == old_word) {
      node->Word = new_word;
      node->Routine = new_word->Routine();
    }
    for (char*& arg : node->Args) {
      if (arg == nullptr) continue;
      if (arg == old_value) {
        arg = new_word->ValueRef();
      } else if (arg == old_width) {
        arg = new_word->WidthRef();
      }
    }
  }
}

void TCustomExpressionParser::AddIntegerVariable(const std::string& symbol, int32_t* target) {
  AddVariable(std::make_shared<TIntegerVariable>(symbol, target));
}

void TCustomExpressionParser::AddLargeIntVariable(const std::string& symbol, int64_t* target) {
  AddVariable(std::make_shared<TLargeIntVariable>(symbol, target));
}

void TCustomExpressionParser::AddDateTimeVariable(const std::string& symbol, TDateTime* target) {
  AddVariable(std::make_shared<TDateTimeVariable>(symbol, target));
}

void TCustomExpressionParser::AddFloatVariable(const std::string& symbol, double* target) {
  AddVariable(std::make_shared<TFloatVariable>(symbol, target));
}

void TCustomExpressionParser::AddStringVariable(const std::string& symbol, const char** target) {
  // A width of -1 marks a string without fixed width, so BuildTree gives it no width argument.
  AddVariable(std::make_shared<TStringVariable>(symbol, target, -1));
}

void TCustomExpressionParser::AddFixedStringVariable(const std::string& symbol,
                                                     const char** target, int32_t width) {
  AddVariable(std::make_shared<TStringVariable>(symbol, target, width));
}

void TCustomExpressionParser::AddVariable(std::shared_ptr<TExprWord> variable) {
  int32_t index = 0;
  // A word with the same symbol is replaced: the chain is repointed before the old word is freed,
  // so no node is left pointing at it.
  if (words_->Search(variable->Symbol(), &index)) {
    ReplaceWord(words_->Get(index).get(), variable.get());
    words_->AtFree(index);
  }
  words_->Insert(std::move(variable));
}

void TCustomExpressionParser::RemoveWord(const std::string& symbol,
                                         std::shared_ptr<TExprWord> replacement) {
  // Without a replacement, a compiled chain would keep pointing at the removed word, so removal is
  // refused while an expression is compiled. With a replacement, it behaves like AddVariable.
  if (!replacement && chain_head_) {
    throw platform::Exception("Cannot undefine function/variable while expression present");
  }
  int32_t index = 0;
  if (words_->Search(symbol, &index)) {
    if (replacement) ReplaceWord(words_->Get(index).get(), replacement.get());
    words_->AtFree(index);
  }
  if (replacement) words_->Insert(std::move(replacement));
}
