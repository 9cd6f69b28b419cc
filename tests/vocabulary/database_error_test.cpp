/*
 * Checks that EDatabaseError keeps a plain message unchanged, formats a message given arguments,
 * and shows that message through its platform::Exception base.
 */
#include "vocabulary/database_error.h"

#include <gtest/gtest.h>

namespace {

TEST(DatabaseErrorTest, PlainMessageIsNotFormatted) {
  // With no arguments the text is not treated as a format, so the '%' stays as written.
  EDatabaseError e("100% sure");
  EXPECT_STREQ(e.what(), "100% sure");
}

TEST(DatabaseErrorTest, FormatsWithArguments) {
  EDatabaseError e("Field '%s' not found", "TITLE");
  EXPECT_EQ(e.Message(), "Field 'TITLE' not found");
  // A database error is a general exception too.
  const platform::Exception& base = e;
  EXPECT_EQ(base.Message(), "Field 'TITLE' not found");
}

}  // namespace
