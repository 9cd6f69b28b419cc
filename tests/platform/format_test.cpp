/*
 * Checks that Format fills printf-style conversions from its arguments left to right. A conversion
 * with no argument left, or with an argument of the wrong kind, is kept with "?" appended. An
 * unknown conversion or a trailing percent is copied unchanged.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FormatTest, SubstitutesInOrder) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  } cases[] = {
      {"text", Format("Open: file not found: \"%s\".", "a.dbf"), "Open: file not found: \"a.dbf\"."},
      {"decimal", Format("count: %d", -42), "count: -42"},
      {"hex", Format("type %x", 11), "type b"},
      {"hex of negative is 32-bit", Format("%x", -1), "ffffffff"},
      {"mixed", Format("%s\r\n%d '%s'", "IDX", 7, "k"), "IDX\r\n7 'k'"},
      {"percent", Format("100%%"), "100%"},
      {"missing argument", Format("%s and %d", "x"), "x and %d?"},
      {"wrong kind", Format("%d", "text"), "%d?"},
      {"unknown conversion kept", Format("%q", 1), "%q"},
      {"trailing percent", Format("50%"), "50%"},
  };
  // SCOPED_TRACE tags any failure with the case name, so the one loop still reports which row
  // broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace platform
