// The language-driver table and the driver names built from it.
//
// Driver names (dBase 7 header, offset 32, up to 31 characters, zero-ended):
//
//   dBase style    "DB" + code page + suffix      DBWINWE0, DB437US0, DB1250CZ0
//   FoxPro style   "FOX" + suffix + code page     FOXDEWIN
//   special        "BGDB868"
//
// The code page is "WIN" for 1252 and decimal otherwise. Reading a name back
// takes the code page from characters 3-5 (1-based) and the suffix from 6-8,
// or, after "FOX", the suffix from 4-5 and the code page from 6-8, so a name
// with a four-digit code page or a three-letter FoxPro suffix does not lead
// back to its id. The code page of a dBase 7 table is read by a rule of its
// own that does take a fourth digit.
#include "dbf/lang_id.h"

#include <array>
#include <cstdint>

#include "platform/exception.h"
#include "platform/format.h"

namespace {

// Packs the first up to four characters, skipping the literal's closing zero (i + 1 < N), with the
// first character in the low byte: "US0" gives 'U' | 'S' << 8 | '0' << 16. This is the same
// packing PackLangNameSuffix applies to names read at run time, so the two compare equal.
template <size_t N>
constexpr uint32_t Suffix(const char (&text)[N]) {
  uint32_t packed = 0;
  for (size_t i = 0; i + 1 < N && i < 4; ++i) {
    packed |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  }
  return packed;
}

struct ListedDriver {
  uint8_t id;
  uint16_t code_page;
  uint32_t locale;
  uint32_t name_suffix;
};

// Ids need not be contiguous. An id listed twice would keep its later row in kLangIds. Rows whose
// suffix is 0 produce a dBase name made of "DB" and the code page alone.
constexpr ListedDriver kListedDrivers[] = {
    {0x00, 0, kNoLocale, kLangNameNone},
    {0x01, 437, 0x0409, Suffix("US0")},
    {0x02, 850, 0x0809, Suffix("UK0")},
    {0x03, 1252, 0x0809, Suffix("UK0")},
    {0x04, 10000, 0x0809, Suffix("UK0")},
    {0x08, 865, 0x0406, Suffix("DA0")},
    {0x09, 437, 0x0413, Suffix("NL0")},
    {0x0A, 850, 0x0413, Suffix("NL0")},
    {0x0B, 437, 0x040B, Suffix("FI0")},
    {0x0C, 850, 0x040B, Suffix("FI0")},
    {0x0D, 437, 0x040C, Suffix("FR0")},
    {0x0E, 850, 0x040C, Suffix("FR0")},
    {0x0F, 437, 0x0407, Suffix("DE0")},
    {0x10, 850, 0x0407, Suffix("DE0")},
    {0x11, 437, 0x0410, Suffix("IT0")},
    {0x12, 850, 0x0410, Suffix("IT1")},
    {0x13, 932, 0x0411, Suffix("JP0")},
    {0x14, 850, 0x040A, Suffix("ES0")},
    {0x15, 437, 0x041D, Suffix("SV0")},
    {0x16, 850, 0x041D, Suffix("SV1")},
    {0x17, 865, 0x0414, Suffix("NO0")},
    {0x18, 437, 0x040A, Suffix("ES1")},
    {0x19, 437, 0x0809, Suffix("UK0")},
    {0x1A, 850, 0x0809, Suffix("UK0")},
    {0x1B, 437, 0x0409, Suffix("US0")},
    {0x1C, 863, 0x0C0C, Suffix("CF1")},
    {0x1D, 850, 0x0C0C, Suffix("CF1")},
    {0x1F, 852, 0x0405, Suffix("CZ0")},
    {0x20, 867, 0x0405, Suffix("CZ0")},
    {0x22, 852, 0x040E, Suffix("HDC")},
    {0x23, 852, 0x0415, Suffix("PO0")},
    {0x24, 860, 0x0416, Suffix("PT0")},
    {0x25, 850, 0x0416, Suffix("PT0")},
    {0x26, 866, 0x0419, Suffix("RU0")},
    {0x37, 850, 0x0409, Suffix("US0")},
    {0x4D, 936, 0x0804, Suffix("CN0")},
    {0x4E, 949, 0x0412, Suffix("KO0")},
    {0x4F, 950, 0x0404, Suffix("TW0")},
    {0x50, 874, 0x041E, Suffix("TH0")},
    {0x56, 932, 0x0411, Suffix("JP1")},
    {0x57, 1252, 0, Suffix("US0")},
    {0x58, 1252, 0x0809, Suffix("WE0")},
    {0x59, 1252, 0x040A, Suffix("ES0")},
    {0x5E, 437, 0x0407, Suffix("DE")},
    {0x5F, 437, 0x0414, Suffix("NO")},
    {0x60, 850, 0x0414, Suffix("NO")},
    {0x61, 1252, 0x0407, Suffix("DE")},
    {0x62, 1252, 0x0414, Suffix("NO")},
    {0x64, 852, 0x0405, Suffix("CZ0")},
    {0x65, 866, 0x0419, Suffix("RU0")},
    {0x66, 865, 0x0414, Suffix("NO")},
    {0x67, 861, 0x040F, Suffix("IC0")},
    {0x68, 895, 0x0405, Suffix("CZ0")},
    {0x69, 620, 0x0415, Suffix("PO1")},
    {0x6A, 737, 0x0408, Suffix("GR0")},
    {0x6B, 857, 0x041F, Suffix("TR0")},
    {0x78, 950, 0x0C04, Suffix("CH0")},
    {0x79, 949, 0x0412, Suffix("KO0")},
    {0x7A, 936, 0x21004, Suffix("CS0")},
    {0x7B, 932, 0x0411, Suffix("JP0")},
    {0x7C, 874, 0x041E, Suffix("TH0")},
    {0x7D, 1255, 0x040D, Suffix("REW")},
    {0x7E, 1256, 0x0401, Suffix("AR0")},
    {0x85, 862, 0x040D, Suffix("REW")},
    {0x86, 437, 0x0408, Suffix("GR0")},
    {0x87, 852, 0x041B, Suffix("SL0")},
    {0x88, 857, 0x041F, Suffix("TR0")},
    {0x8E, 868, 0x0402, kLangNameBgdb868},
    {0x96, 10007, 0x0419, Suffix("RU0")},
    {0x97, 10029, 0x0405, Suffix("CZ0")},
    {0x98, 10006, 0x0408, Suffix("GR0")},
    {0x9B, 1250, 0x0405, 0},
    {0x9C, 850, 0x0405, 0},
    {0xC8, 1250, 0x0405, Suffix("CZ0")},
    {0xC9, 1251, 0x0419, Suffix("RU0")},
    {0xCA, 1254, 0x041F, Suffix("TR0")},
    {0xCB, 1253, 0x0408, Suffix("GR0")},
};

// Built at compile time. Every id not listed is value-initialised to code page 0, locale 0 and
// suffix 0.
constexpr std::array<LangIdEntry, 256> kLangIds = [] {
  std::array<LangIdEntry, 256> table{};
  for (const ListedDriver& driver : kListedDrivers) {
    table[driver.id] = {driver.code_page, driver.locale, driver.name_suffix};
  }
  return table;
}();

// Characters `index` .. `index` + `count` - 1 of `text`, 1-based; what lies
// beyond the end is simply missing.
std::string_view Copy(std::string_view text, size_t index, size_t count) {
  // An index of 0 or one past the end gives an empty view, and substr cuts the count at the end:
  // Copy("DB437US0", 3, 3) is "437", and Copy("DB4", 3, 3) is "4".
  if (index < 1 || index > text.size()) return {};
  return text.substr(index - 1, count);
}

// The name up to its first zero byte.
std::string_view NameText(std::string_view name) {
  size_t end = name.find('\0');
  return end == std::string_view::npos ? name : name.substr(0, end);
}

// An optional sign and decimal digits, within the range of int32_t.
bool ParseDecimal(std::string_view text, int* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text, or a sign with no digits after it, fails.
  if (i == text.size()) return false;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    number = number * 10 + (text[i] - '0');
    // Checked on every digit so that long digit strings cannot overflow int64_t. 2^31 itself is
    // let through so that "-2147483648" can pass the range check below.
    if (number > (int64_t{1} << 31)) return false;
  }
  if (negative) number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return false;
  *value = static_cast<int>(number);
  return true;
}

std::string SuffixText(uint32_t suffix) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>((suffix >> (8 * i)) & 0xFF);
    // Stops at the first zero byte, so "DE" packed as 'D' | 'E' << 8 gives two characters.
    if (c == '\0') break;
    text += c;
  }
  return text;
}

std::string CodePageText(int code_page) {
  return code_page == 1252 ? std::string("WIN") : std::to_string(code_page);
}

}  // namespace

const LangIdEntry& LangIdInfo(uint8_t id) { return kLangIds[id]; }

bool IsDbaseLangId(uint8_t id) { return id >= 0x05 && id <= 0x5D; }
// Id 0 falls in neither range, so FindLangId never returns it as a match.
bool IsFoxProLangId(uint8_t id) { return (id >= 0x01 && id <= 0x04) || id >= 0x5E; }

uint32_t PackLangNameSuffix(std::string_view text) {
  uint32_t packed = 0;
  for (size_t i = 0; i < text.size() && i < 4; ++i) {
    packed |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  }
  return packed;
}

uint8_t FindLangId(int code_page, uint32_t value, LangIdColumn column, bool fox_style) {
  int dbase_id = 0, fox_id = 0;
  // Ids are scanned in ascending order, so the last match of each style is the highest one. A
  // code_page of 0 matches every entry.
  for (int id = 0; id < 256; ++id) {
    const LangIdEntry& entry = kLangIds[id];
    if (code_page != 0 && entry.code_page != code_page) continue;
    const uint32_t cell = column == LangIdColumn::kLocale ? entry.locale : entry.name_suffix;
    if (cell != value) continue;
    if (IsDbaseLangId(static_cast<uint8_t>(id))) dbase_id = id;
    if (IsFoxProLangId(static_cast<uint8_t>(id))) fox_id = id;
  }
  // Example with code page 437 and locale 0x0407: ids 0x0F (dBase style) and 0x5E (FoxPro style)
  // both match. With fox_style false the result is 0x0F; with it true the result is 0x5E.
  if (dbase_id != 0 && !(fox_style && fox_id != 0)) return static_cast<uint8_t>(dbase_id);
  return static_cast<uint8_t>(fox_id);
}

uint8_t LangIdFromCodePageLocale(int code_page, uint32_t locale, bool fox_style) {
  const uint32_t language = locale & 0xFFFF;
  uint8_t id = FindLangId(code_page, language, LangIdColumn::kLocale, fox_style);
  // The fallback ignores the code page; the caller's code page is still the one BuildLangName
  // writes.
  if (id == 0) id = FindLangId(0, language, LangIdColumn::kLocale, fox_style);
  return id;
}

// Example with 1252 and 0x0809: the dBase match is 0x58 (WE0), giving "DBWINWE0". In FoxPro style
// the match is 0x03 (UK0), giving "FOXUK0WIN".
std::string BuildLangName(int code_page, uint32_t locale, bool fox_style) {
  const uint32_t suffix = kLangIds[LangIdFromCodePageLocale(code_page, locale, fox_style)]
                              .name_suffix;
  if (suffix == kLangNameNone) return std::string();
  if (fox_style) return "FOX" + SuffixText(suffix) + CodePageText(code_page);
  if (suffix == kLangNameBgdb868) return "BGDB868";
  return "DB" + CodePageText(code_page) + SuffixText(suffix);
}

uint8_t LangIdFromLangName(std::string_view name) {
  name = NameText(name);
  const bool fox_style = name.substr(0, 3) == "FOX";
  // "DB437US0" gives code page "437" and suffix "US0", which FindLangId resolves to 0x1B rather
  // than 0x01, since the name is not FoxPro style. "FOXDEWIN" gives "WIN" and "DE", which resolves
  // to 0x61.
  const std::string_view code_page_part = fox_style ? Copy(name, 6, 3) : Copy(name, 3, 3);
  const std::string_view suffix_part = fox_style ? Copy(name, 4, 2) : Copy(name, 6, 3);
  int code_page = 0;
  if (code_page_part == "WIN") {
    code_page = 1252;
  } else if (code_page_part == "REW") {
    code_page = 1255;
  } else if (!ParseDecimal(code_page_part, &code_page)) {
    // A name too short to reach the code-page position leaves an empty part, which ParseDecimal
    // rejects, so the call throws.
    throw platform::Exception(
        platform::Format("'%s' is not a valid integer value", code_page_part));
  }
  return FindLangId(code_page, PackLangNameSuffix(suffix_part), LangIdColumn::kNameSuffix,
                    fox_style);
}

int CodePageFromLangName(std::string_view name) {
  // Positions below are 0-based within the name, i.e. header offset - 32.
  name = NameText(name);
  int code_page = 0;
  // Unlike LangIdFromLangName, this never throws: an unparsable code page gives 0.
  if (name.substr(0, 2) == "DB") {
    if (name.substr(2, 3) == "WIN") return 1252;
    if (name.substr(2, 6) == "HEBREW") return 1255;
    std::string digits(Copy(name, 3, 3));
    // A fourth digit is appended when present: "DB1250CZ0" gives "125" plus '0', so 1250.
    // "DB437US0" stops at 'U', so 437.
    if (name.size() > 5 && name[5] >= '0' && name[5] <= '9') digits += name[5];
    return ParseDecimal(digits, &code_page) ? code_page : 0;
  }
  if (name.substr(0, 3) == "FOX") {
    // FoxPro names read only the three characters after the two-letter suffix, so "FOXDEWIN" gives
    // 1252.
    if (Copy(name, 6, 3) == "WIN") return 1252;
    return ParseDecimal(Copy(name, 6, 3), &code_page) ? code_page : 0;
  }
  return 0;
}
