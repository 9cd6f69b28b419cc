/*
 * Tests the general expression compiler through TestParser. TestParser supplies variables such as
 * n, m, x, BIG, CITY, NAME and DAY, and shows a result as a kind letter, a colon and the value, or
 * as "error: " followed by the message. The tests cover tokens, precedence (operators of equal
 * rank group from the right), the postfix chain of nodes, overload choice, constant folding,
 * dotted dBase words, error messages, limits on nesting and length, and replacing words after a
 * compile. Compile builds the chain, Run evaluates it, Shown reads the result, and Eval returns
 * the shown form for a whole text.
 */
#include "expr/expr_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/locale_format.h"
#include "tests/expr/test_parser.h"
#include "tests/support/raises.h"

namespace {

struct Case {
  const char* text;
  // A shown value is a kind letter, a colon and the value, such as "I:42".
  const char* shown;  // TestParser::Shown(), or "error: <message>"
};

void ExpectAll(TestParser& parser, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The trace names the text of a failing case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parser.Eval(c.text), c.shown);
  }
}

class ParserTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    // Text comparisons in these tests follow this collation.
    parser_.SetCollation(TextCollation());  // the locale chosen above
    parser_.DefineVariables();
  }
  TestParser parser_;
};

// n and m start at 0, so "n+m*2" gives 0, and CITY is "Boston". "1e5" is read as an integer and
// rejected. 2147483648 is one past the 32-bit maximum, and "$123456789" has nine hex digits. In "n
// ++ 1" the second "+" has no left operand, which gives a type mismatch.
TEST_F(ParserTest, Tokens) {
  ExpectAll(parser_, {
      {"  1  ", "I:1"},
      {"\t 42\r\n", "I:42"},
      {"$1F", "I:31"},
      {"$ff + 1", "I:256"},
      {"1.5e3", "F:1500"},
      {"1.5e-1", "F:0.14999999999999999"},
      {".5 + 1", "F:1.5"},
      {"2.", "F:2"},
      {"\"a'b\"", "S:a'b"},
      {"'a\"b'", "S:a\"b"},
      {"'open", "S:'open"},  // no closing mark: up to the end, kept whole
      {"'", "S:"},
      {"n+m*2", "I:0"},     // no blanks needed around symbols
      {"CITY", "S:Boston"},
      {"city", "S:Boston"},  // names without regard to case
      {"n<>m", "B:0"},
      {"n=<m", "error: Unknown variable '=<' found."},
      {"1E3", "error: Unknown variable 'E3' found."},  // an upper-case E ends a number
      {"$xyz", "error: Unknown variable '$xyz' found."},
      {"$", "error: Unknown variable '$' found."},
      {"n && m", "error: Unknown variable '&&' found."},
      {"n || m", "error: Unknown variable '||' found."},
      {"n := 1", "error: Unknown variable ':=' found."},
      {"n != 1", "error: Unknown variable '!=' found."},
      {"2 ^ 3", "error: Unknown variable '^' found."},
      {"n ++ 1", "error: Argument type mismatch"},  // two signs, no "++" word
      {"1e5", "error: '1e5' is not a valid integer value"},
      {"2147483648", "error: '2147483648' is not a valid integer value"},
      {"1.5e", "error: '1.5e' is not a valid floating point value"},
      {".", "error: '.' is not a valid floating point value"},
      {"$1F.5", "error: '$1F.5' is not a valid integer value"},
      {"$123456789", "error: '$123456789' is not a valid integer value"},
  });
}

TEST_F(ParserTest, TwoLiteralsSideBySideAreNamedWithTheirQuotes) {
  // A doubled quote is not an escape: the text is two literals side by side, and the error quotes
  // each of them.
  EXPECT_EQ(parser_.Eval("'it''s'"), "error: Missing operator between ''it'' and ''s''");
}

TEST_F(ParserTest, FloatLiteralsReadThePointWhateverTheUserSeparator) {
  // Literals are always read with '.', but results show the user's ',' (as in '1,5' in the error
  // message). Here a comma only separates arguments.
  platform::SetDecimalSeparator(',');
  ExpectAll(parser_, {
      {"1.5 + 1", "F:2.5"},
      {"STR(3.14159, 8, 2)", "S:    3.14"},
      {"1,5", "error: Operator/function missing"},
      {"1.5 2", "error: Missing operator between '1,5' and '2'"},
  });
}

TEST_F(ParserTest, EmptyTextsCompileToAnEmptyChain) {
  for (const char* text : {"", "   ", "\t\r\n"}) {
    SCOPED_TRACE(text);
    // Texts that are empty or blank compile to no chain and an unknown kind.
    parser_.Compile(text);
    EXPECT_EQ(parser_.ChainHead(), nullptr);
    EXPECT_EQ(parser_.ResultKind(), vkUnknown);
    // Run must also work on an empty chain.
    parser_.Run();
  }
}

TEST_F(ParserTest, PrecedenceAndGrouping) {
  parser_.n = 10;
  parser_.m = 3;
  // Operators of equal rank group from the right, and * shares its rank with +. So 2 * 3 + 4 = 2 *
  // (3 + 4) = 14, and 8 / 4 / 2 = 8 / (4 / 2) = 4.
  ExpectAll(parser_, {
      {"10 - 2 - 3", "I:11"},  // equal precedence groups from the right
      {"2 * 3 + 4", "I:14"},
      {"2 + 3 * 4", "I:14"},
      {"8 / 4 / 2", "I:4"},
      {"(10 - 2) - 3", "I:5"},
      {"(2 * 3) + 4", "I:10"},
      {"((5))", "I:5"},
      {"((n) + (m))", "I:13"},
      {"(n) * ((m) + 1)", "I:40"},
      {"NOT 1 < 2", "B:0"},
      {"NOT n = m", "B:1"},
      {"1 < 2 AND 2 < 3", "B:1"},
      {"1 > 2 AND 2 < 3 OR 1 = 1", "B:1"},   // (a AND b) OR c
      {"1 = 1 OR 2 < 3 AND 1 > 2", "B:1"},   // a OR (b AND c)
      {"n > 5 and m < 5", "B:1"},
      {"not (n > 5)", "B:0"},
      {"UPPER('a') UPPER('b')", "S:A"},  // tokens after a call are not looked at
  });
}

// The chain is the tree written in postfix order. For texts, the "+" adds no node, because both
// operands write into one destination. UPPER appears under its symbol UPPERCASE.
TEST_F(ParserTest, ChainIsThePostOrderOfTheTree) {
  struct ChainCase {
    const char* text;
    const char* chain;
  } cases[] = {
      {"n * 2 + m", "N 2 M + *"},  // n * (2 + m)
      {"n + m * 2", "N M 2 * +"},
      {"UPPER(NAME) + CITY", "NAME UPPERCASE CITY"},  // "+" of texts dissolves
      {"SUBSTR(CITY, n, 2)", "CITY N 2 SUBSTR"},
      {"n", "N"},
      {"((n))", "N"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.text);
    parser_.Compile(c.text);
    EXPECT_EQ(parser_.Chain(), c.chain);
  }
}

// NAME is "ab" padded to 10 characters. Only the first node starts the buffer, and the other two
// append to it.
TEST_F(ParserTest, ConcatenatedOperandsShareOneDestination) {
  parser_.Compile("NAME + CITY + 'x'");
  const TExprNode* first = parser_.ChainHead();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Next, nullptr);
  ASSERT_NE(first->Next->Next, nullptr);
  EXPECT_TRUE(first->StartsBuffer);
  EXPECT_FALSE(first->Next->StartsBuffer);
  EXPECT_FALSE(first->Next->Next->StartsBuffer);
  EXPECT_EQ(first->Next->Next->Next, nullptr);
  parser_.Run();
  EXPECT_EQ(parser_.Shown(), "S:ab        Bostonx");
  parser_.city = "Austin";
  parser_.Run();  // runs again from the buffer start
  EXPECT_EQ(parser_.Shown(), "S:ab        Austinx");
}

// 300 characters twice gives 600, which outgrows the first buffer. The shorter second run reuses
// the grown buffer from its start.
TEST_F(ParserTest, LongTextsGrowTheirBuffers) {
  const std::string long_city(300, 'c');
  parser_.city = long_city.c_str();
  parser_.Compile("UPPER(CITY + CITY) + NAME");
  parser_.Run();
  EXPECT_EQ(parser_.Shown(), "S:" + std::string(600, 'C') + "ab        ");
  parser_.city = "z";
  parser_.Run();
  EXPECT_EQ(parser_.Shown(), "S:ZZab        ");
}

TEST_F(ParserTest, OverloadIsChosenBySignature) {
  struct OverloadCase {
    const char* text;
    const char* signature;  // of the chosen word (the chain's last node)
    char kind;
  } cases[] = {
      {"n + m", "II", 'I'},      {"n + x", "IF", 'F'},    {"x + n", "FI", 'F'},
      {"x + x", "FF", 'F'},      {"BIG + n", "LI", 'L'},  {"n + BIG", "IL", 'L'},
      {"BIG + BIG", "LL", 'L'},  {"BIG + x", "LF", 'F'},  {"x + BIG", "FL", 'F'},
      {"n / BIG", "IL", 'L'},    {"n < x", "IF", 'B'},    {"BIG = n", "LI", 'B'},
      {"x >= BIG", "FL", 'B'},   {"CITY < NAME", "SS", 'B'}, {"STR(x)", "FII", 'S'},
      {"STR(n, 5)", "III", 'S'}, {"NOT n < 1", "B", 'B'}, {"DTOS(DAY)", "D", 'S'},
  };
  for (const OverloadCase& c : cases) {
    SCOPED_TRACE(c.text);
    parser_.Compile(c.text);
    ASSERT_NE(parser_.ChainHead(), nullptr);
    const TExprNode* last = parser_.ChainHead();
    while (last->Next) last = last->Next.get();
    EXPECT_EQ(last->Word->Signature(), c.signature);
    EXPECT_EQ(KindToLetter(parser_.ResultKind()), c.kind);
  }
}

TEST_F(ParserTest, OverloadsAreTriedInRegistrationOrder) {
  std::string order;
  int32_t index = 0;
  // Search lands on the first word with this symbol, and the overloads follow it one after
  // another.
  ASSERT_TRUE(parser_.Words().Search("+", &index));
  for (; index < parser_.Words().Count() && parser_.Words().Get(index)->Symbol() == "+"; ++index) {
    order += parser_.Words().Get(index)->Signature() + " ";
  }
  EXPECT_EQ(order, "SS FF FI IF II FL IL LF LL LI ");
  order.clear();
  ASSERT_TRUE(parser_.Words().Search("=", &index));
  for (; index < parser_.Words().Count() && parser_.Words().Get(index)->Symbol() == "="; ++index) {
    order += parser_.Words().Get(index)->Signature() + " ";
  }
  // The text "=" stands in front of the number comparisons.
  EXPECT_EQ(order, "SS FF FI II IF LL LF LI FL IL ");
}

// Constant parts are evaluated at compile time and replaced by one value node. With right
// grouping, "n + 1 + 2" folds 1 + 2, and "n * 2 + 1" folds 2 + 1 into 3, so n = 0 gives 0. The
// folded float in "7.0 / 2" also shows an empty symbol.
TEST_F(ParserTest, ConstantSubtreesAreFolded) {
  struct FoldCase {
    const char* text;
    const char* chain;
    const char* shown;
  } cases[] = {
      {"1 + 2", "3", "I:3"},
      {"'ab' + 'cd'", "abcd", "S:abcd"},
      {"1 < 2", "", "B:1"},  // a folded boolean has an empty symbol
      {"7.0 / 2", "", "F:3.5"},
      {"UPPER('x' + 'y')", "XY", "S:XY"},
      {"n + (1 + 2)", "N 3 +", "I:3"},
      {"n + 1 + 2", "N 3 +", "I:3"},  // n + (1 + 2)
      {"n * 2 + 1", "N 3 *", "I:0"},
      {"STR(2 * 3, 2) + CITY", " 6 CITY", "S: 6Boston"},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.text);
    parser_.Compile(c.text);
    EXPECT_EQ(parser_.Chain(), c.chain);
    parser_.Run();
    EXPECT_EQ(parser_.Shown(), c.shown);
  }
  parser_.Compile("'ab' + 'cd'");
  ASSERT_NE(parser_.ChainHead(), nullptr);
  EXPECT_EQ(parser_.ChainHead()->Next, nullptr);
  // A folded text is a single value word with nothing after it.
  EXPECT_TRUE(IsValueWord(parser_.ChainHead()->Word));
}

TEST_F(ParserTest, ErrorsInConstantsSurfaceWhileCompiling) {
  // Folding runs the division while compiling, so dividing a constant by zero fails even when the
  // expression contains a variable.
  ExpectAll(parser_, {
      {"1 / 0", "error: Division by zero"},
      {"1.0 / 0", "error: Floating point division by zero"},
      {"0 / 0.0", "error: Floating point division by zero"},
      {"n + 1 / 0", "error: Division by zero"},
  });
  // After the error no chain is left.
  EXPECT_EQ(parser_.ChainHead(), nullptr);
}

// The dotted spellings dBase, xbase64 and Harbour write are the words
// AND, OR and NOT and the logical constants, in any letter case and with or
// without blanks around them.
TEST_F(ParserTest, DottedWordsOfDBase) {
  // ".t..or..f." shows that the dots are enough to separate the words without blanks.
  ExpectAll(parser_, {
      {".T.", "B:1"},
      {".f.", "B:0"},
      {".Y.", "B:1"},
      {".n.", "B:0"},
      {".T. .AND. .F.", "B:0"},
      {".t..or..f.", "B:1"},
      {".NOT. 1 > 2", "B:1"},
      {"1<2.AND.2<3", "B:1"},
      {"n < 1.OR.n > 2", "B:1"},
      {"1.5 > 1 .And. .Not. .F.", "B:1"},
      {"1 < 2 AND .T.", "B:1"},  // the words of the language still work beside them
  });
}

TEST_F(ParserTest, Errors) {
  // "-5" fails because no prefix sign is defined unless DefinePrefixSigns is called. STR's width
  // must be an integer. UPPER is reported under its symbol, UPPERCASE.
  ExpectAll(parser_, {
      {"(1", "error: Unequal brackets"},
      {"1)", "error: Unequal brackets"},
      {"((n)", "error: Unequal brackets"},
      {"()", "error: Empty brackets ()"},
      {"n + ()", "error: Empty brackets ()"},
      {") + (", "error: Empty brackets ()"},
      {"(n)(m)", "error: Missing operator between )("},
      {"n m", "error: Missing operator between 'N' and 'M'"},
      {"1 2", "error: Missing operator between '1' and '2'"},
      {"(n) 2", "error: Missing operator between ) and constant/variable"},
      {"n (2)", "error: Missing operator between constant/variable and ("},
      {"n, m", "error: Operator/function missing"},
      {",", "error: Operator/function missing"},
      {"(,)", "error: Operator/function missing"},
      {") n + m (", "error: Missing operator between ) and constant/variable"},
      {"-5", "error: Argument type mismatch"},  // no prefix sign in the language
      {"n - -2", "error: Argument type mismatch"},
      {"n +", "error: Argument type mismatch"},
      {"1 + 'a'", "error: Argument type mismatch"},
      {"n AND m", "error: Argument type mismatch"},
      {"UPPER(n)", "error: Argument type mismatch"},
      {"STR(x, 1.5)", "error: Argument type mismatch"},
      {"UPPER", "error: Function or operand has too few arguments"},
      {"UPPER CITY", "error: Function or operand has too few arguments"},
      {"SUBSTR(CITY, 1)", "error: Function or operand has too few arguments"},
      {"UPPER(CITY, CITY)", "error: Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4)", "error: Function or operand has too many arguments"},
      {"STR(1, 2, 3, 4, 5, 6, 7)", "error: Function or operand has too many arguments"},
      {"SUBSTR(CITY, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)",
       "error: Function or operand has too many arguments"},
      {"SUBSTR(CITY,,2)", "error: Missing argument in call of 'SUBSTR'"},
      {"SUBSTR(CITY, 1,)", "error: Missing argument in call of 'SUBSTR'"},
      {"UPPER(,CITY)", "error: Missing argument in call of 'UPPERCASE'"},
      {"nothing", "error: Unknown variable 'nothing' found."},
  });
  EXPECT_EQ(parser_.ChainHead(), nullptr);
}

TEST_F(ParserTest, AFailedCompileLeavesNoChain) {
  parser_.Compile("n + 1");
  ASSERT_NE(parser_.ChainHead(), nullptr);
  // The failed compile also discards the chain that was there before.
  EXPECT_THROW(parser_.Compile("n +"), EParserException);
  EXPECT_EQ(parser_.ChainHead(), nullptr);
  EXPECT_EQ(parser_.ResultKind(), vkUnknown);
}

TEST_F(ParserTest, SignRunsFoldIntoOnePrefixSign) {
  // Prefix signs are off by default. A run of signs folds into one: an odd number of minus signs
  // makes it negative, so "+ - + 5" gives -5.
  parser_.DefinePrefixSigns();
  parser_.n = 3;
  ExpectAll(parser_, {
      {"-5", "I:-5"},
      {"- - 5", "I:5"},
      {"- - - 5", "I:-5"},
      {"+ - + 5", "I:-5"},
      {"n * - 2", "I:-6"},
      {"n - - 2", "I:5"},
      {"(- - n)", "I:3"},
      {"STR(-n, 3)", "S:- 3"},  // the sign goes first in a fixed width
  });
}

TEST_F(ParserTest, UnknownNamesAreResolvedOnce) {
  EXPECT_EQ(parser_.Eval("NOPE + NOPE"), "error: Unknown variable 'NOPE' found.");
  // NOPE is written twice but resolved only once.
  EXPECT_EQ(parser_.resolved, std::vector<std::string>{"NOPE"});
}

// A parser whose ResolveName defines the variable it is asked for.
class DefiningParser : public TestParser {
 public:
  // The value every name resolved by this parser points to.
  int32_t value = 41;
  int calls = 0;

 protected:
  // Adding the variable here lets the compiler's second search find the name.
  void ResolveName(const std::string& symbol) override {
    ++calls;
    AddIntegerVariable(symbol, &value);
  }
};

TEST_F(ParserTest, ANameDefinedByResolveNameIsFoundOnTheSecondSearch) {
  DefiningParser parser;
  // total and TOTAL are one name regardless of case, so 41 + 1 + 41 = 83 with a single resolve.
  EXPECT_EQ(parser.Eval("total + 1 + TOTAL"), "I:83");
  EXPECT_EQ(parser.calls, 1);
}

// 2000 nested calls and 5000 right-grouped "+" both pass the depth limit, while 900 stays under it
// (0 + 900 = 900). The 20001 names pass the length limit.
TEST_F(ParserTest, DeepNestingIsRejectedNotRecursedInto) {
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "UPPER(";
  deep += "'a'";
  for (int i = 0; i < 2000; ++i) deep += ")";
  EXPECT_EQ(parser_.Eval(deep), "error: Expression nested too deeply");

  std::string flat = "1";
  for (int i = 0; i < 5000; ++i) flat += "+1";
  EXPECT_EQ(parser_.Eval(flat), "error: Expression nested too deeply");

  std::string wide = "n";
  for (int i = 0; i < 20000; ++i) wide += " n";
  EXPECT_EQ(parser_.Eval(wide), "error: Expression too long");

  std::string fine = "n";
  for (int i = 0; i < 900; ++i) fine += "+1";
  EXPECT_EQ(parser_.Eval(fine), "I:900");
}

TEST_F(ParserTest, NestedOverloadChoiceTakesLinearTime) {
  // Each level tries several "+" overloads before II fits; re-resolving the
  // left operand for every try would take 5^40 steps.
  std::string text = "n";
  for (int i = 0; i < 40; ++i) text = "(" + text + " + 1)";
  parser_.n = 2;
  // 2 plus forty ones gives 42.
  EXPECT_EQ(parser_.Eval(text), "I:42");
}

TEST_F(ParserTest, ReplaceWordRebindsTheChain) {
  parser_.Compile("n + 1");
  int32_t other = 100;
  // Replacing N while the expression exists rebinds the chain to the new variable: 100 + 1.
  parser_.RemoveWord("N", std::make_shared<TIntegerVariable>("N", &other));
  parser_.Run();
  EXPECT_EQ(parser_.Shown(), "I:101");
  EXPECT_THAT(
      [&] { parser_.RemoveWord("N", TFunction::CreateOperator("N", "I", vkInteger, nullptr, 1)); },
      Raises<platform::Exception>("Cannot replace variable/function MaxFunctionArg doesn't match"));
  EXPECT_THAT(
      [&] { parser_.RemoveWord("M", nullptr); },
      Raises<platform::Exception>("Cannot undefine function/variable while expression present"));
  // Removing a word without a replacement is only allowed once no expression is held.
  parser_.Reset();
  parser_.RemoveWord("M", nullptr);
  EXPECT_EQ(parser_.Eval("M"), "error: Unknown variable 'M' found.");
}

}  // namespace
