// Code pages, text conversion and case mapping on ICU. The system locale,
// the locales and collation are in locales.cpp.
//
// Every code page is described by one CodePageTable, built when the code page
// is first used and kept for the life of the process (opening an ICU
// converter per call would be slow):
//
//   single_[b]   the UTF-16 unit that byte b stands for on its own; kUnmapped
//                for a hole in the code page and for a lead byte
//   lead_[b]     b starts a two-byte character (double-byte code pages only)
//   exact_       UTF-16 unit -> byte, the inverse of single_ (first byte wins)
//   upper_[b], lower_[b]   byte-for-byte case mapping
//   encoded_     code point -> bytes, every answer of Encode() so far
//
// Bytes 0x00-0x7F are ASCII in every code page here, as on the desktop OS.
// ICU's IBM tables put the PC control layout there instead (0x1A, 0x1C and
// 0x7F exchanged), so that range never comes from ICU.
//
// A character without an exact mapping is encoded as its best fit: ICU's
// fallback mapping when there is one, else its canonical decomposition (all
// of it where the code page has the combining marks, as 1258 does, else the
// character it is built on without its accents), else '?'.
//
// The engine runs on one thread; the caches below take no locks.
#include "platform/codepage.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage_internal.h"

namespace platform {
namespace {

constexpr char16_t kUnmapped = 0xFFFD;
// Bytes of the longest character of any code page here (UTF-8's four; ICU
// reports three, per UTF-16 unit).
constexpr int kLongestCharacter = 4;
constexpr char kReplacement = '?';

struct ConverterName {
  int code_page;
  const char* icu_name;
};

// The 8-bit code pages a desktop OS installs, ascending. Those the ICU data
// at hand cannot open are simply not installed.
constexpr ConverterName kSingleByteCodePages[] = {
    {437, "windows-437"},     {720, "windows-720"},     {737, "windows-737"},
    {775, "windows-775"},     {850, "windows-850"},     {852, "windows-852"},
    {855, "windows-855"},     {857, "windows-857"},     {858, "windows-858"},
    {860, "ibm-860"},         {861, "windows-861"},     {862, "windows-862"},
    {863, "ibm-863"},         {864, "ibm-864"},         {865, "ibm-865"},
    {866, "windows-866"},     {869, "windows-869"},     {874, "windows-874"},
    {1250, "windows-1250"},   {1251, "windows-1251"},   {1252, "windows-1252"},
    {1253, "windows-1253"},   {1254, "windows-1254"},   {1255, "windows-1255"},
    {1256, "windows-1256"},   {1257, "windows-1257"},   {1258, "windows-1258"},
    {10000, "windows-10000"}, {10004, "x-mac-arabic"},  {10005, "x-mac-hebrew"},
    {10006, "windows-10006"}, {10007, "windows-10007"}, {10010, "x-mac-romanian"},
    {10017, "x-MacUkraine"},  {10021, "x-mac-thai"},    {10029, "windows-10029"},
    {10079, "x-mac-icelandic"}, {10081, "windows-10081"}, {10082, "x-mac-croatian"},
    {28591, "ISO-8859-1"},    {28592, "ISO-8859-2"},    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},    {28597, "ISO-8859-7"},    {28599, "ISO-8859-9"},
    {28605, "ISO-8859-15"},
};

// Code pages of more than one byte per character (UTF-8: up to four).
constexpr ConverterName kDoubleByteCodePages[] = {
    {932, "windows-932"},
    {936, "windows-936-2000"},
    {949, "windows-949-2000"},
    {950, "windows-950-2000"},
    {65001, "UTF-8"},
};

const char* IcuConverterName(int code_page, bool* double_byte) {
  for (const ConverterName& entry : kSingleByteCodePages) {
    if (entry.code_page == code_page) {
      *double_byte = false;
      return entry.icu_name;
    }
  }
  for (const ConverterName& entry : kDoubleByteCodePages) {
    if (entry.code_page == code_page) {
      *double_byte = true;
      return entry.icu_name;
    }
  }
  return nullptr;
}

const UNormalizer2* Nfc() {
  static const UNormalizer2* nfc = [] {
    UErrorCode error = U_ZERO_ERROR;
    return unorm2_getNFCInstance(&error);
  }();
  return nfc;
}

const UNormalizer2* Nfd() {
  static const UNormalizer2* nfd = [] {
    UErrorCode error = U_ZERO_ERROR;
    return unorm2_getNFDInstance(&error);
  }();
  return nfd;
}

class CodePageTable {
 public:
  // The table of `code_page`, or null when it cannot be converted.
  static CodePageTable* Find(int code_page);

  ~CodePageTable() { ucnv_close(converter_); }
  CodePageTable(const CodePageTable&) = delete;
  CodePageTable& operator=(const CodePageTable&) = delete;

  bool double_byte() const { return double_byte_; }
  bool IsLeadByte(uint8_t byte) const { return lead_[byte]; }
  char16_t Single(uint8_t byte) const { return single_[byte]; }
  const std::array<uint8_t, 256>& upper() const { return upper_; }
  const std::array<uint8_t, 256>& lower() const { return lower_; }

  // Appends the UTF-16 form of `length` bytes, characters precomposed.
  void Decode(const uint8_t* src, int length, std::u16string* out);

  // Appends the bytes of code point `c`: its mapping, its best fit or '?'.
  // With `single_byte` only a one-byte answer counts.
  void Encode(char32_t c, bool single_byte, std::string* out);

  // The code page's own bytes for `c` (ICU fallbacks only when allowed).
  bool EncodeExact(char32_t c, bool single_byte, bool allow_fallback, std::string* out);

 private:
  CodePageTable(UConverter* converter, bool double_byte);

  // `c` written with the code page's own characters: exactly, or as its
  // canonical decomposition where the code page has the combining marks.
  bool Spell(char32_t c, std::string* out);
  // The character `c` is built on, without its accents (Ā -> A).
  bool Base(char32_t c, bool single_byte, std::string* out);
  std::string BestFit(char32_t c, bool single_byte);
  void BuildCaseTable(std::array<uint8_t, 256>* table, UChar32 (*map)(UChar32)) const;

  UConverter* converter_;
  bool double_byte_;
  std::array<char16_t, 256> single_;
  std::array<bool, 256> lead_{};
  std::unordered_map<char16_t, uint8_t> exact_;
  std::array<uint8_t, 256> upper_;
  std::array<uint8_t, 256> lower_;
  std::unordered_map<uint32_t, std::string> encoded_;  // key: code point | single-byte bit
};

CodePageTable* CodePageTable::Find(int code_page) {
  static std::map<int, std::unique_ptr<CodePageTable>> tables;
  // The one asked for last, at once: key expressions ask for it per key.
  static int last_code_page = 0;
  static CodePageTable* last = nullptr;
  if (last != nullptr && code_page == last_code_page) return last;
  auto it = tables.find(code_page);
  if (it != tables.end()) {
    last_code_page = code_page;
    last = it->second.get();
    return last;
  }

  std::unique_ptr<CodePageTable> table;
  bool double_byte = false;
  if (const char* name = IcuConverterName(code_page, &double_byte)) {
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name, &error);
    if (U_SUCCESS(error) && converter != nullptr &&
        (ucnv_getMaxCharSize(converter) == 1) != double_byte) {
      table.reset(new CodePageTable(converter, double_byte));
    } else if (converter != nullptr) {
      ucnv_close(converter);
    }
  }
  CodePageTable* result = table.get();
  tables.emplace(code_page, std::move(table));
  return result;
}

CodePageTable::CodePageTable(UConverter* converter, bool double_byte)
    : converter_(converter), double_byte_(double_byte) {
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  error = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &error);
  for (int b = 0; b < 256; ++b) {
    single_[b] = static_cast<char16_t>(b);
    if (b < 0x80) continue;
    const char byte = static_cast<char>(b);
    UChar unit[4];
    error = U_ZERO_ERROR;
    ucnv_reset(converter_);
    int32_t units = ucnv_toUChars(converter_, unit, 4, &byte, 1, &error);
    if (error == U_TRUNCATED_CHAR_FOUND && double_byte_) {
      lead_[b] = true;
      single_[b] = kUnmapped;
    } else if (U_FAILURE(error) || units != 1) {
      single_[b] = kUnmapped;
    } else {
      single_[b] = unit[0];
    }
  }
  for (int b = 0; b < 256; ++b) {
    if (single_[b] != kUnmapped) exact_.emplace(single_[b], static_cast<uint8_t>(b));
  }
  BuildCaseTable(&upper_, u_toupper);
  BuildCaseTable(&lower_, u_tolower);
}

void CodePageTable::BuildCaseTable(std::array<uint8_t, 256>* table,
                                   UChar32 (*map)(UChar32)) const {
  for (int b = 0; b < 256; ++b) {
    (*table)[b] = static_cast<uint8_t>(b);
    if (single_[b] == kUnmapped) continue;
    UChar32 cased = map(single_[b]);
    if (cased == single_[b] || cased > 0xFFFF) continue;
    auto it = exact_.find(static_cast<char16_t>(cased));
    if (it != exact_.end()) (*table)[b] = it->second;
  }
}

void CodePageTable::Decode(const uint8_t* src, int length, std::u16string* out) {
  const size_t start = out->size();
  for (int i = 0; i < length; ++i) {
    const uint8_t b = src[i];
    char16_t c = single_[b];
    if (lead_[b] && i + 1 < length) {
      // A character of two bytes, or in UTF-8 of up to four: the shortest
      // run from the lead byte that makes one.
      int taken = 0;
      for (int n = 2; n <= kLongestCharacter && i + n <= length; ++n) {
        UChar unit[4];
        UErrorCode error = U_ZERO_ERROR;
        ucnv_reset(converter_);
        int32_t units = ucnv_toUChars(converter_, unit, 4, reinterpret_cast<const char*>(src + i),
                                      n, &error);
        if (U_SUCCESS(error) && units >= 1 && units <= 2) {
          out->append(reinterpret_cast<const char16_t*>(unit), units);
          taken = n;
          break;
        }
        if (error != U_TRUNCATED_CHAR_FOUND) break;
      }
      if (taken > 0) {
        i += taken - 1;
        continue;
      }
      // An invalid sequence: the lead byte alone is a hole, the next byte
      // starts afresh.
    }
    // Precomposed: a combining mark joins the character before it when
    // Unicode has the composite (Vietnamese in 1258).
    if (c >= 0x0300 && out->size() > start) {
      UChar32 composite = unorm2_composePair(Nfc(), out->back(), c);
      if (composite >= 0 && composite <= 0xFFFF) {
        out->back() = static_cast<char16_t>(composite);
        continue;
      }
    }
    out->push_back(c);
  }
}

void CodePageTable::Encode(char32_t c, bool single_byte, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
    return;
  }
  if (c <= 0xFFFF) {
    auto it = exact_.find(static_cast<char16_t>(c));
    if (it != exact_.end()) {
      out->push_back(static_cast<char>(it->second));
      return;
    }
  }
  const uint32_t key = static_cast<uint32_t>(c) | (single_byte ? 0x80000000u : 0u);
  auto cached = encoded_.find(key);
  if (cached == encoded_.end()) {
    std::string bytes;
    if (!EncodeExact(c, single_byte, /*allow_fallback=*/true, &bytes)) {
      bytes = BestFit(c, single_byte);
    }
    cached = encoded_.emplace(key, std::move(bytes)).first;
  }
  out->append(cached->second);
}

bool CodePageTable::EncodeExact(char32_t c, bool single_byte, bool allow_fallback,
                                std::string* out) {
  if (c < 0x80) {
    out->assign(1, static_cast<char>(c));
    return true;
  }
  if (c <= 0xFFFF) {
    auto it = exact_.find(static_cast<char16_t>(c));
    if (it != exact_.end()) {
      out->assign(1, static_cast<char>(it->second));
      return true;
    }
  }
  // For an 8-bit code page ICU knows nothing beyond exact_ except fallbacks.
  if (!double_byte_ && !allow_fallback) return false;
  if (c > 0x10FFFF || U_IS_SURROGATE(c)) return false;
  UChar units[2];
  int32_t count = 0;
  U16_APPEND_UNSAFE(units, count, static_cast<UChar32>(c));
  char bytes[8];
  UErrorCode error = U_ZERO_ERROR;
  ucnv_reset(converter_);
  ucnv_setFallback(converter_, allow_fallback);
  int32_t length = ucnv_fromUChars(converter_, bytes, sizeof bytes, units, count, &error);
  if (U_FAILURE(error) || length <= 0 || (single_byte && length != 1)) return false;
  // A pair must not begin with what reads as a single byte here.
  if (length == 1 && lead_[static_cast<uint8_t>(bytes[0])]) return false;
  out->assign(bytes, length);
  return true;
}

// The canonical decomposition of `c` one level down (ấ -> â + U+0301).
std::vector<UChar32> Decomposition(char32_t c) {
  std::vector<UChar32> points;
  if (c > 0x10FFFF || U_IS_SURROGATE(c)) return points;
  UChar parts[16];
  UErrorCode error = U_ZERO_ERROR;
  int32_t count =
      unorm2_getRawDecomposition(Nfd(), static_cast<UChar32>(c), parts, 16, &error);
  for (int32_t i = 0; U_SUCCESS(error) && i < count;) {
    UChar32 point;
    U16_NEXT(parts, i, count, point);
    points.push_back(point);
  }
  return points;
}

bool CodePageTable::Spell(char32_t c, std::string* out) {
  if (EncodeExact(c, false, /*allow_fallback=*/false, out)) return true;
  std::vector<UChar32> parts = Decomposition(c);
  if (parts.empty()) return false;
  std::string whole, part;
  for (UChar32 point : parts) {
    if (!Spell(static_cast<char32_t>(point), &part)) return false;
    whole += part;
  }
  *out = std::move(whole);
  return true;
}

bool CodePageTable::Base(char32_t c, bool single_byte, std::string* out) {
  std::vector<UChar32> parts = Decomposition(c);
  if (parts.empty()) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (u_getCombiningClass(parts[i]) == 0 && u_charType(parts[i]) != U_NON_SPACING_MARK) {
      return false;
    }
  }
  const char32_t base = static_cast<char32_t>(parts[0]);
  return EncodeExact(base, single_byte, /*allow_fallback=*/false, out) ||
         Base(base, single_byte, out);
}

std::string CodePageTable::BestFit(char32_t c, bool single_byte) {
  std::string bytes;
  if (Spell(c, &bytes) && (!single_byte || bytes.size() == 1)) return bytes;
  if (Base(c, single_byte, &bytes)) return bytes;
  return std::string(1, kReplacement);
}

// Byte-for-byte OEM <-> ANSI tables by (from, to); null when the bytes stay.
const uint8_t* ByteTable(int from_code_page, int to_code_page) {
  static std::map<std::pair<int, int>, std::array<uint8_t, 256>> tables;
  if (from_code_page == to_code_page) return nullptr;
  auto key = std::make_pair(from_code_page, to_code_page);
  auto it = tables.find(key);
  if (it != tables.end()) return it->second.data();
  CodePageTable* from = CodePageTable::Find(from_code_page);
  CodePageTable* to = CodePageTable::Find(to_code_page);
  if (from == nullptr || to == nullptr || from->double_byte() || to->double_byte()) {
    return nullptr;
  }
  std::array<uint8_t, 256> table;
  for (int b = 0; b < 256; ++b) {
    const char16_t c = from->Single(static_cast<uint8_t>(b));
    std::string bytes;
    if (c == kUnmapped) {
      bytes.assign(1, kReplacement);
    } else {
      to->Encode(c, /*single_byte=*/true, &bytes);
    }
    table[b] = static_cast<uint8_t>(bytes[0]);
  }
  return tables.emplace(key, table).first->second.data();
}

void ConvertBuff(int from_code_page, int to_code_page, const char* src, char* dest,
                 int length) {
  if (length <= 0 || src == nullptr || dest == nullptr) return;
  const uint8_t* table = ByteTable(from_code_page, to_code_page);
  if (table == nullptr) {
    if (dest != src) std::memmove(dest, src, length);
    return;
  }
  for (int i = 0; i < length; ++i) {
    dest[i] = static_cast<char>(table[static_cast<uint8_t>(src[i])]);
  }
}

void MapCase(int code_page, char* buffer, int length, bool upper) {
  if (buffer == nullptr || length <= 0) return;
  CodePageTable* table = CodePageTable::Find(code_page);
  if (table == nullptr) return;
  const std::array<uint8_t, 256>& map = upper ? table->upper() : table->lower();
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  if (!table->double_byte()) {
    MapBytes(map, bytes, bytes, length);
    return;
  }
  for (int i = 0; i < length; ++i) {
    const uint8_t b = static_cast<uint8_t>(buffer[i]);
    if (table->IsLeadByte(b)) {
      ++i;  // the trail byte belongs to the same character
      continue;
    }
    buffer[i] = static_cast<char>(map[b]);
  }
}
}  // namespace

namespace internal {

int TextLength(const char* text, int length) {
  if (text == nullptr) return 0;
  if (length == -1) return static_cast<int>(std::strlen(text));
  return std::max(length, 0);
}

// Text in a code page as UTF-16; bytes of a code page that cannot be
// converted are taken as Latin-1.
std::u16string DecodeText(int code_page, const char* text, int length) {
  std::u16string result;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  if (CodePageTable* table = CodePageTable::Find(code_page)) {
    table->Decode(bytes, length, &result);
  } else {
    result.assign(bytes, bytes + length);
  }
  return result;
}

}  // namespace internal

using internal::DecodeText;

// ---- Code pages ----------------------------------------------------------------

bool IsPlainSingleByte(int code_page) {
  CodePageTable* table = CodePageTable::Find(code_page);
  if (table == nullptr || table->double_byte()) return false;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    if (table->IsLeadByte(byte)) return false;
    // A character that may join the one before it (a combining mark).
    if (u_getIntPropertyValue(table->Single(byte), UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> InstalledCodePages() {
  std::vector<std::string> result;
  for (const ConverterName& entry : kSingleByteCodePages) {
    if (CodePageTable::Find(entry.code_page) != nullptr) {
      result.push_back(std::to_string(entry.code_page));
    }
  }
  return result;
}

bool IsCodePageKnown(int code_page) { return CodePageTable::Find(code_page) != nullptr; }

bool IsCodePageInstalled(int code_page) {
  CodePageTable* table = CodePageTable::Find(code_page);
  return table != nullptr && !table->double_byte();
}

// ---- Conversion --------------------------------------------------------------

void OemToAnsiBuff(const char* src, char* dest, int length) {
  ConvertBuff(OemCodePage(), AnsiCodePage(), src, dest, length);
}

void AnsiToOemBuff(const char* src, char* dest, int length) {
  ConvertBuff(AnsiCodePage(), OemCodePage(), src, dest, length);
}

int MultiByteToWide(int code_page, const char* src, int length, char16_t* dest,
                    int dest_units) {
  if (src == nullptr || dest == nullptr || length < -1) return 0;
  if (length == -1) length = static_cast<int>(std::strlen(src)) + 1;
  CodePageTable* table = CodePageTable::Find(code_page);
  if (table == nullptr || length == 0) return 0;
  std::u16string wide;
  table->Decode(reinterpret_cast<const uint8_t*>(src), length, &wide);
  if (wide.size() > static_cast<size_t>(std::max(dest_units, 0))) return 0;
  std::copy(wide.begin(), wide.end(), dest);
  return static_cast<int>(wide.size());
}

int WideToMultiByte(int code_page, const char16_t* src, int length, char* dest,
                    int dest_bytes) {
  if (src == nullptr || dest == nullptr || length < -1) return 0;
  if (length == -1) length = u_strlen(reinterpret_cast<const UChar*>(src)) + 1;
  CodePageTable* table = CodePageTable::Find(code_page);
  if (table == nullptr || length == 0) return 0;
  std::string bytes;
  bytes.reserve(length);
  for (int i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(src, i, length, c);
    table->Encode(static_cast<char32_t>(c), /*single_byte=*/false, &bytes);
  }
  if (bytes.size() > static_cast<size_t>(std::max(dest_bytes, 0))) return 0;
  std::memcpy(dest, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

std::string CodePageToUtf8(int code_page, std::string_view bytes) {
  std::u16string wide = DecodeText(code_page, bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  out.reserve(wide.size() + wide.size() / 2);
  const int32_t length = static_cast<int32_t>(wide.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(wide.data(), i, length, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string Utf8ToCodePage(int code_page, std::string_view utf8, bool* exact) {
  if (exact != nullptr) *exact = true;
  CodePageTable* table = CodePageTable::Find(code_page);
  std::string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  std::string scratch;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0x80 && c >= 0) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    bool mapped = false;
    if (table != nullptr && c >= 0) {
      scratch.clear();
      mapped = table->EncodeExact(static_cast<char32_t>(c), /*single_byte=*/false,
                                  /*allow_fallback=*/false, &scratch);
      if (!mapped) table->Encode(static_cast<char32_t>(c), /*single_byte=*/false, &scratch);
      out += scratch;
    } else {
      out.push_back('?');
    }
    if (!mapped && exact != nullptr) *exact = false;
  }
  return out;
}

// ---- Case mapping ------------------------------------------------------------------

void MapBytes(const std::array<uint8_t, 256>& map, const uint8_t* in, uint8_t* out, int length) {
  int i = 0;
  if (map[' '] == ' ') {
    // Fields and keys end in blanks: sixteen (or eight) of them at a time
    // stay blanks.
#if defined(__SSE2__)
    const __m128i blanks = _mm_set1_epi8(' ');
    for (; i + 16 <= length; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, blanks)) == 0xFFFF) {
        if (in != out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), block);
        continue;
      }
      for (int k = i; k < i + 16; ++k) out[k] = map[in[k]];
    }
#endif
    constexpr uint64_t kBlanks = 0x2020202020202020ULL;
    for (; i + 8 <= length; i += 8) {
      uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      if (word == kBlanks) {
        if (in != out) std::memcpy(out + i, &word, sizeof word);
        continue;
      }
      for (int k = i; k < i + 8; ++k) out[k] = map[in[k]];
    }
  }
  for (; i < length; ++i) out[i] = map[in[i]];
}

void AnsiUpperBuff(char* buffer, int length) { MapCase(AnsiCodePage(), buffer, length, true); }
void AnsiLowerBuff(char* buffer, int length) { MapCase(AnsiCodePage(), buffer, length, false); }

void UpperBuffInCodePage(int code_page, char* buffer, int length) {
  MapCase(code_page, buffer, length, true);
}

void LowerBuffInCodePage(int code_page, char* buffer, int length) {
  MapCase(code_page, buffer, length, false);
}

}  // namespace platform
