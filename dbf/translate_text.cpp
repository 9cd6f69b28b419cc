// Code-page conversion of table texts.
//
// The system's own OEM <-> ANSI pair goes through the platform's byte-for-byte
// buffer conversion; any other pair goes through UTF-16 in a fixed buffer of
// kWideUnits units, so a text that needs more is left as it was (callers
// translate long texts in pieces of at most 512 bytes).
#include <algorithm>
#include <cstring>

#include "dbf/common.h"
#include "platform/codepage.h"

namespace {

constexpr int kWideUnits = 1024;
constexpr int kMaxBytesPerUnit = 4;

}  // namespace

int TranslateText(int from_code_page, int to_code_page, const char* src, char* dest,
                  int length) {
  if (length == -1) length = src != nullptr ? static_cast<int>(std::strlen(src)) : 0;
  if (length <= 0 || src == nullptr || dest == nullptr) return length;

  const int ansi = platform::AnsiCodePage();
  const int oem = platform::OemCodePage();
  if (from_code_page == oem && to_code_page == ansi) {
    platform::OemToAnsiBuff(src, dest, length);
  } else if (from_code_page == ansi && to_code_page == oem) {
    platform::AnsiToOemBuff(src, dest, length);
  } else if (from_code_page == to_code_page) {
    if (dest != src) std::memmove(dest, src, length);
  } else {
    char16_t wide[kWideUnits];
    const int units = platform::MultiByteToWide(from_code_page, src, length, wide, kWideUnits);
    if (units > 0) {
      // A character may take several bytes in the target (a letter and its
      // combining accent in 1258); what does not fit in `length` is cut.
      char bytes[kMaxBytesPerUnit * kWideUnits];
      const int written =
          platform::WideToMultiByte(to_code_page, wide, units, bytes, sizeof bytes);
      std::memcpy(dest, bytes, std::min(written, length));
    }
  }
  return length;
}
