// TCustomExpressionParser: compiles the text of an expression into a chain
// of nodes and runs that chain to produce one value.
//
// Compilation runs in fixed stages: the text is cut into tokens (each a
// word); signs are folded and neighbouring tokens checked; a tree is built
// by bracket and precedence rules; every node's arguments are tested against
// its word's signature, trying the next overload of the same symbol when
// they do not fit; subtrees without variables are computed once and replaced
// by constants; the tree is laid out as a chain in post-order, each argument
// writing into a buffer of its own. Running the chain calls the nodes'
// routines in order; the last leaves the value in the result buffer.
//
// The parser holds no words of its own: a descendant fills Words() in
// LoadWords() and defines variables in ResolveName() for names the list
// does not hold.
//
//   parser.Compile("AMOUNT * 2 > 10");  // after Reset(); variables defined
//   amount = 7;                          // the variable's storage
//   parser.Run();
//   bool big = parser.ResultBuffer()[0] != 0;  // kind: parser.ResultKind()
//
// Compile errors are EParserException with the messages below, unless noted:
//   "Unequal brackets"
//   "Missing operator between '<a>' and '<b>'"      two values side by side
//   "Empty brackets ()"
//   "Missing operator between )("
//   "Missing operator between ) and constant/variable"
//   "Missing operator between constant/variable and ("
//   "Operator/function missing"
//   "Missing argument in call of '<name>'"           F(a,,b), F(a,)
//   "Function or operand has too few arguments"
//   "Argument type mismatch"
//   "Function or operand has too many arguments"     also for more than six
//   "Unknown variable '<name>' found."
//   "Expression nested too deeply"                   beyond kMaxNestingDepth
//   "Expression too long"                            beyond kMaxTokens
// A number that does not convert raises platform::EConvertError; a constant
// subtree whose value cannot be computed (1/0) raises its evaluation error
// (platform::Exception "Division by zero" ...); ResolveName's errors pass
// through. After a failed Compile the parser holds no chain. Whatever the
// text, compiling never reads or writes outside its buffers.
#ifndef EXPR_EXPR_PARSER_H_
#define EXPR_EXPR_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbf/common.h"
#include "expr/expr_word.h"
#include "expr/parser_exception.h"
#include "expr/sorted_collection.h"
#include "expr/text_collation.h"

class TCustomExpressionParser {
 public:
  // How deeply operators and calls may nest; deeper texts are rejected
  // rather than risk the stack.
  static constexpr int kMaxNestingDepth = 1000;
  // How many tokens a text may have; longer texts are rejected rather than
  // take quadratic time.
  static constexpr int32_t kMaxTokens = 16384;

  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Builds the chain for `text`, replacing any chain held before. An empty
  // text, or one of blanks only, compiles to an empty chain.
  void Compile(std::string_view text);
  // Runs the chain once; the value is then at ResultBuffer(). Nothing on an
  // empty parser. Errors of routines pass on; the chain stays intact.
  void Run();
  // The expression's value after Run. The address may change when a later
  // run outgrows the buffer: read the value before running again.
  const char* ResultBuffer() const { return result_buffer_; }

  // Kind of the compiled value: that of the last node's word; vkUnknown
  // when the chain is empty.
  virtual TValueKind ResultKind() const;
  // Frees the compiled chain and the literal words made for it.
  virtual void Reset();
  // Puts `new_word` in place of `old_word` in the compiled chain (node words,
  // routines, and argument addresses that held the old word's ValueRef or
  // WidthRef). Throws platform::Exception ("Cannot replace variable/function
  // MaxFunctionArg doesn't match") when the two take different numbers of
  // arguments.
  virtual void ReplaceWord(TExprWord* old_word, TExprWord* new_word);
  virtual std::string ExpressionText() const = 0;

  // Variables over the caller's storage, which must outlive the parser's use
  // of them. A string variable's target holds the address of a
  // zero-terminated text; a fixed one's the address of exactly `width`
  // bytes.
  void AddIntegerVariable(const std::string& symbol, int32_t* target);
  void AddLargeIntVariable(const std::string& symbol, int64_t* target);
  void AddDateTimeVariable(const std::string& symbol, TDateTime* target);
  void AddFloatVariable(const std::string& symbol, double* target);
  void AddStringVariable(const std::string& symbol, const char** target);
  void AddFixedStringVariable(const std::string& symbol, const char** target, int32_t width);
  // Defines `variable`, replacing a word of the same symbol (also in the
  // chain).
  void AddVariable(std::shared_ptr<TExprWord> variable);
  // Removes the word found for `symbol` and, with a replacement, puts that in
  // its place. Without a replacement while a chain exists, throws
  // platform::Exception ("Cannot undefine function/variable while expression
  // present").
  void RemoveWord(const std::string& symbol, std::shared_ptr<TExprWord> replacement);

  TExpressList& Words() { return *words_; }
  const TExprNode* ChainHead() const { return chain_head_.get(); }

  // The text rules of comparisons and case conversion; the user's default
  // locale over ANSI texts unless a descendant chooses otherwise. Changing
  // them does not recompute constants already folded.
  const TextCollation& Collation() const { return collation_; }
  void SetCollation(const TextCollation& collation) { collation_ = collation; }

 protected:
  // Sets up the fields and an empty word list. Virtual calls do not reach a
  // descendant from here: the descendant calls LoadWords() at the end of its
  // own constructor.
  TCustomExpressionParser();

  virtual std::unique_ptr<TExprNode> NewNode();
  virtual void LoadWords() = 0;
  // Called for a name Words() does not hold; may define a variable of it.
  virtual void ResolveName(const std::string& symbol) = 0;

  char hex_prefix_ = '$';
  char point_char_ = '.';
  const bool folding_ = true;

 private:
  using NodeRef = std::unique_ptr<TExprNode>;

  void FreeCompiled();
  TValueKind ChainResultKind() const;
  void Tokenize(std::string_view text, TExprCollection& tokens);
  void CheckTokens(TExprCollection& tokens);
  NodeRef BuildTree(const TExprCollection& tokens, int32_t first, int32_t last, int depth);
  void ResolveArguments(TExprNode* node);
  bool HasVariable(const TExprNode* node) const;
  void FoldConstants(NodeRef& node);
  void Link(NodeRef& node, std::unique_ptr<char[]>* block, char** buffer, char** cursor,
            int32_t* capacity);
  TExprWord* AddLiteral(std::unique_ptr<TExprWord> word);

  TOCollection<std::unique_ptr<TExprWord>> literals_;  // literal and folded constants
  TExprNode* chain_tail_ = nullptr;
  NodeRef chain_head_;
  std::unique_ptr<char[]> result_block_;
  char* result_buffer_ = nullptr;
  char* result_cursor_ = nullptr;
  int32_t result_capacity_ = kBufferStep;
  std::unique_ptr<TExpressList> words_;
  TextCollation collation_;
};

#endif  // EXPR_EXPR_PARSER_H_
