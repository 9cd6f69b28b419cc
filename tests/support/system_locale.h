// Test helpers for code-page work: a guard that runs a test under a chosen
// system locale and restores the process's afterwards, a fixture made of it,
// and a hex dump that makes byte mismatches readable.
#ifndef TESTS_SUPPORT_SYSTEM_LOCALE_H_
#define TESTS_SUPPORT_SYSTEM_LOCALE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/codepage.h"

// Saves the process's system locale (ANSI and OEM code pages, the user's
// locale) and restores it when it ends. A member of any fixture.
class SystemLocaleGuard {
 public:
  SystemLocaleGuard() : saved_(platform::CurrentSystemLocale()) {}
  ~SystemLocaleGuard() { platform::SetSystemLocale(saved_); }
  SystemLocaleGuard(const SystemLocaleGuard&) = delete;
  SystemLocaleGuard& operator=(const SystemLocaleGuard&) = delete;

  static void Use(int ansi, int oem, uint32_t lcid) {
    platform::SystemLocale locale;
    locale.ansi_code_page = ansi;
    locale.oem_code_page = oem;
    locale.lcid = lcid;
    platform::SetSystemLocale(locale);
  }

 private:
  const platform::SystemLocale saved_;
};

// Each test runs with the locale it chooses (UseSystem) and leaves the
// process's as it found it.
class SystemLocaleTest : public ::testing::Test {
 protected:
  static void UseSystem(int ansi, int oem, uint32_t lcid) { SystemLocaleGuard::Use(ansi, oem, lcid); }

 private:
  SystemLocaleGuard saved_;
};

// "41 FC 00": the bytes of `bytes` in hexadecimal, separated by blanks.
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

#endif  // TESTS_SUPPORT_SYSTEM_LOCALE_H_
