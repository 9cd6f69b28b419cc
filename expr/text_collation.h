// How the texts of one table compare and change case: the single place that
// decides text order for both the expression engine (comparison operators,
// the pattern "=", UPPER and LOWER) and the index files (character keys), so
// that a filter and an index over the same table agree on which texts are
// equal and which sorts first.
//
// A collation is a locale identifier and two code pages:
//
//   locale                | texts are compared
//   ----------------------+---------------------------------------------------
//   LocaleBinary (0x0A03) | byte by byte, unsigned, in the table's code page
//   any other locale      | by the locale's collation, in its ANSI code page
//
// The compared texts arrive in the text code page (the table's code page
// for texts read in place from record images, the system ANSI code page for
// texts translated for display) and are translated into the collation code
// page first (nothing to do when the two are the same).
#ifndef EXPR_TEXT_COLLATION_H_
#define EXPR_TEXT_COLLATION_H_

#include <cstdint>
#include <string>

class TDbfFile;

// Selects byte-wise comparison in the table's code page.
inline constexpr uint32_t LocaleBinary = 0x0A03;

class TextCollation {
 public:
  // The user's default locale over texts in the system ANSI code page: the
  // rules of an expression that belongs to no table.
  TextCollation();
  // `locale` over texts in `text_code_page`. A binary collation compares in
  // `table_code_page`; any other in the locale's ANSI code page, or the
  // system's when the locale names none.
  TextCollation(uint32_t locale, int table_code_page, int text_code_page);

  uint32_t Locale() const { return locale_; }
  bool IsBinary() const { return locale_ == LocaleBinary; }
  int TextCodePage() const { return text_code_page_; }
  int CollationCodePage() const { return collation_code_page_; }

  // Order of two texts in the text code page: negative, 0 or positive.
  // `flags` is 0 or platform::kCompareIgnoreCase.
  int Compare(const char* a, int a_length, const char* b, int b_length, unsigned flags) const;

  // The same for texts already in the collation code page (an index's
  // search key, translated once before a search). Binary: the first unequal
  // byte decides, a zero byte both texts share ends the comparison as equal,
  // and otherwise the shorter text sorts first; ignoring case compares the
  // upper-case forms.
  int CompareCollated(const char* a, int a_length, const char* b, int b_length,
                      unsigned flags) const;

  // `length` bytes of `src` from the text code page into the collation code
  // page, into `dest` (resized to `length`).
  void ToCollationCodePage(const char* src, int length, std::string* dest) const;

  // Case conversion in place in the text code page; the length never
  // changes.
  void UpperCase(char* text, int length) const;
  void LowerCase(char* text, int length) const;

 private:
  uint32_t locale_;
  int text_code_page_;
  int collation_code_page_;
};

// The locale an index of `table` collates with when nothing else is chosen:
// the locale of the table's language driver; LocaleBinary for driver 0 and
// for a driver whose locale is unknown or not supported here.
uint32_t DefaultCollationLocale(const TDbfFile& table);

#endif  // EXPR_TEXT_COLLATION_H_
