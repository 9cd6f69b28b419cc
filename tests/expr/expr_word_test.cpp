/*
 * Tests the word layer under the parser. It covers kind letters, how constants read their
 * literals, and TDynamicType, which grows a destination buffer through pointers to its owner's
 * fields. It also covers the routines that copy a variable's value into a node's destination,
 * which words count as values, and argument limits. Finally it tests TExpressList: lookup by
 * symbol or alias regardless of case, the order of overloads, shared ownership of words, and the
 * size of the vocabulary.
 */
#include "expr/expr_word.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "expr/parser_exception.h"
#include "expr/word_library.h"
#include "platform/locale_format.h"
#include "tests/support/raises.h"

namespace {

// Only the six upper-case letters map to a kind, and those six map back to the same letter.
TEST(ExprWordTest, LetterToKindKnowsOnlyTheSixUpperCaseLetters) {
  struct Case {
    uint8_t letter;
    TValueKind kind;
  } cases[] = {{'I', vkInteger}, {'S', vkString},   {'B', vkBoolean}, {'L', vkLargeInt},
               {'F', vkFloat},   {'D', vkDateTime}, {'i', vkUnknown}, {'d', vkUnknown},
               {'X', vkUnknown}, {0, vkUnknown},    {0xC9, vkUnknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(LetterToKind(c.letter), c.kind);
    if (c.kind != vkUnknown) {
      EXPECT_EQ(KindToLetter(c.kind), c.letter);
    }
  }
}

// Quotes are removed only when the first and last characters are the same quote mark. A lone quote
// gives an empty text, and doubled inner quotes stay as they are.
TEST(ExprWordTest, TextConstantDropsOnlyMatchingQuotes) {
  struct Case {
    const char* literal;
    const char* value;
  } cases[] = {
      {"'abc'", "abc"},   {"\"abc\"", "abc"}, {"'abc\"", "'abc\""}, {"'", ""},
      {"\"", ""},         {"''", ""},         {"'it''s'", "it''s"},  {"abc", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    TStringConstant constant{std::string(c.literal)};
    EXPECT_EQ(constant.Symbol(), c.literal);
    EXPECT_EQ(constant.Value(), c.value);
    EXPECT_STREQ(constant.ValueRef(), c.value);
  }
  // With the two-argument form the value is kept exactly as given.
  TStringConstant computed("'x'", "'x'");  // a folded text keeps its quotes
  EXPECT_EQ(computed.Value(), "'x'");
}

// Unlike parser literals, a float constant reads the user's separator. An empty text gives 0.
TEST(ExprWordTest, FloatConstantReadsTheUserSeparator) {
  platform::SetDecimalSeparator(',');
  EXPECT_EQ(TFloatConstant("1,5", "1,5").Value(), 1.5);
  EXPECT_EQ(TFloatConstant("", "").Value(), 0.0);
  EXPECT_THAT([] { TFloatConstant("1.5", "1.5"); },
              Raises<platform::EConvertError>("'1.5' is not a valid floating point value"));
  // The separator is reset so that later tests read numbers as before.
  platform::SetDecimalSeparator(0);
}

// A buffer owned the way a node owns its argument buffers.
struct Buffer {
  // The buffer starts at kBufferStep bytes (32), with start and cursor both at the block.
  Buffer() : block(new char[kBufferStep]), start(block.get()), cursor(start) {}
  // The handle holds the addresses of these fields, so growth updates block, start, cursor and
  // capacity in place.
  TDynamicType Handle() { return TDynamicType(&block, &start, &cursor, &capacity); }
  std::unique_ptr<char[]> block;
  char* start;
  char* cursor;
  int32_t capacity = kBufferStep;
};

// Appending n bytes fits in 32 only up to n = 28, and 29 already forces 64. Grow(need) lands on
// the smallest multiple of 32 above need: 63 gives 64, 64 gives 96. Grow(0) leaves 32.
TEST(ExprWordTest, BuffersGrowInStepsOf32PastTheNeed) {
  struct Case {
    int64_t append;
    int32_t capacity;
  } cases[] = {{28, 32}, {29, 64}, {59, 64}, {60, 96}, {92, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append);
    Buffer buffer;
    const std::string text(static_cast<size_t>(c.append), 'x');
    buffer.Handle().AppendBytes(text.data(), c.append);
    EXPECT_EQ(buffer.capacity, c.capacity);
    // After a regrowth, start moves to the new block.
    EXPECT_EQ(buffer.start, buffer.block.get());
    EXPECT_EQ(buffer.cursor - buffer.start, c.append);
    // Building a string from start shows that a zero byte follows the appended text.
    EXPECT_EQ(std::string(buffer.start), text);
  }
  struct GrowCase {
    int64_t need;
    int32_t capacity;
  } grows[] = {{33, 64}, {63, 64}, {64, 96}, {0, 32}};
  for (const GrowCase& g : grows) {
    SCOPED_TRACE(g.need);
    Buffer buffer;
    // The cursor is moved 5 bytes in to show that growth keeps its offset.
    buffer.cursor += 5;
    buffer.Handle().Grow(g.need);
    EXPECT_EQ(buffer.capacity, g.capacity);
    EXPECT_EQ(buffer.cursor - buffer.start, 5);  // the cursor keeps its offset
  }
}

TEST(ExprWordTest, AppendedTextsConcatenateAcrossGrowth) {
  Buffer buffer;
  TDynamicType handle = buffer.Handle();
  for (int i = 0; i < 10; ++i) handle.AppendBytes("abcdefgh", 8);
  // 80 bytes need the third step, 96, and the text stays contiguous through each move.
  EXPECT_EQ(buffer.capacity, 96);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "abcdefgh";
  EXPECT_EQ(std::string(buffer.start), expected);
}

TEST(ExprWordTest, ValueCopyRoutinesWriteIntoTheDestination) {
  // A fixed-width text keeps every byte, blanks and zero bytes included.
  const char field[] = {'a', 'b', '\0', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'z'};
  const char* text = field;
  TStringVariable fixed("NAME", &text, 10);
  TExprNode node;
  Buffer buffer;
  // The routine reads its value pointer from argument 0 and the width from argument 1.
  node.Args[0] = fixed.ValueRef();
  node.Args[1] = fixed.WidthRef();
  node.Dest = buffer.Handle();
  fixed.Routine()(&node);
  EXPECT_EQ(std::string(buffer.start, 11), std::string(field, 10) + '\0');
  EXPECT_EQ(buffer.cursor - buffer.start, 10);

  // A text variable without width stops at its zero byte; a null text is
  // empty.
  TStringVariable plain("CITY", &text, -1);
  EXPECT_EQ(plain.Routine(), EmitTextRef);
  Buffer second;
  node.Args[0] = plain.ValueRef();
  node.Dest = second.Handle();
  plain.Routine()(&node);
  text = nullptr;
  // With a null text nothing is appended, so the result of the first run, "ab", is all that
  // remains.
  plain.Routine()(&node);
  EXPECT_STREQ(second.start, "ab");

  int32_t number = -7;
  TIntegerVariable variable("N", &number);
  Buffer third;
  node.Args[0] = variable.ValueRef();
  node.Dest = third.Handle();
  variable.Routine()(&node);
  // The integer routine points argument 0 at the value and also stores its 4 bytes at the start of
  // the destination.
  EXPECT_EQ(ArgValue<int32_t>(&node, 0), -7);
  int32_t stored;
  std::memcpy(&stored, third.start, 4);
  EXPECT_EQ(stored, -7);
  EXPECT_EQ(third.cursor, third.start);  // fixed-size values do not move the cursor
}

// Only constants and variables count. An operator without a routine, a comma, a bracket and the
// first general word do not.
TEST(ExprWordTest, ValueWordsAreExactlyConstantsAndVariables) {
  double x = 0;
  const char* s = nullptr;
  EXPECT_TRUE(IsValueWord(std::make_unique<TIntegerConstant>(1).get()));
  EXPECT_TRUE(IsValueWord(std::make_unique<TBooleanConstant>("", true).get()));
  EXPECT_TRUE(IsValueWord(std::make_unique<TFloatVariable>("X", &x).get()));
  EXPECT_TRUE(IsValueWord(std::make_unique<TStringVariable>("S", &s, 3).get()));
  EXPECT_FALSE(IsValueWord(std::make_unique<TComma>(",").get()));
  EXPECT_FALSE(IsValueWord(std::make_unique<TLeftBracket>("(").get()));
  EXPECT_FALSE(IsValueWord(
      TFunction::CreateOperator("+", "SS", vkString, nullptr, 40).get()));  // no routine
  EXPECT_FALSE(IsValueWord(ExprWords().GeneralWords.Get(0).get()));
}

TEST(ExprWordTest, FunctionsTakeAtMostSixArguments) {
  // A minimum of -1 means that every letter is required, giving 6. "FII" with 1 needs just the
  // first argument.
  EXPECT_EQ(TFunction::CreateFunction("F", "", "IIIIII", -1, vkInteger, nullptr, "")
                ->MinFunctionArg(),
            6);
  EXPECT_EQ(TFunction::CreateFunction("F", "", "FII", 1, vkString, nullptr, "")->MinFunctionArg(),
            1);
  EXPECT_THAT([] { TFunction::CreateOperator("F", "IIIIIII", vkInteger, nullptr, 10); },
              Raises<EParserException>("Too many arguments"));
}

std::shared_ptr<TExprWord> Op(const char* symbol, const char* signature) {
  // An integer-result operator with no routine, used only to fill lists.
  return TFunction::CreateOperator(symbol, signature, vkInteger, nullptr, 40);
}

TEST(ExprWordTest, ListsFindSymbolsAndAliasesWithoutRegardToCase) {
  TExpressList list;
  auto upper = TFunction::CreateFunction("UPPERCASE", "UPPER", "S", 1, vkString, nullptr, "");
  auto str = TFunction::CreateFunction("STR", "", "III", 1, vkString, nullptr, "");
  list.Insert(Op("<", "II"));
  list.Insert(upper);
  list.Insert(str);
  list.Insert(Op("=", "II"));
  struct Case {
    const char* text;
    TExprWord* word;
  } cases[] = {{"upper", upper.get()}, {"UPPERCASE", upper.get()}, {"Upper", upper.get()},
               {"Str", str.get()},     {"stR", str.get()},          {"UPPE", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t index = -1;
    const bool found = list.Search(c.text, &index);
    EXPECT_EQ(found, c.word != nullptr);
    if (found) {
      EXPECT_EQ(list.Get(index).get(), c.word);
    }
  }
}

TEST(ExprWordTest, OverloadsStandNewestFirstAndCopiesRestoreTheOrder) {
  TExpressList list;
  auto first = Op("+", "II");
  auto second = Op("+", "FF");
  list.Insert(first);
  list.Insert(second);
  EXPECT_EQ(list.Get(0), second);
  EXPECT_EQ(list.Get(1), first);
  TExpressList copy;
  // A list keeps the newest overload first, and InsertFrom copies it back into registration order.
  // Parser word lists show the same registration order in OverloadsAreTriedInRegistrationOrder.
  copy.InsertFrom(list, 0, list.Count() - 1);
  EXPECT_EQ(copy.Get(0), first);
  EXPECT_EQ(copy.Get(1), second);
}

TEST(ExprWordTest, AWordLivesUntilTheLastListReleasesIt) {
  std::weak_ptr<TExprWord> watch;
  auto one = std::make_unique<TExpressList>();
  auto two = std::make_unique<TExpressList>();
  {
    auto word = TFunction::CreateFunction("LOWERCASE", "LOWER", "S", 1, vkString, nullptr, "");
    watch = word;
    one->Insert(word);
    two->Insert(word);
    // UseCount counts the lists that hold the word, not the local pointer.
    EXPECT_EQ(word->UseCount(), 2);
  }
  int32_t index = 0;
  ASSERT_TRUE(one->Search("lower", &index));
  // AtFree removes the word from this list, alias entry included, but the other list still owns
  // it.
  one->AtFree(index);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(watch.lock()->UseCount(), 1);
  EXPECT_FALSE(one->Search("lower", &index));  // gone from the alias list too
  two.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ExprWordTest, TheVocabularyHas117Words) {
  const ExprWordLists& lists = ExprWords();
  const TExpressList* all[] = {&lists.GeneralWords,       &lists.NoCaseOrderWords,
                               &lists.NoCaseEqualWords,   &lists.NoCasePatternWords,
                               &lists.CaseOrderWords,     &lists.CaseEqualWords,
                               &lists.CasePatternWords};
  int32_t total = 0;
  for (const TExpressList* list : all) total += list->Count();
  EXPECT_EQ(total, 117);
  // Of the 117 words, 103 are general and the other 14 are split among the six case and no-case
  // lists.
  EXPECT_EQ(lists.GeneralWords.Count(), 103);
}

}  // namespace
