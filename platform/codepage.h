// Code pages, locales, conversion, collation and case mapping, in the manner
// of a desktop OS, built on ICU.
//
// Code pages are named by their Windows numbers (1252, 437, 866, 10000 ...),
// locales by 32-bit Windows locale identifiers (0x0409 for English (United
// States), 0x0419 for Russian ...). The system's ANSI and OEM code pages and
// the user's default locale are derived once from the POSIX locale of the
// process (LC_ALL, then LC_CTYPE, then LANG), the way a desktop OS sets them
// for its users: a C, POSIX or English (US) locale gives 1252, 437 and 0x0409;
// Russian gives 1251, 866 and 0x0419; and so on. Tests may replace them with
// SetSystemLocale().
#ifndef PLATFORM_CODEPAGE_H_
#define PLATFORM_CODEPAGE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SystemLocale {
  int ansi_code_page = 1252;
  int oem_code_page = 437;
  uint32_t lcid = 0x0409;
};

// The settings a desktop OS would use for the POSIX locale `name`
// ("ru_RU.UTF-8", "de_DE", "C" ...). Unknown names give English (US).
SystemLocale SystemLocaleFromPosixName(const std::string& name);

// The process's settings (derived from the environment at first use).
const SystemLocale& CurrentSystemLocale();
void SetSystemLocale(const SystemLocale& locale);

int AnsiCodePage();          // the system ANSI code page
int OemCodePage();           // the system OEM code page
uint32_t UserDefaultLocale();

// The 8-bit Windows, IBM/DOS and Mac code pages that this layer can convert,
// as decimal texts, in ascending order.
std::vector<std::string> InstalledCodePages();
bool IsCodePageInstalled(int code_page);
// Whether text in `code_page` can be converted at all: an installed 8-bit
// code page, or one of more bytes per character (932, 936, 949, 950, and
// 65001 for UTF-8).
bool IsCodePageKnown(int code_page);

// The locale identifiers this layer knows, in ascending order.
std::vector<uint32_t> SupportedLocales();

// A locale's default ANSI and OEM code pages; 0 for an unknown locale.
int LocaleAnsiCodePage(uint32_t lcid);
int LocaleOemCodePage(uint32_t lcid);

// OEM <-> ANSI conversion of `length` bytes; `dest` may equal `src`.
// A character without a counterpart becomes the target's best fit or '?'.
void OemToAnsiBuff(const char* src, char* dest, int length);
void AnsiToOemBuff(const char* src, char* dest, int length);

// Besides the installed code pages, the conversions below and the casing
// routines also handle the double-byte code pages 932, 936, 949 and 950, the
// ANSI code pages of East Asian locales (a lead byte and its trail byte are
// one character; casing leaves both alone).

// 8-bit -> UTF-16. Converts `length` bytes (-1: up to and including the zero
// terminator) into at most `dest_units` units of `dest`, composing characters
// where possible. Returns the units written, or 0 when the code page cannot be
// converted or `dest` is too small (then `dest` holds nothing useful).
int MultiByteToWide(int code_page, const char* src, int length, char16_t* dest,
                    int dest_units);

// UTF-16 -> 8-bit. Converts `length` units (-1: up to and including the zero
// terminator) into at most `dest_bytes` bytes; characters without a mapping
// become their best fit (a base letter without its accents ...) or the code
// page's default replacement character ('?'). Returns the bytes written, or 0
// on failure (code page not convertible, `dest` too small).
int WideToMultiByte(int code_page, const char16_t* src, int length, char* dest,
                    int dest_bytes);

// Whole texts between a code page and UTF-8, for the boundary of tools that
// speak UTF-8. Bytes that are holes in the code page become U+FFFD; invalid
// UTF-8 sequences become U+FFFD; characters the code page lacks become its
// best fit or '?', and `exact` (when given) is set to false.
std::string CodePageToUtf8(int code_page, std::string_view bytes);
std::string Utf8ToCodePage(int code_page, std::string_view utf8, bool* exact = nullptr);

// Locale-aware comparison of two 8-bit texts in the locale's default ANSI
// code page. Returns a negative number, 0 or a positive number.
enum CompareFlags : unsigned {
  kCompareIgnoreCase = 1,
};
int CompareLocaleText(uint32_t lcid, unsigned flags, const char* a, int a_length,
                      const char* b, int b_length);
// The bytes whose unsigned order (a prefix first) is the order
// CompareLocaleText gives the texts: sorting many texts by their keys costs
// one conversion each instead of one per comparison.
std::string LocaleSortKey(uint32_t lcid, unsigned flags, const char* text, int length);

// True when each byte of `code_page` is a character on its own: no lead
// bytes, and no character that joins the one before it (a combining mark).
// Texts in such a code page convert byte by byte.
bool IsPlainSingleByte(int code_page);

struct CollationElement;

// LocaleSortKey of many texts for one locale, with nothing converted or
// allocated per text but the key: each text's bytes first go through
// `bytes` (a byte-for-byte translation the caller does to reach the
// locale's ANSI code page; the identity when none), and the code units of
// the 256 results are looked up once. Make(text) gives the key
// LocaleSortKey(lcid, flags, translated text) gives.
class LocaleSortKeys {
 public:
  LocaleSortKeys(uint32_t lcid, unsigned flags, const std::array<uint8_t, 256>& bytes);
  // False when the locale's ANSI code page is not plain single-byte: its
  // texts do not decode byte by byte, and Make must not be used.
  bool Usable() const { return usable_; }
  void Make(const char* text, int length, std::string* key) const;
  // The short key of a text of `length` bytes that ends in spaces: the key
  // of the text without them, made when that orders such texts as Make
  // orders them. It does for texts of one length whose characters are each
  // one collation element with a primary weight above the space's (and
  // perhaps elements of accents, none below the space's weights), when the
  // collation compares plainly: no contractions among them, spaces not
  // ignored, no numbers read as numbers, no case first, no French accents,
  // no level past the third. False, and nothing made, for another text:
  // its key is Make's, and two short keys compare as Make's would, but a
  // short key and Make's key do not compare.
  bool MakeShort(const char* text, int length, std::string* key) const;
  // Compares text `a` with text `b` of `other` (of this locale, perhaps
  // another code page), both of `length` bytes, as their short keys would
  // compare, without making them; false when either text has none, or when
  // only the collation makes short keys here.
  bool CompareShort(const char* a, const LocaleSortKeys& other, const char* b, int length,
                    int* result) const;
  // The same, with ShortTextLength(a, length) at hand as `short_a`.
  bool CompareShort(const char* a, int short_a, const LocaleSortKeys& other, const char* b,
                    int length, int* result) const;
  // The length of the text without its trailing spaces, where CompareShort
  // may compare it (its characters plain, their weights kept); -1 where not.
  int ShortTextLength(const char* text, int length) const;
  bool ComparesShortTexts() const { return own_keys_; }

 private:
  // The weights of a plain character's collation elements, level by level
  // (the primary one alone non-zero).
  struct Weights {
    uint32_t primary = 0;
    uint8_t secondaries = 0;
    uint8_t tertiaries = 0;
    std::array<uint16_t, 3> secondary{};
    std::array<uint16_t, 3> tertiary{};
  };
  static constexpr uint8_t kLevelEnd = 1;
  // The same weights as a short key holds them, big-endian: the primary's
  // four bytes, then two bytes for each secondary and tertiary weight (the
  // room past them zero), for MakeOwn to copy whole.
  struct KeyBytes {
    std::array<uint8_t, 4> primary{};
    std::array<uint8_t, 8> secondary{};
    std::array<uint8_t, 8> tertiary{};
  };

  void FindPlainBytes();
  // The length of the text without its trailing spaces; kNoShortKey when
  // a character of it is not plain.
  static constexpr size_t kNoShortKey = ~size_t{0};
  size_t ShortLength(const uint8_t* in, size_t length) const;
  void KeepWeights(size_t b, const std::vector<CollationElement>& elements);
  void EncodeWeights();  // key_bytes_ from weights_
  // A short key made from the weights kept, without the collation; false
  // for a text longer than kMaxShortText.
  static constexpr size_t kMaxShortText = 256;
  bool MakeOwn(const uint8_t* in, size_t count, std::string* key) const;

  uint32_t lcid_;
  unsigned flags_;
  bool usable_ = false;
  bool shortens_ = false;  // MakeShort may make keys at all
  bool own_keys_ = false;  // ... from the weights kept
  int strength_ = 0;
  std::array<char16_t, 256> units_{};
  std::array<bool, 256> plain_{};  // the byte may stand in a short key's text
  std::array<Weights, 256> weights_{};
  std::array<KeyBytes, 256> key_bytes_{};
  mutable std::u16string wide_;
};

// Upper- and lower-casing in place, `length` bytes in the system ANSI code
// page (or in `code_page`); the length never changes: a character whose case
// partner is not in the code page, or is more than one character, stays.
void AnsiUpperBuff(char* buffer, int length);
void AnsiLowerBuff(char* buffer, int length);
void UpperBuffInCodePage(int code_page, char* buffer, int length);
void LowerBuffInCodePage(int code_page, char* buffer, int length);

// `out[i] = map[in[i]]` for `length` bytes (`in` may be `out`), quicker over
// runs of blanks where the map keeps the blank.
void MapBytes(const std::array<uint8_t, 256>& map, const uint8_t* in, uint8_t* out, int length);

}  // namespace platform

#endif  // PLATFORM_CODEPAGE_H_
