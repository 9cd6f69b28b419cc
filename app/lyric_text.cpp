#include "app/lyric_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "recordset/dataset.h"

namespace app {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Byte-order marks.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the sequence at bytes[i] and moves `i` past it; an ill-formed
// sequence gives U+FFFD and moves past its first byte.
char32_t NextUtf8(std::string_view bytes, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  char32_t c = 0;
  char32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, lowest = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + length > bytes.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (next & 0x3F);
  }
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return c;
}

std::string DecodeUtf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](size_t k) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[k]);
    const auto b1 = static_cast<unsigned char>(bytes[k + 1]);
    return little_endian ? (b1 << 8 | b0) : (b0 << 8 | b1);
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = kReplacement;
      }
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}


// `utf8` in Normalization Form C: a letter and a combining accent after it
// become the one precomposed letter that code pages hold.
std::string Composed(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(utf8);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (nfc->isNormalized(text, status) && U_SUCCESS(status)) return std::string(utf8);
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  composed.toUTF8String(out);
  return out;
}

}  // namespace

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: most lyrics are plain ASCII, and every file's
  // bytes are looked at here before anything else.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return (any & kHighBits) == 0;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (NextUtf8(bytes, i) == kReplacement && i == start + 1) {
      // U+FFFD itself is three bytes long; one byte consumed means the
      // sequence was ill-formed.
      return false;
    }
  }
  return true;
}

TextEncoding DetectTextEncoding(std::string_view bytes) {
  if (StartsWith(bytes, kUtf8Bom)) return TextEncoding::kUtf8WithBom;
  if (StartsWith(bytes, kUtf16LeBom)) return TextEncoding::kUtf16LeWithBom;
  if (StartsWith(bytes, kUtf16BeBom)) return TextEncoding::kUtf16BeWithBom;
  if (IsAscii(bytes)) return TextEncoding::kAnsi;
  return IsValidUtf8(bytes) ? TextEncoding::kUtf8 : TextEncoding::kAnsi;
}

std::string DecodeText(std::string bytes, TextEncoding encoding, int ansi_code_page) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return bytes;
    case TextEncoding::kUtf8WithBom: {
      // The rest may still hold ill-formed sequences: they become U+FFFD.
      std::string_view rest = std::string_view(bytes).substr(kUtf8Bom.size());
      if (IsValidUtf8(rest)) return std::string(rest);
      std::string out;
      for (size_t i = 0; i < rest.size();) AppendUtf8(out, NextUtf8(rest, i));
      return out;
    }
    case TextEncoding::kUtf16LeWithBom:
      return DecodeUtf16(std::string_view(bytes).substr(kUtf16LeBom.size()),
                         /*little_endian=*/true);
    case TextEncoding::kUtf16BeWithBom:
      return DecodeUtf16(std::string_view(bytes).substr(kUtf16BeBom.size()),
                         /*little_endian=*/false);
    case TextEncoding::kAnsi:
      break;
  }
  if (IsAscii(bytes)) return bytes;
  return platform::CodePageToUtf8(ansi_code_page, bytes);
}

std::string DecodeFileName(std::string_view name, int ansi_code_page) {
  if (IsValidUtf8(name)) return std::string(name);
  return platform::CodePageToUtf8(ansi_code_page, name);
}

const char* PlainForm(char32_t c) {
  switch (c) {
    case 0x2018:  // left single quotation mark
    case 0x2019:  // right single quotation mark, the typographic apostrophe
    case 0x201A:  // single low-9 quotation mark
    case 0x201B:  // single high-reversed-9 quotation mark
    case 0x2032:  // prime
    case 0x2039:  // single left-pointing angle quotation mark
    case 0x203A:  // single right-pointing angle quotation mark
    case 0x02BC:  // modifier letter apostrophe
      return "'";
    case 0x201C:  // left double quotation mark
    case 0x201D:  // right double quotation mark
    case 0x201E:  // double low-9 quotation mark
    case 0x201F:  // double high-reversed-9 quotation mark
    case 0x2033:  // double prime
    case 0x00AB:  // left-pointing double angle quotation mark
    case 0x00BB:  // right-pointing double angle quotation mark
      return "\"";
    case 0x2010:  // hyphen
    case 0x2011:  // non-breaking hyphen
    case 0x2012:  // figure dash
    case 0x2013:  // en dash
    case 0x2212:  // minus sign
      return "-";
    case 0x2014:  // em dash
    case 0x2015:  // horizontal bar
      return "--";
    case 0x2026:  // horizontal ellipsis
      return "...";
    case 0x00A0:  // no-break space
    case 0x2002:  // en space
    case 0x2003:  // em space
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:  // figure space
    case 0x2008:  // punctuation space
    case 0x2009:  // thin space
    case 0x200A:  // hair space
    case 0x202F:  // narrow no-break space
    case 0x205F:  // medium mathematical space
    case 0x3000:  // ideographic space
      return " ";
    case 0x00AD:  // soft hyphen
    case 0x200B:  // zero width space
    case 0x2060:  // word joiner
    case 0xFEFF:  // zero width no-break space (a byte-order mark inside a text)
      return "";
    default:
      return nullptr;
  }
}

const std::string* TableCharacters::Bytes(char32_t c) {
  auto known = known_.find(c);
  if (known == known_.end()) known = known_.emplace(c, Ask(c)).first;
  return known->second.empty() ? nullptr : &known->second;
}

std::string TableCharacters::Ask(char32_t c) {
  std::string utf8;
  AppendUtf8(utf8, c);
  bool exact = true;
  const int ansi = platform::AnsiCodePage();
  const std::string bytes = platform::Utf8ToCodePage(ansi, utf8, &exact);
  if (!exact || bytes.empty() || platform::CodePageToUtf8(ansi, bytes) != utf8) return {};
  // Into the table's code page and back. The conversion works on
  // zero-terminated texts of single-byte code pages: room for the same
  // length and the terminator.
  std::vector<char> stored(bytes.size() + 1, '\0');
  std::vector<char> back(bytes.size() + 1, '\0');
  const int stored_length = table_.ConvertText(bytes.c_str(), stored.data(), /*to_table=*/true);
  if (stored_length <= 0) return {};
  const int back_length = table_.ConvertText(stored.data(), back.data(), /*to_table=*/false);
  if (std::string_view(back.data(), static_cast<size_t>(std::max(back_length, 0))) != bytes) {
    return {};
  }
  return bytes;
}

namespace {

// ForTable's work on a text; false (and `result` unfinished) when a
// character turns up that composing might change and `composed` is false.
bool ToTable(std::string_view text, bool composed, TableCharacters& characters,
             TableText& result) {
  std::string& ansi = result.ansi;
  ansi.clear();
  ansi.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII goes over as it is.
    size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    ansi.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    const char32_t c = NextUtf8(text, i);
    if (!composed &&
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
      return false;
    }
    if (const std::string* bytes = characters.Bytes(c)) {
      ansi += *bytes;
    } else if (const char* plain = PlainForm(c)) {
      ansi += plain;
    } else {
      if (result.lost.find(c) == std::u32string::npos) result.lost += c;
      ansi += '?';
    }
  }
  return true;
}

}  // namespace

TableText ForTable(std::string utf8, TableCharacters& characters) {
  TableText result;
  if (IsAscii(utf8)) {
    result.ansi = std::move(utf8);
    return result;
  }
  // Straight into the ANSI code page: every character that stays is one
  // whose bytes the table's answer gave. A text with a character that
  // composing may change (a combining accent after its letter, a
  // compatibility form) is composed first; most texts need nothing.
  if (!ToTable(utf8, /*composed=*/false, characters, result)) {
    result.lost.clear();
    ToTable(Composed(utf8), /*composed=*/true, characters, result);
  }
  return result;
}

std::string CharacterList(const std::u32string& characters, size_t most) {
  std::string out;
  for (size_t i = 0; i < characters.size(); ++i) {
    if (i == most) {
      out += ", ...";
      break;
    }
    if (i > 0) out += ", ";
    const char32_t c = characters[i];
    // Characters that show as nothing (or as a box) are named by number.
    const bool invisible = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 ||
                           (c >= 0xE000 && c <= 0xF8FF);
    if (invisible) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      out += code;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace app
