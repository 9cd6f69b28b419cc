// Language drivers. A table names the code page of its texts with a
// language-driver id byte (header byte 29 of dBase III, dBase IV and FoxPro
// tables) or, in dBase 7, with a language-driver name of up to 31 characters
// (header offset 32). A fixed table of 256 entries ties each id to a code
// page, a Windows locale identifier and the suffix of its driver name.
//
// Ids 0x05-0x5D are dBase-style ids; 0x01-0x04 and 0x5E-0xFF are
// FoxPro-style ids; id 0 is neither and never matches a real code page.
#ifndef DBF_LANG_ID_H_
#define DBF_LANG_ID_H_

#include <cstdint>
#include <string>
#include <string_view>

// In the locale column: the driver has no locale.
constexpr uint32_t kNoLocale = 0x10000;
// In the name-suffix column: the driver has no name, or the name "BGDB868".
constexpr uint32_t kLangNameNone = 0x10000;
constexpr uint32_t kLangNameBgdb868 = 0x20000;

struct LangIdEntry {
  uint16_t code_page;    // 0: none; the table's texts are then in the ANSI code page
  uint32_t locale;       // Windows locale identifier, or kNoLocale
  uint32_t name_suffix;  // up to three characters, the first in the low byte,
                         // zero bytes after them; or one of the marks above
};

// Entry `id` of the table; ids the table does not list are all zero.
const LangIdEntry& LangIdInfo(uint8_t id);

bool IsDbaseLangId(uint8_t id);
bool IsFoxProLangId(uint8_t id);

// The suffix column's form of up to the first four characters of `text`.
uint32_t PackLangNameSuffix(std::string_view text);

enum class LangIdColumn {
  kLocale,
  kNameSuffix,
};

// The id whose code page is `code_page` (any, when 0) and whose `column`
// holds `value`: the highest such dBase-style id, unless `fox_style` asks for
// FoxPro and a FoxPro-style id matches; else the highest FoxPro-style id;
// 0 when none matches.
uint8_t FindLangId(int code_page, uint32_t value, LangIdColumn column, bool fox_style);

// The id for a code page and the low 16 bits of a locale; when none pairs
// them, the id of that locale in any code page.
uint8_t LangIdFromCodePageLocale(int code_page, uint32_t locale, bool fox_style);

// The driver name of a code page and locale: "DB" + code page + suffix
// ("DBWINWE0", "DB437US0"), "FOX" + suffix + code page ("FOXDEWIN") in
// FoxPro style, "BGDB868", or "" for a driver without name. The code page is
// written "WIN" for 1252, else in decimal.
std::string BuildLangName(int code_page, uint32_t locale, bool fox_style);

// The id a driver name stands for. The name ends at its first zero byte.
// Throws platform::Exception ("'ABC' is not a valid integer value") when the
// name's code-page part is neither "WIN", "REW" nor a decimal number.
uint8_t LangIdFromLangName(std::string_view name);

// The code page of a dBase 7 table, read from the language-driver name at
// header offset 32 (32 bytes; the name ends at its first zero byte): 1252 or
// 1255 for "DBWIN..." and "DBHEBREW", the three digits after "DB" (with a
// fourth digit when one follows), the code page after "FOX" and a two-letter
// suffix; 0 when there is none.
int CodePageFromLangName(std::string_view name);

#endif  // DBF_LANG_ID_H_
