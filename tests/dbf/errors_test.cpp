/*
 * Checks the engine's exception classes. A write error is caught through its EDbfError base and
 * gives its text from what(). EDbfError fills message templates with its arguments. A
 * platform::Exception for a missing file passes handlers for EDbfError.
 */
#include "dbf/errors.h"

#include <gtest/gtest.h>

#include "dbf/messages.h"

namespace {

TEST(DbfErrorTest, HierarchyAndTexts) {
  try {
    throw EDbfWriteError(MsgWriteError);
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Error while writing occurred. (Disk full?)");
  }
  EDbfError key(MsgKeyViolation, "SONGS", 12, "ABC");
  // With an index name, record number and key, the template gets three extra lines joined by CR
  // LF.
  EXPECT_EQ(key.Message(),
            "Key violation. (Key already present in file).\r\nIndex: SONGS\r\nRecord=12 Key='ABC'.");
  EDbfError field(MsgCannotCreateField, "STAMP", 11);
  EXPECT_EQ(field.Message(),
            "Cannot create field \"STAMP\", VCL field type b not supported by DBF.");
}

TEST(DbfErrorTest, MissingFileIsNotADbfError) {
  // The general exception passes through handlers for engine errors.
  bool caught_as_dbf = false, caught_as_general = false;
  try {
    try {
      throw platform::Exception(platform::Format(MsgFileNotFound, "/x/songs.dbf"));
    } catch (const EDbfError&) {
      caught_as_dbf = true;
    }
  } catch (const platform::Exception& e) {
    caught_as_general = true;
    EXPECT_EQ(e.Message(), "Open: file not found: \"/x/songs.dbf\".");
  }
  EXPECT_FALSE(caught_as_dbf);
  EXPECT_TRUE(caught_as_general);
}

}  // namespace
