// The system locale (the ANSI and OEM code pages and the user's locale of
// a desktop OS, derived from the POSIX locale of the process), the locales
// this layer knows with their default code pages, and locale-aware
// comparison through ICU collators. Code pages and text conversion are in
// codepage.cpp.
//
// The engine runs on one thread; the caches below take no locks.
#include "platform/codepage.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage_internal.h"

namespace platform {
namespace {

using internal::DecodeText;
using internal::TextLength;

// ---- Locales --------------------------------------------------------------

// Windows locale identifiers: bits 0-9 primary language, 10-15 sublanguage,
// 16-19 sort order.
constexpr uint32_t PrimaryLanguage(uint32_t lcid) { return lcid & 0x3FF; }
constexpr uint32_t SubLanguage(uint32_t lcid) { return (lcid >> 10) & 0x3F; }

struct CodePagePair {
  uint32_t id;  // primary language or full language identifier
  uint16_t ansi;
  uint16_t oem;
};

// Default ANSI and OEM code pages by primary language. Languages a desktop
// OS gives no 8-bit code page are absent: this layer does not know them.
constexpr CodePagePair kLanguageCodePages[] = {
    {0x01, 1256, 720},  {0x02, 1251, 866},  {0x03, 1252, 850},  {0x04, 936, 936},
    {0x05, 1250, 852},  {0x06, 1252, 850},  {0x07, 1252, 850},  {0x08, 1253, 737},
    {0x09, 1252, 850},  {0x0A, 1252, 850},  {0x0B, 1252, 850},  {0x0C, 1252, 850},
    {0x0D, 1255, 862},  {0x0E, 1250, 852},  {0x0F, 1252, 850},  {0x10, 1252, 850},
    {0x11, 932, 932},   {0x12, 949, 949},   {0x13, 1252, 850},  {0x14, 1252, 850},
    {0x15, 1250, 852},  {0x16, 1252, 850},  {0x17, 1252, 850},  {0x18, 1250, 852},
    {0x19, 1251, 866},  {0x1A, 1250, 852},  {0x1B, 1250, 852},  {0x1C, 1250, 852},
    {0x1D, 1252, 850},  {0x1E, 874, 874},   {0x1F, 1254, 857},  {0x20, 1256, 720},
    {0x21, 1252, 850},  {0x22, 1251, 866},  {0x23, 1251, 866},  {0x24, 1250, 852},
    {0x25, 1257, 775},  {0x26, 1257, 775},  {0x27, 1257, 775},  {0x28, 1251, 866},
    {0x29, 1256, 720},  {0x2A, 1258, 1258}, {0x2C, 1254, 857},  {0x2D, 1252, 850},
    {0x2E, 1252, 850},  {0x2F, 1251, 866},  {0x32, 1252, 850},  {0x34, 1252, 850},
    {0x35, 1252, 850},  {0x36, 1252, 850},  {0x38, 1252, 850},  {0x3B, 1252, 850},
    {0x3C, 1252, 850},  {0x3E, 1252, 850},  {0x3F, 1251, 866},  {0x40, 1251, 866},
    {0x41, 1252, 437},  {0x42, 1250, 852},  {0x43, 1254, 857},  {0x44, 1251, 866},
    {0x50, 1251, 866},  {0x52, 1252, 850},  {0x56, 1252, 850},  {0x62, 1252, 850},
    {0x64, 1252, 437},  {0x68, 1252, 437},  {0x6A, 1252, 437},  {0x6B, 1252, 850},
    {0x6C, 1252, 850},  {0x6D, 1251, 866},  {0x6E, 1252, 850},  {0x6F, 1252, 850},
    {0x70, 1252, 437},  {0x7A, 1252, 850},  {0x7C, 1252, 850},  {0x7E, 1252, 850},
    {0x80, 1256, 720},  {0x82, 1252, 850},  {0x83, 1252, 850},  {0x84, 1252, 850},
    {0x85, 1251, 866},  {0x87, 1252, 437},  {0x88, 1252, 850},  {0x8C, 1256, 720},
};

// Locales that differ from their language's default; 0 means none.
constexpr CodePagePair kLocaleCodePages[] = {
    // Traditional Chinese: Taiwan, Hong Kong, Macao.
    {0x0404, 950, 950}, {0x0C04, 950, 950}, {0x1404, 950, 950},
    // English with the US DOS code page: US, South Africa, Zimbabwe,
    // Philippines, India, Malaysia, Singapore.
    {0x0409, 1252, 437}, {0x1C09, 1252, 437}, {0x3009, 1252, 437}, {0x3409, 1252, 437},
    {0x4009, 1252, 437}, {0x4409, 1252, 437}, {0x4809, 1252, 437},
    // Serbian and Bosnian in Cyrillic.
    {0x0C1A, 1251, 855}, {0x1C1A, 1251, 855}, {0x201A, 1251, 855}, {0x281A, 1251, 855},
    {0x301A, 1251, 855},
    // Azeri and Uzbek in Cyrillic.
    {0x082C, 1251, 866}, {0x0843, 1251, 866},
    // Mongolian in its traditional script has no 8-bit code page.
    {0x0850, 0, 0},
};

CodePagePair CodePagesOfLocale(uint32_t lcid) {
  const uint32_t language_id = lcid & 0xFFFF;
  for (const CodePagePair& entry : kLocaleCodePages) {
    if (entry.id == language_id) return entry;
  }
  if (SubLanguage(lcid) != 0) {
    for (const CodePagePair& entry : kLanguageCodePages) {
      if (entry.id == PrimaryLanguage(lcid)) return entry;
    }
  }
  return {language_id, 0, 0};
}

// A specific locale (not a language-neutral one) known to ICU.
bool IcuKnowsLocale(uint32_t lcid) {
  const uint32_t sub = SubLanguage(lcid);
  if (sub == 0 || sub == 0x1F) return false;
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_getLocaleForLCID(lcid, name, sizeof name, &error);
  return error == U_ZERO_ERROR && uloc_getLCID(name) == lcid;
}

const std::vector<uint32_t>& SupportedLocaleList() {
  static const std::vector<uint32_t> locales = [] {
    std::vector<uint32_t> list;
    for (const CodePagePair& language : kLanguageCodePages) {
      for (uint32_t sub = 1; sub < 0x1F; ++sub) {
        const uint32_t lcid = (sub << 10) | language.id;
        if (CodePagesOfLocale(lcid).ansi != 0 && IcuKnowsLocale(lcid)) list.push_back(lcid);
      }
    }
    std::sort(list.begin(), list.end());
    return list;
  }();
  return locales;
}

// The locale's code pages when it is a supported one (sort order aside).
CodePagePair KnownCodePages(uint32_t lcid) {
  if (lcid == 0x0400 || lcid == 0x0800) lcid = UserDefaultLocale();  // user/system default
  if ((lcid >> 20) != 0) return {lcid, 0, 0};
  const std::vector<uint32_t>& known = SupportedLocaleList();
  if (!std::binary_search(known.begin(), known.end(), lcid & 0xFFFF)) return {lcid, 0, 0};
  return CodePagesOfLocale(lcid);
}

std::string IcuLanguage(const std::string& id) {
  char buffer[ULOC_LANG_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_getLanguage(id.c_str(), buffer, sizeof buffer, &error);
  return U_SUCCESS(error) ? std::string(buffer) : std::string();
}

std::string IcuScript(const std::string& id) {
  char buffer[ULOC_SCRIPT_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_getScript(id.c_str(), buffer, sizeof buffer, &error);
  return U_SUCCESS(error) ? std::string(buffer) : std::string();
}

std::string IcuCountry(const std::string& id) {
  char buffer[ULOC_COUNTRY_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_getCountry(id.c_str(), buffer, sizeof buffer, &error);
  return U_SUCCESS(error) ? std::string(buffer) : std::string();
}

// The specific locale identifier of an ICU locale id, or 0.
uint32_t SpecificLcid(const std::string& id) {
  char likely[ULOC_FULLNAME_CAPACITY];
  UErrorCode error = U_ZERO_ERROR;
  uloc_addLikelySubtags(id.c_str(), likely, sizeof likely, &error);
  const std::string full = U_SUCCESS(error) ? std::string(likely) : id;
  const std::string language = IcuLanguage(full);
  const std::string script = IcuScript(full);
  const std::string country = IcuCountry(full);
  // Most identifiers name no script (de_DE); those of languages written in
  // several scripts do (sr_Cyrl_RS).
  const std::string candidates[] = {language + "_" + script + "_" + country,
                                    language + "_" + country};
  for (const std::string& candidate : candidates) {
    uint32_t lcid = uloc_getLCID(candidate.c_str());
    if (lcid != 0 && SubLanguage(lcid) != 0 && SubLanguage(lcid) != 0x1F) return lcid;
  }
  return 0;
}

SystemLocale& MutableSystemLocale() {
  static SystemLocale locale = [] {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && *value != '\0') return SystemLocaleFromPosixName(value);
    }
    return SystemLocale{};
  }();
  return locale;
}
struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

UCollator* CollatorFor(uint32_t lcid, unsigned flags) {
  static std::map<std::pair<uint32_t, unsigned>, std::unique_ptr<UCollator, CollatorCloser>>
      collators;
  auto key = std::make_pair(lcid, flags & kCompareIgnoreCase);
  auto it = collators.find(key);
  if (it != collators.end()) return it->second.get();
  char name[ULOC_FULLNAME_CAPACITY] = "";
  UErrorCode error = U_ZERO_ERROR;
  uloc_getLocaleForLCID(lcid, name, sizeof name, &error);
  if (U_FAILURE(error)) name[0] = '\0';  // root collation
  error = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open(name, &error));
  if (U_FAILURE(error)) collator.reset();
  if (collator && (flags & kCompareIgnoreCase)) {
    // Secondary strength: case no longer counts, accents still do.
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
  }
  return collators.emplace(key, std::move(collator)).first->second.get();
}

}  // namespace

// ---- System locale ----------------------------------------------------------

SystemLocale SystemLocaleFromPosixName(const std::string& name) {
  // language[_territory][.codeset][@modifier]
  std::string_view text(name);
  std::string_view modifier;
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    modifier = text.substr(at + 1);
    text = text.substr(0, at);
  }
  if (size_t dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
  if (text.empty() || text == "C" || text == "POSIX") return SystemLocale{};

  std::string language(text), territory;
  if (size_t sep = language.find_first_of("_-"); sep != std::string::npos) {
    territory = language.substr(sep + 1);
    language.resize(sep);
  }
  std::string id = language;
  if (modifier == "latin") id += "_Latn";
  if (modifier == "cyrillic") id += "_Cyrl";
  if (!territory.empty()) id += "_" + territory;

  const uint32_t lcid = SpecificLcid(id);
  const CodePagePair code_pages = lcid != 0 ? KnownCodePages(lcid) : CodePagePair{0, 0, 0};
  if (code_pages.ansi == 0) return SystemLocale{};
  SystemLocale result;
  result.ansi_code_page = code_pages.ansi;
  result.oem_code_page = code_pages.oem;
  result.lcid = lcid;
  return result;
}

const SystemLocale& CurrentSystemLocale() { return MutableSystemLocale(); }

void SetSystemLocale(const SystemLocale& locale) { MutableSystemLocale() = locale; }

int AnsiCodePage() { return CurrentSystemLocale().ansi_code_page; }
int OemCodePage() { return CurrentSystemLocale().oem_code_page; }
uint32_t UserDefaultLocale() { return CurrentSystemLocale().lcid; }

// ---- Locales -------------------------------------------------------------------

std::vector<uint32_t> SupportedLocales() { return SupportedLocaleList(); }

int LocaleAnsiCodePage(uint32_t lcid) { return KnownCodePages(lcid).ansi; }
int LocaleOemCodePage(uint32_t lcid) { return KnownCodePages(lcid).oem; }

// ---- Collation ------------------------------------------------------------------

int CompareLocaleText(uint32_t lcid, unsigned flags, const char* a, int a_length,
                      const char* b, int b_length) {
  if (lcid == 0x0400 || lcid == 0x0800) lcid = UserDefaultLocale();
  int code_page = LocaleAnsiCodePage(lcid);
  if (code_page == 0) code_page = AnsiCodePage();
  const std::u16string wide_a = DecodeText(code_page, a, TextLength(a, a_length));
  const std::u16string wide_b = DecodeText(code_page, b, TextLength(b, b_length));
  UCollator* collator = CollatorFor(lcid, flags);
  if (collator == nullptr) return wide_a.compare(wide_b) < 0 ? -1 : (wide_a == wide_b ? 0 : 1);
  return ucol_strcoll(collator, reinterpret_cast<const UChar*>(wide_a.data()),
                      static_cast<int32_t>(wide_a.size()),
                      reinterpret_cast<const UChar*>(wide_b.data()),
                      static_cast<int32_t>(wide_b.size()));
}

namespace {

uint32_t SortLocale(uint32_t lcid) {
  return lcid == 0x0400 || lcid == 0x0800 ? UserDefaultLocale() : lcid;
}

int SortCodePage(uint32_t lcid) {
  const int code_page = LocaleAnsiCodePage(lcid);
  return code_page != 0 ? code_page : AnsiCodePage();
}

// The sort key of `count` code units into `key`.
void SortKeyOfUnits(uint32_t lcid, unsigned flags, const char16_t* units, size_t count,
                    std::string* key) {
  UCollator* collator = CollatorFor(lcid, flags);
  if (collator == nullptr) {
    // CompareLocaleText's fallback: code units in order, a prefix first.
    key->resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      (*key)[2 * i] = static_cast<char>(units[i] >> 8);
      (*key)[2 * i + 1] = static_cast<char>(units[i] & 0xFF);
    }
    return;
  }
  if (key->size() < count * 3 + 16) key->resize(count * 3 + 16);
  for (;;) {
    const int32_t needed = ucol_getSortKey(
        collator, reinterpret_cast<const UChar*>(units), static_cast<int32_t>(count),
        reinterpret_cast<uint8_t*>(key->data()), static_cast<int32_t>(key->size()));
    if (needed <= static_cast<int32_t>(key->size())) {
      // Without the terminating zero byte, which no other byte of a key is.
      key->resize(needed > 0 ? static_cast<size_t>(needed - 1) : 0);
      return;
    }
    key->resize(static_cast<size_t>(needed));
  }
}

}  // namespace

std::string LocaleSortKey(uint32_t lcid, unsigned flags, const char* text, int length) {
  lcid = SortLocale(lcid);
  const std::u16string wide = DecodeText(SortCodePage(lcid), text, TextLength(text, length));
  std::string key;
  SortKeyOfUnits(lcid, flags, wide.data(), wide.size(), &key);
  return key;
}

// One collation element of a character: its primary weight, and its
// secondary and tertiary weights as 16-bit numbers without the case bits.
struct CollationElement {
  uint32_t primary = 0;
  uint32_t secondary = 0;
  uint32_t tertiary = 0;
};

namespace {

using Element = CollationElement;

// The elements of `unit` alone. The iterator gives each element in one or
// two 32-bit halves: the first the upper bytes (the tertiary's with its case
// bits), a second one, marked by 0xC0 in its low byte, the lower ones.
bool ElementsOf(UCollator* collator, char16_t unit, std::vector<Element>* elements) {
  elements->clear();
  UErrorCode error = U_ZERO_ERROR;
  const UChar text[1] = {static_cast<UChar>(unit)};
  UCollationElements* it = ucol_openElements(collator, text, 1, &error);
  if (U_FAILURE(error)) return false;
  for (;;) {
    const int32_t order = ucol_next(it, &error);
    if (U_FAILURE(error) || order == UCOL_NULLORDER) break;
    const auto half = static_cast<uint32_t>(order);
    if ((half & 0xC0) == 0xC0) {
      if (elements->empty()) {
        error = U_INTERNAL_PROGRAM_ERROR;
        break;
      }
      Element& last = elements->back();
      last.primary |= half >> 16;
      last.secondary |= (half >> 8) & 0xFF;
      last.tertiary |= half & 0x3F;
    } else {
      elements->push_back({half & 0xFFFF0000u, half & 0xFF00, (half & 0x3F) << 8});
    }
  }
  ucol_closeElements(it);
  return U_SUCCESS(error);
}

// The primary part of the sort key of `unit` alone: the bytes before the
// first level separator. Compared byte by byte, they order characters as
// the collation does at the first level (script reordering included).
std::string PrimaryKeyOf(UCollator* collator, char16_t unit) {
  std::string key;
  uint8_t bytes[64];
  const UChar text[1] = {static_cast<UChar>(unit)};
  const int32_t length = ucol_getSortKey(collator, text, 1, bytes, sizeof bytes);
  for (int32_t i = 0; i < length && i < static_cast<int32_t>(sizeof bytes); ++i) {
    if (bytes[i] <= 1) break;
    key.push_back(static_cast<char>(bytes[i]));
  }
  return key;
}

// The contractions of `collator`, and each prefix with its character: made
// once, as finding them takes milliseconds; null when ICU cannot say.
const std::vector<std::u16string>* ContractionsOf(UCollator* collator) {
  static std::map<UCollator*, std::unique_ptr<std::vector<std::u16string>>> known;
  auto it = known.find(collator);
  if (it != known.end()) return it->second.get();
  auto items = std::make_unique<std::vector<std::u16string>>();
  UErrorCode error = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, set, nullptr, true, &error);
  const int32_t count = U_SUCCESS(error) ? uset_getItemCount(set) : 0;
  for (int32_t i = 0; i < count && U_SUCCESS(error); ++i) {
    UChar32 start = 0, end = 0;
    UChar text[64];
    const int32_t length = uset_getItem(set, i, &start, &end, text, 64, &error);
    if (length > 0) {
      items->emplace_back(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    }
  }
  uset_close(set);
  if (U_FAILURE(error)) items.reset();
  return known.emplace(collator, std::move(items)).first->second.get();
}

// Whether the collation compares the way short keys need (see MakeShort).
bool ComparesPlainly(UCollator* collator) {
  UErrorCode error = U_ZERO_ERROR;
  const bool plain =
      ucol_getStrength(collator) <= UCOL_TERTIARY &&
      ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &error) == UCOL_NON_IGNORABLE &&
      ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &error) == UCOL_OFF &&
      ucol_getAttribute(collator, UCOL_CASE_FIRST, &error) == UCOL_OFF &&
      ucol_getAttribute(collator, UCOL_CASE_LEVEL, &error) == UCOL_OFF &&
      ucol_getAttribute(collator, UCOL_FRENCH_COLLATION, &error) == UCOL_OFF;
  return plain && U_SUCCESS(error);
}

}  // namespace

LocaleSortKeys::LocaleSortKeys(uint32_t lcid, unsigned flags,
                               const std::array<uint8_t, 256>& bytes)
    : lcid_(SortLocale(lcid)), flags_(flags) {
  const int code_page = SortCodePage(lcid_);
  usable_ = IsPlainSingleByte(code_page);
  for (size_t b = 0; b < bytes.size(); ++b) {
    const char c = static_cast<char>(bytes[b]);
    const std::u16string unit = DecodeText(code_page, &c, 1);
    units_[b] = unit.size() == 1 ? unit[0] : static_cast<char16_t>(bytes[b]);
  }
  // What FindPlainBytes finds depends on the collation and the characters
  // alone, and takes milliseconds: found once a process for each.
  struct Found {
    bool shortens, own_keys;
    int strength;
    std::array<bool, 256> plain;
    std::array<Weights, 256> weights;
  };
  static std::mutex mutex;
  static std::map<std::tuple<uint32_t, unsigned, bool, std::u16string>, Found> found;
  const auto key =
      std::make_tuple(lcid_, flags_, usable_, std::u16string(units_.begin(), units_.end()));
  std::lock_guard<std::mutex> lock(mutex);
  auto it = found.find(key);
  if (it == found.end()) {
    FindPlainBytes();
    it = found.emplace(key, Found{shortens_, own_keys_, strength_, plain_, weights_}).first;
  }
  shortens_ = it->second.shortens;
  own_keys_ = it->second.own_keys;
  strength_ = it->second.strength;
  plain_ = it->second.plain;
  weights_ = it->second.weights;
  EncodeWeights();
}

void LocaleSortKeys::EncodeWeights() {
  for (size_t b = 0; b < weights_.size(); ++b) {
    const Weights& w = weights_[b];
    KeyBytes& k = key_bytes_[b];
    k = KeyBytes{};
    for (int i = 0; i < 4; ++i) k.primary[i] = static_cast<uint8_t>(w.primary >> (24 - 8 * i));
    for (uint8_t i = 0; i < w.secondaries; ++i) {
      k.secondary[2 * i] = static_cast<uint8_t>(w.secondary[i] >> 8);
      k.secondary[2 * i + 1] = static_cast<uint8_t>(w.secondary[i]);
    }
    for (uint8_t i = 0; i < w.tertiaries; ++i) {
      k.tertiary[2 * i] = static_cast<uint8_t>(w.tertiary[i] >> 8);
      k.tertiary[2 * i + 1] = static_cast<uint8_t>(w.tertiary[i]);
    }
  }
}

void LocaleSortKeys::FindPlainBytes() {
  // Why texts without their trailing spaces order as with them, when both
  // are of one length and made of plain characters (each one element with a
  // primary weight, perhaps with accent elements of none): where the first
  // level differs within both texts, the spaces are not reached; where one
  // text's primaries run out first, the other's go on with primaries of
  // its own characters, spaces or above, the last above, while the shorter
  // goes on with spaces or ends: it stays first. Equal primaries mean as
  // many characters and so as many spaces: at the second and third level
  // the spaces end both texts alike, and where one text's weights run out
  // first the other's go on with weights no lower than the space's: it
  // stays first again.
  plain_.fill(false);
  shortens_ = false;
  own_keys_ = false;
  if (!usable_) return;
  UCollator* collator = CollatorFor(lcid_, flags_);
  if (collator == nullptr || !ComparesPlainly(collator)) return;
  // A contraction (or a prefix and its character) weighs its characters
  // otherwise when they stand together: one that a text of the code page
  // can hold loses a character to the plain ones, the one that is not a
  // letter or digit (the middle dot of "l·l"), or all of them ("ch").
  const std::vector<std::u16string>* contractions = ContractionsOf(collator);
  if (contractions == nullptr) return;
  const std::u16string units(units_.begin(), units_.end());
  std::u16string joined;
  for (const std::u16string& item : *contractions) {
    if (item.find_first_not_of(units) != std::u16string::npos) continue;
    auto alphanumeric = [](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    };
    bool other = false;
    for (char16_t c : item) other = other || !alphanumeric(c);
    for (char16_t c : item) {
      if (!other || !alphanumeric(c)) joined.push_back(c);
    }
  }
  auto in_contraction = [&](char16_t unit) { return joined.find(unit) != std::u16string::npos; };

  std::vector<Element> elements;
  if (in_contraction(u' ') || !ElementsOf(collator, u' ', &elements) || elements.size() != 1 ||
      elements[0].primary == 0) {
    return;
  }
  const Element space = elements[0];
  const std::string space_primary = PrimaryKeyOf(collator, u' ');
  own_keys_ = true;
  for (size_t b = 0; b < units_.size(); ++b) {
    const char16_t unit = units_[b];
    if (unit == u' ') {
      plain_[b] = true;
      KeepWeights(b, {space});
      continue;
    }
    if (in_contraction(unit) || !ElementsOf(collator, unit, &elements)) continue;
    int primaries = 0;
    bool low = false;
    for (const Element& e : elements) {
      if (e.primary != 0) ++primaries;
      if ((e.secondary != 0 && e.secondary < space.secondary) ||
          (e.tertiary != 0 && e.tertiary < space.tertiary)) {
        low = true;
      }
    }
    plain_[b] = primaries == 1 && !low && PrimaryKeyOf(collator, unit) > space_primary;
    if (plain_[b]) KeepWeights(b, elements);
  }
  // A zero byte would end the text early (see TextLength).
  plain_[0] = false;
  shortens_ = true;
  // Reordered scripts move primary weights the elements do not show.
  UErrorCode error = U_ZERO_ERROR;
  const int32_t reordered = ucol_getReorderCodes(collator, nullptr, 0, &error);
  own_keys_ = own_keys_ && reordered == 0 && U_SUCCESS(error);
  strength_ = ucol_getStrength(collator);
}

void LocaleSortKeys::KeepWeights(size_t b, const std::vector<CollationElement>& elements) {
  // The levels of the key, each weight big-endian, must stay above the
  // byte that ends a level.
  Weights& w = weights_[b];
  w = Weights{};
  for (const Element& e : elements) {
    if (e.primary != 0) w.primary = e.primary;
    if (e.secondary != 0) {
      if (w.secondaries == w.secondary.size() || (e.secondary >> 8) <= kLevelEnd) {
        own_keys_ = false;
        return;
      }
      w.secondary[w.secondaries++] = static_cast<uint16_t>(e.secondary);
    }
    if (e.tertiary != 0) {
      if (w.tertiaries == w.tertiary.size() || (e.tertiary >> 8) <= kLevelEnd) {
        own_keys_ = false;
        return;
      }
      w.tertiary[w.tertiaries++] = static_cast<uint16_t>(e.tertiary);
    }
  }
  if ((w.primary >> 24) <= kLevelEnd) own_keys_ = false;
}

void LocaleSortKeys::Make(const char* text, int length, std::string* key) const {
  const size_t count = static_cast<size_t>(TextLength(text, length));
  wide_.resize(count);
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < count; ++i) wide_[i] = units_[in[i]];
  SortKeyOfUnits(lcid_, flags_, wide_.data(), count, key);
}

size_t LocaleSortKeys::ShortLength(const uint8_t* in, size_t length) const {
  size_t count = length;
  if (units_[' '] == u' ') {
    // Most keys end in many spaces: sixteen (or eight) at a time, and in
    // the last block that holds something else, the bytes after that at once.
    bool found = false;
#if defined(__SSE2__)
    const __m128i spaces = _mm_set1_epi8(' ');
    while (count >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + count - 16));
      const auto same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, spaces)));
      if (same == 0xFFFF) {
        count -= 16;
        continue;
      }
      // The last byte that is not a space is the highest bit of the others.
      const int last = 31 - std::countl_zero(~same & 0xFFFFu);
      count -= static_cast<size_t>(15 - last);
      found = true;
      break;
    }
#endif
    constexpr uint64_t kSpaces = 0x2020202020202020ULL;
    while (!found && count >= 8) {
      uint64_t word;
      std::memcpy(&word, in + count - 8, sizeof word);
      const uint64_t other = word ^ kSpaces;
      if (other == 0) {
        count -= 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        count -= static_cast<size_t>(std::countl_zero(other) / 8);
      }
      break;
    }
  }
  while (count > 0 && units_[in[count - 1]] == u' ') --count;
  // Short texts: all their bytes are looked at, without a branch each.
  bool plain = true;
  for (size_t i = 0; i < count; ++i) plain &= plain_[in[i]];
  return plain ? count : kNoShortKey;
}

bool LocaleSortKeys::MakeShort(const char* text, int length, std::string* key) const {
  if (!shortens_ || length <= 0) return false;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  const size_t count = ShortLength(in, static_cast<size_t>(length));
  if (count == kNoShortKey) return false;
  if (own_keys_ && MakeOwn(in, count, key)) return true;
  wide_.resize(count);
  for (size_t i = 0; i < count; ++i) wide_[i] = units_[in[i]];
  SortKeyOfUnits(lcid_, flags_, wide_.data(), count, key);
  return true;
}

int LocaleSortKeys::ShortTextLength(const char* text, int length) const {
  if (!own_keys_ || length <= 0) return -1;
  const size_t count =
      ShortLength(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
  return count == kNoShortKey ? -1 : static_cast<int>(count);
}

bool LocaleSortKeys::CompareShort(const char* a, const LocaleSortKeys& other, const char* b,
                                  int length, int* result) const {
  return CompareShort(a, ShortTextLength(a, length), other, b, length, result);
}

bool LocaleSortKeys::CompareShort(const char* a, int short_a, const LocaleSortKeys& other,
                                  const char* b, int length, int* result) const {
  if (!own_keys_ || !other.own_keys_ || length <= 0 || short_a < 0) return false;
  const auto* in_a = reinterpret_cast<const uint8_t*>(a);
  const auto* in_b = reinterpret_cast<const uint8_t*>(b);
  const size_t count_a = static_cast<size_t>(short_a);
  const size_t count_b = other.ShortLength(in_b, static_cast<size_t>(length));
  if (count_b == kNoShortKey) return false;
  // What comparing the two keys MakeOwn makes would give, level by level,
  // without making them.
  const size_t common = std::min(count_a, count_b);
  for (size_t i = 0; i < common; ++i) {
    const uint32_t pa = weights_[in_a[i]].primary;
    const uint32_t pb = other.weights_[in_b[i]].primary;
    if (pa != pb) {
      *result = pa < pb ? -1 : 1;
      return true;
    }
  }
  if (count_a != count_b) {
    *result = count_a < count_b ? -1 : 1;
    return true;
  }
  // The same characters weigh the same at every level (equal keys, of
  // which a tag may hold thousands).
  size_t same = 0;
  while (same < count_a && units_[in_a[same]] == other.units_[in_b[same]]) ++same;
  if (same == count_a) {
    *result = 0;
    return true;
  }
  // Equal primaries: the secondary, then the tertiary weights in turn.
  auto level = [&](auto weights_of) {
    size_t i = 0, j = 0, k = 0, m = 0;  // character and weight in a, in b
    for (;;) {
      while (i < count_a && k == weights_of(weights_[in_a[i]]).second) ++i, k = 0;
      while (j < count_b && m == weights_of(other.weights_[in_b[j]]).second) ++j, m = 0;
      if (i == count_a || j == count_b) return i == count_a ? (j == count_b ? 0 : -1) : 1;
      const uint16_t wa = weights_of(weights_[in_a[i]]).first[k++];
      const uint16_t wb = weights_of(other.weights_[in_b[j]]).first[m++];
      if (wa != wb) return wa < wb ? -1 : 1;
    }
  };
  *result = 0;
  if (strength_ >= UCOL_SECONDARY) {
    *result = level([](const Weights& w) { return std::make_pair(w.secondary, w.secondaries); });
  }
  if (*result == 0 && strength_ >= UCOL_TERTIARY) {
    *result = level([](const Weights& w) { return std::make_pair(w.tertiary, w.tertiaries); });
  }
  return true;
}

bool LocaleSortKeys::MakeOwn(const uint8_t* in, size_t count, std::string* key) const {
  // The collation compares the primary weights of two texts in turn, then
  // (when they are all alike) their secondary ones, then the tertiary
  // ones; a text whose weights of a level run out first comes first. The
  // weights of the elements of each plain character are at hand: the key
  // holds them level by level, each level ended by a byte below them all.
  // Each character's weights of a level are copied whole (with the zero
  // room past them, which the next character's overwrite).
  constexpr size_t kMostPerCharacter = 4 + 2 * Weights{}.secondary.size() +
                                       2 * Weights{}.tertiary.size();
  uint8_t bytes[kMaxShortText * kMostPerCharacter + 2 + sizeof(KeyBytes::secondary)];
  if (count > kMaxShortText) {
    key->clear();
    return false;
  }
  uint8_t* out = bytes;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(out, key_bytes_[in[i]].primary.data(), 4);
    out += 4;
  }
  if (strength_ >= UCOL_SECONDARY) {
    *out++ = kLevelEnd;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(out, key_bytes_[in[i]].secondary.data(), sizeof(KeyBytes::secondary));
      out += 2 * weights_[in[i]].secondaries;
    }
  }
  if (strength_ >= UCOL_TERTIARY) {
    *out++ = kLevelEnd;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(out, key_bytes_[in[i]].tertiary.data(), sizeof(KeyBytes::tertiary));
      out += 2 * weights_[in[i]].tertiaries;
    }
  }
  key->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(out - bytes));
  return true;
}

}  // namespace platform
