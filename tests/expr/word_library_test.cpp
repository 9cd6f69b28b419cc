// The operator and function library, one table per family. Most cases use
// variables so that the routines run at evaluation; constants are folded,
// which runs the same routines while compiling.
#include "expr/word_library.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "dbf/common.h"
#include "platform/locale_format.h"
#include "tests/expr/test_parser.h"

namespace {

struct Case {
  const char* text;
  const char* shown;
};

class LibraryTest : public ExprTest {
 protected:
  // A parser with the given settings over the variables of TestParser.
  std::unique_ptr<TestParser> MakeParser(bool ignore_case = true, bool partial = false) {
    auto parser = std::make_unique<TestParser>(ignore_case, partial);
    parser->SetCollation(TextCollation());
    parser->DefineVariables();
    return parser;
  }

  void ExpectAll(TestParser& parser, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(parser.Eval(c.text), c.shown);
    }
  }
};

TEST_F(LibraryTest, Arithmetic) {
  auto p = MakeParser();
  p->n = -7;
  p->m = 2;
  p->x = 0.5;
  p->big = 5000000000;
  ExpectAll(*p, {
      {"7 / 2", "I:3"},
      {"n / m", "I:-3"},  // truncation toward zero
      {"n / 2.0", "F:-3.5"},
      {"7.0 / 2", "F:3.5"},
      {"n * m - 1", "I:-7"},  // n * (m - 1)
      {"2147483647 + 1", "I:-2147483648"},
      {"2147483647 * 2", "I:-2"},
      {"-2147483647 - 2", "error: Argument type mismatch"},  // no prefix sign
      {"0 - 2147483647 - 2", "I:-2147483645"},  // 0 - (2147483647 - 2)
      {"n - 2147483647 - 2", "I:2147483644"},  // wraps below the minimum
      {"BIG + 1", "L:5000000001"},
      {"1 + BIG", "L:5000000001"},
      {"BIG / m", "L:2500000000"},
      {"BIG * BIG", "L:6553255926290448384"},  // 64-bit wrap
      {"BIG / n", "L:-714285714"},
      {"BIG + x", "F:5000000000.5"},
      {"n + x", "F:-6.5"},
      {"x * 4", "F:2"},
      {"0.1 + 0.7", "F:0.79999999999999993"},
  });
}

TEST_F(LibraryTest, DivisionEdges) {
  auto p = MakeParser();
  struct Edge {
    const char* text;
    int32_t n, m;
    double x;
    int64_t big;
    const char* shown;
  } cases[] = {
      {"n / m", INT32_MIN, -1, 0, 0, "I:-2147483648"},  // wraps instead of trapping
      {"BIG / n", -1, 0, 0, INT64_MIN, "L:-9223372036854775808"},
      {"n / m", 5, 0, 0, 0, "error: Division by zero"},
      {"BIG / n", 0, 0, 0, 5, "error: Division by zero"},
      {"n / BIG", 5, 0, 0, 0, "error: Division by zero"},
      {"x / m", 0, 0, 1.5, 0, "error: Floating point division by zero"},
      {"x / 0.0", 0, 0, -1.5, 0, "error: Floating point division by zero"},
      {"x / m", 0, 0, 0.0, 0, "error: Floating point division by zero"},
  };
  for (const Edge& e : cases) {
    SCOPED_TRACE(e.text);
    p->n = e.n;
    p->m = e.m;
    p->x = e.x;
    p->big = e.big;
    EXPECT_EQ(p->Eval(e.text), e.shown);
  }
  // A failed run leaves the chain in place for the next record.
  p->Compile("n / m");
  p->n = 9;
  p->m = 0;
  EXPECT_THROW(p->Run(), platform::Exception);
  p->m = 3;
  p->Run();
  EXPECT_EQ(p->Shown(), "I:3");
}

TEST_F(LibraryTest, NumberComparisonsAreExact) {
  auto p = MakeParser();
  p->n = 3;
  p->x = 3.0;
  p->big = 9007199254740993;  // 2^53 + 1: no double holds it
  ExpectAll(*p, {
      {"n = x", "B:1"},
      {"n < 3.5", "B:1"},
      {"n <> x", "B:0"},
      {"n >= 3", "B:1"},
      {"n <= 2", "B:0"},
      {"n > 2.9999999", "B:1"},
      {"BIG > 9007199254740992.0", "B:1"},  // compared in extended precision
      {"BIG = 9007199254740992.0", "B:0"},
      {"9007199254740992.0 < BIG", "B:1"},
      {"BIG > n", "B:1"},
      {"n < BIG", "B:1"},
      {"BIG <> BIG", "B:0"},
      {"BIG > 4.9e9", "B:1"},
  });
  p->x = std::nan("");
  ExpectAll(*p, {{"x = x", "B:0"}, {"x <> x", "B:1"}, {"x < 1", "B:0"}});
}

TEST_F(LibraryTest, Logic) {
  auto p = MakeParser();
  ExpectAll(*p, {
      {"NOT 1 < 2", "B:0"},
      {"NOT NOT 1 < 2", "B:1"},
      {"1 < 2 AND 2 < 3", "B:1"},
      {"1 < 2 AND 3 < 2", "B:0"},
      {"1 > 2 OR 2 < 3", "B:1"},
      {"1 > 2 OR 3 < 2", "B:0"},
      {"not 1 > 2 and 2 > 1", "B:1"},
  });
  // Both operands are always computed: an error on the right surfaces even
  // when the left one decides.
  p->m = 0;
  EXPECT_EQ(p->Eval("1 > 2 AND n / m > 0"), "error: Division by zero");
}

TEST_F(LibraryTest, Concatenation) {
  auto p = MakeParser();
  ExpectAll(*p, {
      {"NAME + CITY", "S:ab        Boston"},  // trailing blanks of a fixed width kept
      {"CITY + '-' + CITY", "S:Boston-Boston"},
      {"'' + ''", "S:"},
      {"UPPER(CITY) + LOWER(NAME)", "S:BOSTONab        "},
  });
}

TEST_F(LibraryTest, TextComparisonsFollowTheCaseRule) {
  struct TextCase {
    bool ignore_case;
    bool partial;
    const char* text;
    const char* shown;
  } cases[] = {
      {true, false, "'abc' = 'ABC'", "B:1"},
      {false, false, "'abc' = 'ABC'", "B:0"},
      {true, false, "'abc' <> 'ABC'", "B:0"},
      {false, false, "'abc' <> 'ABC'", "B:1"},
      {false, false, "'abc' = 'abc'", "B:1"},
      {true, false, "'abc' < 'abd'", "B:1"},
      {true, false, "'a' < 'B'", "B:1"},    // the locale's order, not the bytes'
      {false, false, "'a' < 'B'", "B:1"},
      {false, false, "'B' > 'a'", "B:1"},
      {false, false, "'ab' < 'abc'", "B:1"},
      {true, false, "'abc' >= 'ABC'", "B:1"},
      {false, false, "'abc' <= 'ab'", "B:0"},
      {true, false, "'Jo*' = 'Jo*'", "B:1"},  // no patterns: a star is a character
      {true, false, "'John' = 'Jo*'", "B:0"},
      {true, false, "CITY = 'Boston'", "B:1"},
      {true, false, "NAME = 'ab'", "B:0"},  // fixed width: the blanks count
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.ignore_case ? " ignoring case" : " with case"));
    auto p = MakeParser(c.ignore_case, c.partial);
    EXPECT_EQ(p->Eval(c.text), c.shown);
  }
}

TEST_F(LibraryTest, PatternEquals) {
  struct PatternCase {
    bool ignore_case;
    const char* value;
    const char* pattern;
    bool match;
  } cases[] = {
      {true, "John", "Jo*", true},
      {true, "Johnny", "Jo*", true},
      {true, "Jo", "Jo*", true},
      {true, "J", "Jo*", false},
      {true, "Jim", "Jo*", false},
      {true, "john", "JO*", true},
      {false, "john", "JO*", false},
      {true, "Johnson", "*son", true},
      {true, "Johnson", "*SON", true},
      {false, "Johnson", "*SON", false},
      {true, "son", "*son", true},
      {true, "on", "*son", false},
      {true, "Johnny", "*ohn*", true},
      {true, "JOHNNY", "*ohn*", true},
      {false, "JOHNNY", "*ohn*", false},
      {true, "ohn", "*ohn*", true},
      {true, "oh", "*ohn*", false},
      {true, "", "*a*", false},
      {true, "abc", "*", false},  // a lone star matches nothing
      {true, "abc", "**", false},
      {true, "", "", true},
      {true, "abc", "abc", true},
      {true, "a*c", "a*c", true},  // a star inside is an ordinary character
      {true, "abc", "a*c", false},
      {true, "ABC", "abc", true},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " = " + c.pattern);
    auto p = MakeParser(c.ignore_case, /*partial=*/true);
    p->city = c.value;
    EXPECT_EQ(p->Eval(std::string("CITY = '") + c.pattern + "'"), c.match ? "B:1" : "B:0");
  }
  // A fixed-width value keeps its blanks: a suffix pattern must include them.
  auto p = MakeParser(true, true);
  EXPECT_EQ(p->Eval("NAME = '*b'"), "B:0");
  EXPECT_EQ(p->Eval("NAME = '*b        '"), "B:1");
  EXPECT_EQ(p->Eval("NAME = 'a*'"), "B:1");
}

TEST_F(LibraryTest, Str) {
  auto p = MakeParser();
  p->n = -5;
  p->x = 3.14159;
  ExpectAll(*p, {
      {"STR(3.14159, 8, 2)", "S:    3.14"},
      {"STR(x, 8, 2)", "S:    3.14"},
      {"STR(12345.6, 3)", "S:123"},  // only the first width characters
      {"STR(12345.6)", "S:12346"},
      {"STR(2.5, 3)", "S:  3"},
      {"STR(0 - 2.5, 3)", "S: -3"},
      {"STR(1.005, 6, 2)", "S:  1.01"},
      {"STR(0 - 0.001, 6, 2)", "S:  0.00"},
      {"STR(x, 0)", "S:"},
      {"STR(x, 0 - 3)", "S:"},
      {"STR(x, 4, 25)", "S:3.14"},  // 18 decimals at most, then cut to the width
      {"STR(123456789.0, 18, 2)", "S:      123456789.00"},
      {"STR(n)", "S:-5"},
      {"STR(12345, 3)", "S:345"},  // the lowest digits survive
      {"STR(5, 4, 2)", "S:   5.00"},
      {"STR(5, 4, 0)", "S:   5."},
      {"STR(n, 4)", "S:-  5"},
      {"STR(7, 0)", "S:"},
      {"STR(0, 3, 0 - 2)", "S:  0."},
  });
  // Widths are bounded, by the largest record: no text of a billion blanks.
  p->Compile("STR(x, 1000000000)");
  p->Run();
  EXPECT_EQ(std::string(p->ResultBuffer()).size(), 65535u);
  p->Compile("STR(1, 1, 2000000000)");
  p->Run();
  EXPECT_EQ(std::string(p->ResultBuffer()).size(), 65537u);
}

TEST_F(LibraryTest, StrWritesAPointWhateverTheUserSeparator) {
  platform::SetDecimalSeparator(',');
  auto p = MakeParser();
  p->x = 1234.5;
  ExpectAll(*p, {{"STR(x, 9, 2)", "S:  1234.50"}, {"STR(x)", "S:1235"}});
}

TEST_F(LibraryTest, Dtos) {
  auto p = MakeParser();
  TDateTime jan31 = 0;
  ASSERT_TRUE(EncodeDate(2024, 1, 31, &jan31));
  struct DateCase {
    TDateTime value;
    const char* shown;
  } cases[] = {
      {jan31, "S:20240131"},
      {jan31 + 0.75, "S:20240131"},  // the time of day is ignored
      {0.0, "S:18991230"},
      {-1.0, "S:18991229"},
      {std::nan(""), "S:00000000"},
      {1e12, "S:00000000"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.shown);
    p->day = c.value;
    EXPECT_EQ(p->Eval("DTOS(DAY)"), c.shown);
  }
}

TEST_F(LibraryTest, Substr) {
  auto p = MakeParser();
  p->n = 2;
  ExpectAll(*p, {
      {"SUBSTR('abcdef', 2, 3)", "S:bcd"},
      {"SUBSTR('abc', 2, 2)", "S:bc"},
      {"SUBSTR('abc', 2, 3)", "S:"},  // runs past the end: nothing
      {"SUBSTR('abc', 4, 0)", "S:"},
      {"SUBSTR('abc', 1, 0)", "S:"},
      {"SUBSTR('abc', 0, 1)", "S:"},
      {"SUBSTR('abc', 1, 0 - 1)", "S:"},
      {"SUBSTR('abc', 2147483647, 2147483647)", "S:"},
      {"SUBS(CITY, n, 3)", "S:ost"},
      {"subs(NAME, 2, 4)", "S:b   "},
  });
}

TEST_F(LibraryTest, CaseConversionCoversTheWholeCodePage) {
  auto p = MakeParser();
  const std::string long_text(40, 'q');
  p->city = long_text.c_str();
  ExpectAll(*p, {
      {"UPPER('abc')", "S:ABC"},
      {"upper('MiXeD 123')", "S:MIXED 123"},
      {"UPPERCASE('x')", "S:X"},
      {"LOWER('ABC')", "S:abc"},
      {"LOWERCASE('X')", "S:x"},
      {"UPPER('\xE9t\xE9')", "S:\xC9T\xC9"},  // é in the Western European code page
      {"LOWER('\xC9')", "S:\xE9"},
      {"UPPER(NAME + 'x')", "S:AB        X"},
  });
  // 40 characters grow a fresh 32-byte buffer; all of them are converted.
  EXPECT_EQ(p->Eval("UPPER(CITY)"), "S:" + std::string(40, 'Q'));
}

}  // namespace
