// A parser over a few variables of the test's own, with the vocabulary of
// the expression language, for tests of the compiler and the routines
// without a table.
#ifndef TESTS_EXPR_TEST_PARSER_H_
#define TESTS_EXPR_TEST_PARSER_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "expr/expr_parser.h"
#include "expr/word_library.h"
#include "platform/locale_format.h"
#include "tests/support/system_locale.h"

class TestParser : public TCustomExpressionParser {
 public:
  explicit TestParser(bool ignore_case = true, bool allow_partial_match = false)
      : ignore_case_(ignore_case), allow_partial_match_(allow_partial_match) {
    LoadWords();
  }

  std::string ExpressionText() const override { return {}; }

  // The variables every test may use: N, M (I), X (F), BIG (L), DAY (D),
  // NAME (fixed width 10), CITY (zero-terminated).
  void DefineVariables() {
    AddIntegerVariable("N", &n);
    AddIntegerVariable("M", &m);
    AddFloatVariable("X", &x);
    AddLargeIntVariable("BIG", &big);
    AddDateTimeVariable("DAY", &day);
    AddFixedStringVariable("NAME", &name, 10);
    AddStringVariable("CITY", &city);
  }

  // Defines "-@" and "+@", the prefix signs that sign folding turns a run
  // of signs into.
  void DefinePrefixSigns() {
    Words().Insert(TFunction::CreateOperator("-@", "I", vkInteger, Negate, 30));
    Words().Insert(TFunction::CreateOperator("+@", "I", vkInteger, Keep, 30));
  }

  // The value of the last Run, written as "<kind letter>:<value>".
  std::string Shown() const {
    const char* value = ResultBuffer();
    char text[64];
    switch (ResultKind()) {
      case vkInteger: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return "I:" + std::to_string(v);
      }
      case vkLargeInt: {
        int64_t v;
        std::memcpy(&v, value, 8);
        return "L:" + std::to_string(v);
      }
      case vkFloat:
      case vkDateTime: {
        double v;
        std::memcpy(&v, value, 8);
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(ResultKind() == vkFloat ? "F:" : "D:") + text;
      }
      case vkBoolean:
        return std::string("B:") + (value[0] != 0 ? "1" : "0");
      case vkString:
        return "S:" + std::string(value);
      default:
        return "?";
    }
  }

  // Compiles and runs `text`; the value as Shown(), or "error: <message>".
  std::string Eval(const std::string& text) {
    try {
      Compile(text);
      Run();
      return Shown();
    } catch (const platform::Exception& e) {
      return "error: " + e.Message();
    }
  }

  // The symbols of the chain's words, in chain order, separated by blanks.
  std::string Chain() const {
    std::string out;
    for (const TExprNode* node = ChainHead(); node != nullptr; node = node->Next.get()) {
      if (!out.empty()) out += ' ';
      out += node->Word->Symbol();
    }
    return out;
  }

  std::vector<std::string> resolved;  // names ResolveName was asked for

  int32_t n = 0;
  int32_t m = 0;
  double x = 0;
  int64_t big = 0;
  TDateTime day = 0;
  const char* name = "ab        ";
  const char* city = "Boston";

 protected:
  void LoadWords() override { LoadExprWords(Words(), ignore_case_, allow_partial_match_); }
  void ResolveName(const std::string& symbol) override { resolved.push_back(symbol); }

 private:
  static void Negate(TExprNode* node) {
    const int32_t v = -ArgValue<int32_t>(node, 0);
    node->Dest.Store(&v, 4);
  }
  static void Keep(TExprNode* node) { node->Dest.Store(node->Args[0], 4); }

  bool ignore_case_;
  bool allow_partial_match_;
};

// Tests run under an English (United States) system with '.' as the
// decimal separator unless they say otherwise.
class ExprTest : public SystemLocaleTest {
 protected:
  void SetUp() override {
    SystemLocaleTest::SetUp();
    UseSystem(1252, 437, 0x0409);
    platform::SetDecimalSeparator(0);
  }
  void TearDown() override {
    platform::SetDecimalSeparator(0);
    SystemLocaleTest::TearDown();
  }
};

#endif  // TESTS_EXPR_TEST_PARSER_H_
