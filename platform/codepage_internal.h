// What codepage.cpp (code pages and text conversion) and locales.cpp
// (locales and collation) share; not part of the module's interface.
#ifndef PLATFORM_CODEPAGE_INTERNAL_H_
#define PLATFORM_CODEPAGE_INTERNAL_H_

#include <string>

namespace platform::internal {

// The length of `text` as the interface's functions take it: -1 up to the
// zero terminator (which is not counted), a negative length as 0.
int TextLength(const char* text, int length);

// Text in a code page as UTF-16; bytes of a code page that cannot be
// converted are taken as Latin-1.
std::u16string DecodeText(int code_page, const char* text, int length);

}  // namespace platform::internal

#endif  // PLATFORM_CODEPAGE_INTERNAL_H_
