/*
 * Defines the words of the expression language and the routines that evaluate them. Every routine
 * reads its arguments from a TExprNode and writes its result into node->Dest: numbers and booleans
 * are stored as fixed-size values, and texts are appended. BuildLists fills one shared
 * ExprWordLists, which ExprWords creates on first use and FreeExprWords drops. LoadExprWords
 * refills a caller's list with the general words plus one set of text-order operators and one "="
 * chosen by case sensitivity and pattern matching. Text comparisons go through the node's
 * TextCollation, or a default one when the node has none.
 */
#include "expr/word_library.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "dbf/common.h"
#include "expr/text_collation.h"
#include "platform/codepage.h"
#include "platform/exception.h"
#include "platform/locale_format.h"

namespace {

// The values rank arithmetic below comparisons, comparisons below NOT, NOT below AND, and AND
// below OR.
constexpr int32_t kArithmeticPrecedence = 40;
constexpr int32_t kComparisonPrecedence = 80;
constexpr int32_t kNotPrecedence = 85;
constexpr int32_t kAndPrecedence = 90;
constexpr int32_t kOrPrecedence = 100;

// Longest text STR pads to (the largest record; a key or field of more can
// only be refused, with its true length); the most decimals it writes.
constexpr int32_t kMaxStrWidth = 0xFFFF;
constexpr int32_t kMaxFloatDecimals = 18;

// Stores exactly sizeof(T) bytes, so the template argument fixes the result's type:
// StoreValue<double> stores a double even when given an integer.
template <typename T>
void StoreValue(TExprNode* node, T value) {
  node->Dest.Store(&value, sizeof value);
}

// Booleans are a single byte that is always 0 or 1; NotRoutine depends on that.
void StoreBoolean(TExprNode* node, bool value) { StoreValue<uint8_t>(node, value ? 1 : 0); }

const char* TextArg(const TExprNode* node, int i) { return node->Args[i]; }

// Text arguments end at their first zero byte.
int TextLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// ---- Numbers ----------------------------------------------------------------------

enum class Arith { kAdd, kSubtract, kMultiply, kDivide };
enum class Relation { kEqual, kLess, kGreater, kLessEqual, kGreaterEqual, kNotEqual };

[[noreturn]] void RaiseDivisionByZero() { throw platform::Exception("Division by zero"); }

// Computing in the unsigned type makes overflow wrap rather than be undefined: for int32_t,
// 2147483647 + 1 gives -2147483648.
template <typename Wide, typename Narrow>
Narrow WrappingArith(Arith op, Wide a, Wide b) {
  using Unsigned = std::make_unsigned_t<Wide>;
  const Unsigned ua = static_cast<Unsigned>(a);
  const Unsigned ub = static_cast<Unsigned>(b);
  switch (op) {
    case Arith::kAdd: return static_cast<Narrow>(ua + ub);
    case Arith::kSubtract: return static_cast<Narrow>(ua - ub);
    case Arith::kMultiply: return static_cast<Narrow>(ua * ub);
    case Arith::kDivide:
      // A zero divisor raises an exception before any division takes place.
      if (b == 0) RaiseDivisionByZero();
      // The one quotient that overflows wraps like the others.
      if (b == -1) return static_cast<Narrow>(Unsigned{0} - ua);
      return static_cast<Narrow>(a / b);
  }
  return 0;
}

// Chooses the result type at compile time. Any double operand computes in long double and stores a
// double. Two 4-byte integers store an int32_t, and any other integer pair is widened to int64_t:
// "IL" 5 + 7 stores int64_t 12.
template <typename A, typename B, Arith op>
void ArithRoutine(TExprNode* node) {
  const A a = ArgValue<A>(node, 0);
  const B b = ArgValue<B>(node, 1);
  if constexpr (std::is_floating_point_v<A> || std::is_floating_point_v<B>) {
    const long double x = static_cast<long double>(a);
    const long double y = static_cast<long double>(b);
    long double r = 0;
    switch (op) {
      case Arith::kAdd: r = x + y; break;
      case Arith::kSubtract: r = x - y; break;
      case Arith::kMultiply: r = x * y; break;
      case Arith::kDivide:
        // Raises an exception rather than yielding an infinity or NaN.
        if (y == 0) throw platform::Exception("Floating point division by zero");
        r = x / y;
        break;
    }
    StoreValue<double>(node, static_cast<double>(r));
  } else if constexpr (sizeof(A) == 4 && sizeof(B) == 4) {
    StoreValue<int32_t>(node, WrappingArith<int32_t, int32_t>(op, a, b));
  } else {
    StoreValue<int64_t>(node, WrappingArith<int64_t, int64_t>(op, a, b));
  }
}

template <typename T>
bool Holds(Relation relation, const T& x, const T& y) {
  switch (relation) {
    case Relation::kEqual: return x == y;
    case Relation::kLess: return x < y;
    case Relation::kGreater: return x > y;
    case Relation::kLessEqual: return x <= y;
    case Relation::kGreaterEqual: return x >= y;
    case Relation::kNotEqual: return x != y;
  }
  return false;
}

// Turns a three-way order from TextCollation::Compare into the truth of a relation: order -1 with
// kLessEqual gives true.
bool HoldsForOrder(Relation relation, int order) {
  switch (relation) {
    case Relation::kEqual: return order == 0;
    case Relation::kLess: return order < 0;
    case Relation::kGreater: return order > 0;
    case Relation::kLessEqual: return order <= 0;
    case Relation::kGreaterEqual: return order >= 0;
    case Relation::kNotEqual: return order != 0;
  }
  return false;
}

// Compares mixed operands in a common type. Any double makes both long double; otherwise both
// widen to int64_t, so an int32_t and an int64_t compare by value.
template <typename A, typename B, Relation relation>
void CompareRoutine(TExprNode* node) {
  const A a = ArgValue<A>(node, 0);
  const B b = ArgValue<B>(node, 1);
  bool result;
  if constexpr (std::is_floating_point_v<A> || std::is_floating_point_v<B>) {
    result = Holds(relation, static_cast<long double>(a), static_cast<long double>(b));
  } else {
    result = Holds(relation, static_cast<int64_t>(a), static_cast<int64_t>(b));
  }
  StoreBoolean(node, result);
}

// ---- Logic -----------------------------------------------------------------------

void NotRoutine(TExprNode* node) { StoreValue<uint8_t>(node, ArgValue<uint8_t>(node, 0) ^ 1); }

void AndRoutine(TExprNode* node) {
  // Any nonzero byte counts as true, and the result is normalized to 0 or 1.
  StoreBoolean(node, ArgValue<uint8_t>(node, 0) != 0 && ArgValue<uint8_t>(node, 1) != 0);
}

void OrRoutine(TExprNode* node) {
  StoreBoolean(node, ArgValue<uint8_t>(node, 0) != 0 || ArgValue<uint8_t>(node, 1) != 0);
}

// ---- Text comparisons ---------------------------------------------------------

const TextCollation& CollationOf(const TExprNode* node) {
  // Built once, on first use, with the user's default locale over the system ANSI code page.
  static const TextCollation fallback;
  return node->Collation != nullptr ? *node->Collation : fallback;
}

// Both texts run through the collation's Compare, so these operators order texts exactly as
// Compare does for the node's collation.
template <Relation relation, bool ignore_case>
void TextCompareRoutine(TExprNode* node) {
  const char* a = TextArg(node, 0);
  const char* b = TextArg(node, 1);
  const int order = CollationOf(node).Compare(a, TextLength(a), b, TextLength(b),
                                              ignore_case ? unsigned{platform::kCompareIgnoreCase} : 0u);
  StoreBoolean(node, HoldsForOrder(relation, order));
}

// "=" with a pattern on the right: *core* (core somewhere in the value),
// *suffix, prefix*, or a plain text compared whole.
template <bool ignore_case>
void PatternEqualRoutine(TExprNode* node) {
  const TextCollation& collation = CollationOf(node);
  const unsigned flags = ignore_case ? unsigned{platform::kCompareIgnoreCase} : 0u;
  const char* value = TextArg(node, 0);
  const char* pattern = TextArg(node, 1);
  const int value_length = TextLength(value);
  const int n = TextLength(pattern);
  bool result;
  // A single "*" has n = 1, so both ends are '*' and the core has length max(-1, 0) = 0. It
  // therefore matches nothing, and neither does "**".
  if (n >= 1 && pattern[0] == '*' && pattern[n - 1] == '*') {
    std::string core(pattern + 1, static_cast<size_t>(std::max(n - 2, 0)));
    std::string text(value, static_cast<size_t>(value_length));
    if (core.empty() || text.empty()) {
      result = false;
    } else {
      // The containment test is a plain byte search after upper-casing in the text code page, not
      // a collation comparison.
      if (ignore_case) {
        collation.UpperCase(core.data(), static_cast<int>(core.size()));
        collation.UpperCase(text.data(), static_cast<int>(text.size()));
      }
      result = text.find(core) != std::string::npos;
    }
  } else if (n >= 1 && pattern[0] == '*') {
    // Suffix: value "report.txt" with pattern "*.txt" gives k = 4, so ".txt" at the value's end is
    // compared with ".txt".
    const int k = n - 1;
    result = value_length >= k &&
             collation.Compare(value + value_length - k, k, pattern + 1, k, flags) == 0;
  } else if (n >= 1 && pattern[n - 1] == '*') {
    const int k = n - 1;
    // Prefix: "rep*" gives k = 3, so the trailing '*' is left out of the comparison.
    result = value_length >= k && collation.Compare(value, k, pattern, k, flags) == 0;
  } else {
    // Without a '*' at either end, a '*' inside the pattern is an ordinary character.
    result = collation.Compare(value, value_length, pattern, n, flags) == 0;
  }
  StoreBoolean(node, result);
}

// ---- Functions ---------------------------------------------------------------------

// STR(value [, width [, decimals]]) of a double.
void StrFloatRoutine(TExprNode* node) {
  // Width defaults to 18 and is capped at kMaxStrWidth; decimals are clamped to 0..18, and none
  // are written when the argument is absent.
  const double value = ArgValue<double>(node, 0);
  const bool has_width = node->Args[1] != nullptr;
  const int32_t width =
      has_width ? std::min(ArgValue<int32_t>(node, 1), kMaxStrWidth) : 18;
  const int32_t decimals =
      node->Args[2] != nullptr
          ? std::clamp(ArgValue<int32_t>(node, 2), int32_t{0}, kMaxFloatDecimals)
          : 0;
  std::string text = platform::FloatToStrFixed(value, 18, decimals);
  const int32_t n = static_cast<int32_t>(text.size());
  if (decimals > 0) {
    // The point is '.' whatever the user's separator.
    const int32_t at = n - (decimals + 1);
    if (at >= 0 && text[static_cast<size_t>(at)] == platform::DecimalSeparator()) {
      text[static_cast<size_t>(at)] = '.';
    }
  }
  // A text of 4 bytes with width 6 gets two leading spaces. With width 3 it is cut to its first 3
  // bytes, and the default width of 18 cuts longer texts too.
  if (has_width && width > n) {
    text.insert(0, static_cast<size_t>(width - n), ' ');
  } else if (width < n) {
    // A negative width yields an empty text.
    text.resize(static_cast<size_t>(std::max(width, int32_t{0})));
  }
  node->Dest.AppendBytes(text.data(), static_cast<int64_t>(text.size()));
}

// STR(value [, width [, decimals]]) of an integer: the width does not
// include the point and the decimals.
void StrIntegerRoutine(TExprNode* node) {
  const int32_t value = ArgValue<int32_t>(node, 0);
  std::string text;
  // Without a width the integer is written in full. A width of 0 or less leaves the integer part
  // empty, so decimals 2 alone give ".00".
  if (node->Args[1] == nullptr) {
    text = std::to_string(value);
  } else {
    const int32_t width = std::min(ArgValue<int32_t>(node, 1), kMaxStrWidth);
    if (width > 0) {
      text.resize(static_cast<size_t>(width));
      FormatIntFixed(value, width, text.data(), ' ');
    }
  }
  if (node->Args[2] != nullptr) {
    text += '.';
    // Decimals add only a point and zeros, since the value is an integer: decimals 2 append ".00".
    text.append(static_cast<size_t>(std::clamp(ArgValue<int32_t>(node, 2), int32_t{0},
                                               kMaxStrWidth)),
                '0');
  }
  node->Dest.AppendBytes(text.data(), static_cast<int64_t>(text.size()));
}

// Writes exactly 8 zero-padded digits in year-month-day order, with no terminator.
void DtosRoutine(TExprNode* node) {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDate(ArgValue<TDateTime>(node, 0), &year, &month, &day);
  char text[8];
  FormatIntFixed(year, 4, text, '0');
  FormatIntFixed(month, 2, text + 4, '0');
  FormatIntFixed(day, 2, text + 6, '0');
  node->Dest.AppendBytes(text, 8);
}

// Start is 1-based. Lengths are held in int64_t so start - 1 + count cannot overflow: "ABCDE" with
// 2, 3 gives "BCD".
void SubstrRoutine(TExprNode* node) {
  const char* text = TextArg(node, 0);
  const int64_t length = TextLength(text);
  const int64_t start = ArgValue<int32_t>(node, 1);
  const int64_t count = ArgValue<int32_t>(node, 2);
  // Any part outside the text gives an empty result rather than a shortened one: "ABCDE" with 4, 3
  // reaches 6 > 5.
  if (start < 1 || count < 0 || start - 1 + count > length) {
    node->Dest.AppendBytes(text, 0);
  } else {
    node->Dest.AppendBytes(text + start - 1, count);
  }
}

template <bool upper>
void CaseRoutine(TExprNode* node) {
  const char* text = TextArg(node, 0);
  const int length = TextLength(text);
  // Appending may move the buffer: find the appended part by its offset.
  const ptrdiff_t offset = node->Dest.Cursor() - node->Dest.Buffer();
  node->Dest.AppendBytes(text, length);
  char* appended = node->Dest.Buffer() + offset;
  if (upper) {
    CollationOf(node).UpperCase(appended, length);
  } else {
    CollationOf(node).LowerCase(appended, length);
  }
}

// ---- Registration ------------------------------------------------------------------

void AddOperator(TExpressList& list, const char* symbol, const char* signature, TValueKind kind,
                 TExprFunc routine, int32_t precedence) {
  // Insert keeps the list sorted by key, so one symbol's signatures stand next to each other,
  // newest first.
  list.Insert(TFunction::CreateOperator(symbol, signature, kind, routine, precedence));
}

template <Arith op>
void AddArithmetic(TExpressList& list, const char* symbol) {
  AddOperator(list, symbol, "FF", vkFloat, ArithRoutine<double, double, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "FI", vkFloat, ArithRoutine<double, int32_t, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "IF", vkFloat, ArithRoutine<int32_t, double, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "II", vkInteger, ArithRoutine<int32_t, int32_t, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "FL", vkFloat, ArithRoutine<double, int64_t, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "IL", vkLargeInt, ArithRoutine<int32_t, int64_t, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "LF", vkFloat, ArithRoutine<int64_t, double, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "LL", vkLargeInt, ArithRoutine<int64_t, int64_t, op>,
              kArithmeticPrecedence);
  AddOperator(list, symbol, "LI", vkLargeInt, ArithRoutine<int64_t, int32_t, op>,
              kArithmeticPrecedence);
}

// Registers all six relations for one numeric pair; the text "=" is kept in separate lists.
template <typename A, typename B>
void AddComparisons(TExpressList& list, const char* signature) {
  AddOperator(list, "=", signature, vkBoolean, CompareRoutine<A, B, Relation::kEqual>,
              kComparisonPrecedence);
  AddOperator(list, "<", signature, vkBoolean, CompareRoutine<A, B, Relation::kLess>,
              kComparisonPrecedence);
  AddOperator(list, ">", signature, vkBoolean, CompareRoutine<A, B, Relation::kGreater>,
              kComparisonPrecedence);
  AddOperator(list, "<=", signature, vkBoolean, CompareRoutine<A, B, Relation::kLessEqual>,
              kComparisonPrecedence);
  AddOperator(list, ">=", signature, vkBoolean, CompareRoutine<A, B, Relation::kGreaterEqual>,
              kComparisonPrecedence);
  AddOperator(list, "<>", signature, vkBoolean, CompareRoutine<A, B, Relation::kNotEqual>,
              kComparisonPrecedence);
}

// Registers five relations without "=", because text "=" comes from an equality list or a pattern
// list.
template <bool ignore_case>
void AddTextOrder(TExpressList& list) {
  AddOperator(list, "<", "SS", vkBoolean, TextCompareRoutine<Relation::kLess, ignore_case>,
              kComparisonPrecedence);
  AddOperator(list, ">", "SS", vkBoolean, TextCompareRoutine<Relation::kGreater, ignore_case>,
              kComparisonPrecedence);
  AddOperator(list, "<=", "SS", vkBoolean,
              TextCompareRoutine<Relation::kLessEqual, ignore_case>, kComparisonPrecedence);
  AddOperator(list, ">=", "SS", vkBoolean,
              TextCompareRoutine<Relation::kGreaterEqual, ignore_case>, kComparisonPrecedence);
  AddOperator(list, "<>", "SS", vkBoolean,
              TextCompareRoutine<Relation::kNotEqual, ignore_case>, kComparisonPrecedence);
}

// The general list holds everything that does not depend on case; each case-dependent list holds
// only text comparisons, so LoadExprWords can pick one set of each kind.
void BuildLists(ExprWordLists& lists) {
  TExpressList& general = lists.GeneralWords;
  general.Insert(std::make_shared<TLeftBracket>("("));
  general.Insert(std::make_shared<TRightBracket>(")"));
  general.Insert(std::make_shared<TComma>(","));

  // Text concatenation has no routine: linking dissolves it (see Link).
  AddOperator(general, "+", "SS", vkString, nullptr, kArithmeticPrecedence);
  AddArithmetic<Arith::kAdd>(general, "+");
  AddArithmetic<Arith::kSubtract>(general, "-");
  AddArithmetic<Arith::kMultiply>(general, "*");
  AddArithmetic<Arith::kDivide>(general, "/");

  AddComparisons<double, double>(general, "FF");
  AddComparisons<double, int32_t>(general, "FI");
  AddComparisons<int32_t, int32_t>(general, "II");
  AddComparisons<int32_t, double>(general, "IF");
  AddComparisons<int64_t, int64_t>(general, "LL");
  AddComparisons<int64_t, double>(general, "LF");
  AddComparisons<int64_t, int32_t>(general, "LI");
  AddComparisons<double, int64_t>(general, "FL");
  AddComparisons<int32_t, int64_t>(general, "IL");

  AddOperator(general, "NOT", "B", vkBoolean, NotRoutine, kNotPrecedence);
  AddOperator(general, "AND", "BB", vkBoolean, AndRoutine, kAndPrecedence);
  AddOperator(general, "OR", "BB", vkBoolean, OrRoutine, kOrPrecedence);

  // STR is registered twice, and the argument signature decides whether the float or the integer
  // routine runs.
  general.Insert(TFunction::CreateFunction("STR", "", "FII", 1, vkString, StrFloatRoutine, ""));
  general.Insert(TFunction::CreateFunction("STR", "", "III", 1, vkString, StrIntegerRoutine, ""));
  general.Insert(TFunction::CreateFunction("DTOS", "", "D", 1, vkString, DtosRoutine, ""));
  // SUBSTR and the case functions also carry the second names shown; STR and DTOS carry none.
  general.Insert(
      TFunction::CreateFunction("SUBSTR", "SUBS", "SII", 3, vkString, SubstrRoutine, ""));
  general.Insert(
      TFunction::CreateFunction("UPPERCASE", "UPPER", "S", 1, vkString, CaseRoutine<true>, ""));
  general.Insert(
      TFunction::CreateFunction("LOWERCASE", "LOWER", "S", 1, vkString, CaseRoutine<false>, ""));

  // Case-insensitive and case-sensitive variants are built side by side; only one set reaches a
  // loaded list.
  AddTextOrder<true>(lists.NoCaseOrderWords);
  AddOperator(lists.NoCaseEqualWords, "=", "SS", vkBoolean,
              TextCompareRoutine<Relation::kEqual, true>, kComparisonPrecedence);
  AddOperator(lists.NoCasePatternWords, "=", "SS", vkBoolean, PatternEqualRoutine<true>,
              kComparisonPrecedence);
  AddTextOrder<false>(lists.CaseOrderWords);
  AddOperator(lists.CaseEqualWords, "=", "SS", vkBoolean,
              TextCompareRoutine<Relation::kEqual, false>, kComparisonPrecedence);
  AddOperator(lists.CasePatternWords, "=", "SS", vkBoolean, PatternEqualRoutine<false>,
              kComparisonPrecedence);
}

// Empty until ExprWords builds the lists, and again after FreeExprWords.
std::unique_ptr<ExprWordLists>& Instance() {
  static std::unique_ptr<ExprWordLists> lists;
  return lists;
}

void InsertAll(TExpressList& words, const TExpressList& from) {
  // An empty source gives last = -1, so nothing is inserted.
  words.InsertFrom(from, 0, from.Count() - 1);
}

}  // namespace

ExprWordLists& ExprWords() {
  std::unique_ptr<ExprWordLists>& lists = Instance();
  // The lists are built in a local object and stored only once complete, so an exception leaves
  // the holder empty and the next call tries again.
  if (!lists) {
    auto fresh = std::make_unique<ExprWordLists>();
    BuildLists(*fresh);
    lists = std::move(fresh);
  }
  return *lists;
}

// The next call to ExprWords builds the lists afresh.
void FreeExprWords() { Instance().reset(); }

void LoadExprWords(TExpressList& words, bool ignore_case, bool allow_partial_match) {
  const ExprWordLists& lists = ExprWords();
  // Clearing first lets repeated loads replace the words rather than add duplicates.
  words.FreeAll();
  InsertAll(words, lists.GeneralWords);
  // ignore_case true with allow_partial_match false, for example, loads the general words,
  // NoCaseOrderWords and NoCaseEqualWords.
  if (ignore_case) {
    InsertAll(words, lists.NoCaseOrderWords);
    InsertAll(words, allow_partial_match ? lists.NoCasePatternWords : lists.NoCaseEqualWords);
  } else {
    InsertAll(words, lists.CaseOrderWords);
    InsertAll(words, allow_partial_match ? lists.CasePatternWords : lists.CaseEqualWords);
  }
}
