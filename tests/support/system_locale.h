// Test helpers for code-page work: a fixture that runs each test under a
// chosen system locale and restores the process's afterwards, and a hex dump
// that makes byte mismatches readable.
#ifndef TESTS_SUPPORT_SYSTEM_LOCALE_H_
#define TESTS_SUPPORT_SYSTEM_LOCALE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/codepage.h"

class SystemLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = platform::CurrentSystemLocale(); }
  void TearDown() override { platform::SetSystemLocale(saved_); }
  static void UseSystem(int ansi, int oem, uint32_t lcid) {
    platform::SystemLocale locale;
    locale.ansi_code_page = ansi;
    locale.oem_code_page = oem;
    locale.lcid = lcid;
    platform::SetSystemLocale(locale);
  }

 private:
  platform::SystemLocale saved_;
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
