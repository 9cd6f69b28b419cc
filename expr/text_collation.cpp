/*
 * Compares and case-converts texts for one collation. Compare copies both texts into thread-local
 * scratch buffers, translating them piece by piece into the collation code page when the two code
 * pages differ. CompareCollated then either passes them to the platform's locale comparison or
 * compares bytes unsigned, upper-casing copies first when case is ignored. Compare fills scratch
 * buffers 2 and 3 and CompareCollated fills 0 and 1, so the two must keep separate indices.
 * DefaultCollationLocale maps a table's language driver to a locale, falling back to binary.
 */
#include "expr/text_collation.h"

#include <algorithm>
#include <cstring>

#include "dbf/common.h"
#include "dbf/dbf_file.h"
#include "dbf/lang_id.h"
#include "platform/codepage.h"

namespace {

// TranslateText converts at most 1024 characters at a time.
constexpr int kTranslatePiece = 512;

// Reduces any difference or platform result to -1, 0 or 1.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Example: "AB" against "ABC" agree over two bytes, so length decides: Sign(2 - 3) = -1.
int CompareBytes(const char* a, int a_length, const char* b, int b_length) {
  const int n = std::min(a_length, b_length);
  for (int i = 0; i < n; ++i) {
    const uint8_t x = static_cast<uint8_t>(a[i]);
    const uint8_t y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // x equals y here, so this zero byte is shared by both texts and ends the comparison as equal,
    // whatever follows.
    if (x == 0) return 0;
  }
  return Sign(a_length - b_length);
}

// Scratch space for translated and case-folded copies; the engine runs on
// one thread, and reusing the buffers keeps comparisons free of allocation
// once they have grown.
std::string& Scratch(int i) {
  // Each thread gets its own four buffers, and a returned reference stays valid for that thread's
  // life.
  thread_local std::string buffers[4];
  return buffers[i];
}

}  // namespace

TextCollation::TextCollation()
    : TextCollation(platform::UserDefaultLocale(), platform::AnsiCodePage(),
                    platform::AnsiCodePage()) {}

TextCollation::TextCollation(uint32_t locale, int table_code_page, int text_code_page)
    : locale_(locale), text_code_page_(text_code_page) {
  // Binary compares bytes as stored in the table; a locale whose ANSI code page is reported as 0
  // falls back to the system's.
  if (locale == LocaleBinary) {
    collation_code_page_ = table_code_page;
  } else {
    collation_code_page_ = platform::LocaleAnsiCodePage(locale);
    if (collation_code_page_ == 0) collation_code_page_ = platform::AnsiCodePage();
  }
}

void TextCollation::ToCollationCodePage(const char* src, int length, std::string* dest) const {
  // A negative length is treated as an empty text.
  length = std::max(length, 0);
  dest->assign(src, static_cast<size_t>(length));
  // When the pages agree, dest still receives the plain copy.
  if (text_code_page_ == collation_code_page_) return;
  // Translation runs in place, piece by piece: 1200 bytes go as 512, 512 and 176.
  for (int done = 0; done < length; done += kTranslatePiece) {
    const int piece = std::min(kTranslatePiece, length - done);
    TranslateText(text_code_page_, collation_code_page_, dest->data() + done,
                  dest->data() + done, piece);
  }
}

int TextCollation::CompareCollated(const char* a, int a_length, const char* b, int b_length,
                                   unsigned flags) const {
  // Only the ignore-case bit of flags reaches the platform, and its result is reduced to -1, 0 or
  // 1.
  if (!IsBinary()) {
    return Sign(platform::CompareLocaleText(locale_, flags & platform::kCompareIgnoreCase, a,
                                            a_length, b, b_length));
  }
  // Case-sensitive binary comparison reads the callers' bytes directly, with no copy.
  if ((flags & platform::kCompareIgnoreCase) == 0) return CompareBytes(a, a_length, b, b_length);
  // Upper-casing works on copies so the callers' texts stay unchanged.
  std::string& upper_a = Scratch(0);
  std::string& upper_b = Scratch(1);
  upper_a.assign(a, static_cast<size_t>(std::max(a_length, 0)));
  upper_b.assign(b, static_cast<size_t>(std::max(b_length, 0)));
  platform::UpperBuffInCodePage(collation_code_page_, upper_a.data(),
                                static_cast<int>(upper_a.size()));
  platform::UpperBuffInCodePage(collation_code_page_, upper_b.data(),
                                static_cast<int>(upper_b.size()));
  return CompareBytes(upper_a.data(), static_cast<int>(upper_a.size()), upper_b.data(),
                      static_cast<int>(upper_b.size()));
}

int TextCollation::Compare(const char* a, int a_length, const char* b, int b_length,
                           unsigned flags) const {
  if (text_code_page_ == collation_code_page_) {
    return CompareCollated(a, a_length, b, b_length, flags);
  }
  // Buffers 2 and 3: CompareCollated uses 0 and 1 for case folding.
  std::string& translated_a = Scratch(2);
  std::string& translated_b = Scratch(3);
  // These copies live in buffers 2 and 3, so CompareCollated can fill 0 and 1 without overwriting
  // them.
  ToCollationCodePage(a, a_length, &translated_a);
  ToCollationCodePage(b, b_length, &translated_b);
  return CompareCollated(translated_a.data(), static_cast<int>(translated_a.size()),
                         translated_b.data(), static_cast<int>(translated_b.size()), flags);
}

void TextCollation::UpperCase(char* text, int length) const {
  // Uses the text code page, since the text has not been translated.
  platform::UpperBuffInCodePage(text_code_page_, text, length);
}

void TextCollation::LowerCase(char* text, int length) const {
  platform::LowerBuffInCodePage(text_code_page_, text, length);
}

uint32_t DefaultCollationLocale(const TDbfFile& table) {
  const uint8_t id = table.FileLangId();
  if (id == 0) return LocaleBinary;
  const uint32_t locale = LangIdInfo(id).locale;
  if (locale == kNoLocale) return LocaleBinary;
  const std::vector<uint32_t> supported = platform::SupportedLocales();
  // std::binary_search requires SupportedLocales to return its locales in ascending order.
  if (!std::binary_search(supported.begin(), supported.end(), locale)) return LocaleBinary;
  return locale;
}
