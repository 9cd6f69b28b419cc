// The vocabulary of the expression language: every operator and function
// word with its signature, result kind, precedence and routine, kept in
// seven process-wide word lists that parsers copy from.
//
//   list               | holds
//   -------------------+----------------------------------------------------
//   GeneralWords       | ( ) , and + - * / per operand kinds; = < > <= >= <>
//                      | for numbers; NOT AND OR; STR DTOS SUBSTR UPPERCASE
//                      | LOWERCASE
//   NoCaseOrderWords   | < > <= >= <> on texts, ignoring case
//   NoCaseEqualWords   | = on texts, ignoring case
//   NoCasePatternWords | = on texts, ignoring case, with '*' patterns
//   CaseOrderWords     | < > <= >= <> on texts, case counts
//   CaseEqualWords     | = on texts, case counts
//   CasePatternWords   | = on texts, case counts, with '*' patterns
//
// 117 words in all. Precedence (the larger, the looser): + - * / 40,
// comparisons 80, NOT 85, AND 90, OR 100. Symbols are found without regard
// to ASCII case; SUBS, UPPER and LOWER are aliases of SUBSTR, UPPERCASE and
// LOWERCASE.
//
// Numbers: I with I wraps in 32 bits and "/" truncates toward zero; with an
// F the operation runs in extended precision and rounds once to a double; L
// with L or I runs in 64 bits. Integer division by zero raises
// platform::Exception "Division by zero"; a float one "Floating point
// division by zero" (0/0: "Invalid floating point operation"). Text
// comparisons go through the executing node's TextCollation.
//
// Deliberate limits, where the language leaves a value unbounded: STR
// widths are at most 255 characters and its decimals at most 18 (float) or
// 255 (integer); SUBSTR with a start below 1 or a negative count gives the
// empty text.
#ifndef EXPR_WORD_LIBRARY_H_
#define EXPR_WORD_LIBRARY_H_

#include "expr/expr_word.h"

struct ExprWordLists {
  TExpressList GeneralWords;
  TExpressList NoCaseOrderWords;
  TExpressList NoCaseEqualWords;
  TExpressList NoCasePatternWords;
  TExpressList CaseOrderWords;
  TExpressList CaseEqualWords;
  TExpressList CasePatternWords;
};

// The lists, built on first use with every word inserted in registration
// order. The reference stays valid until FreeExprWords().
ExprWordLists& ExprWords();
// Frees the lists at engine shutdown; words that parsers still hold live on
// until those release them. The next ExprWords() builds new lists.
void FreeExprWords();

// Fills `words` (emptied first) with the vocabulary for the settings: all of
// GeneralWords, then the ordering words of the case rule, then its pattern
// "=" when `allow_partial_match`, else its plain "=". Within `words` the
// overloads of a symbol stand in registration order, a text comparison
// ahead of the number comparisons of its symbol.
void LoadExprWords(TExpressList& words, bool ignore_case, bool allow_partial_match);

#endif  // EXPR_WORD_LIBRARY_H_
