// What an index file reports when the collation its table's language
// driver calls for cannot be used here, and the answers its owner may give.
// The table component hands a TDbfLocaleErrorEvent to the table file, which
// passes it on to each index file it opens; one type from the component
// down to the index, so that the component's handler is the index's.
#ifndef DBF_LOCALE_ERROR_H_
#define DBF_LOCALE_ERROR_H_

#include <cstdint>
#include <functional>

enum TLocaleError {
  leNoError = 0,
  leNoLocaleForLanguage = 1,  // the language driver names no locale
  leLanguageMismatch = 2,     // the MDX was made under another language driver
  leLocaleUnsupported = 3,    // the locale is not supported here
};

// lsSkipIndex, lsReadOnlyIndex, or any other value: the locale identifier
// to collate with.
using TLocaleSolution = uint32_t;
inline constexpr TLocaleSolution lsSkipIndex = 0;      // do not use the index file
inline constexpr TLocaleSolution lsReadOnlyIndex = 1;  // read it, do not maintain it

// Both arguments are in and out: the handler may change the solution (it
// starts as lsSkipIndex).
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

// Marks, in the language-driver table, a driver without a known locale.
inline constexpr uint32_t LocaleUnknown = 0x10000;

#endif  // DBF_LOCALE_ERROR_H_
