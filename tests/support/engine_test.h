// What the engine's tests start from, in two parts that fixtures combine:
//
// EngineLocale runs a test under a chosen system locale (English (US) by
// default: ANSI 1252, OEM 437, locale 0x0409, so that new tables get
// language driver 0x37, code page 850) with the engine's globals made
// afresh for it: they take their defaults from the system locale when they
// are made, so they are freed whenever the locale is set and when the guard
// ends, after which the process's locale is restored.
//
// EngineTest is the usual fixture: that locale and a folder of the test's
// own (TempDirTest).
//
//   class DbfFileTest : public EngineTest {};
//   class ParserTest : public ::testing::Test {
//     EngineLocale locale_{platform::SystemLocale{1251, 866, 0x0419}};
//   };
#ifndef TESTS_SUPPORT_ENGINE_TEST_H_
#define TESTS_SUPPORT_ENGINE_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "dbf/globals.h"
#include "platform/codepage.h"
#include "tests/support/system_locale.h"
#include "tests/support/temp_dir.h"

class EngineLocale {
 public:
  explicit EngineLocale(const platform::SystemLocale& locale = platform::SystemLocale{}) {
    platform::SetSystemLocale(locale);
    FreeDbfGlobals();
  }
  ~EngineLocale() { FreeDbfGlobals(); }
  EngineLocale(const EngineLocale&) = delete;
  EngineLocale& operator=(const EngineLocale&) = delete;

  static void Use(int ansi, int oem, uint32_t lcid) {
    SystemLocaleGuard::Use(ansi, oem, lcid);
    FreeDbfGlobals();
  }

 private:
  SystemLocaleGuard saved_;  // restores the process's locale last
};

class EngineTest : public TempDirTest {
 protected:
  // Another system for the rest of the test, with fresh engine globals.
  static void UseSystem(int ansi, int oem, uint32_t lcid) { EngineLocale::Use(ansi, oem, lcid); }

 private:
  EngineLocale locale_;
};

#endif  // TESTS_SUPPORT_ENGINE_TEST_H_
