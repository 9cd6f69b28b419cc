/*
 * Tests RunCommand, which runs a command body against a desktop and shows any exception that
 * leaves the body in the error box. RecordingDesktop logs each call as a text such as "message x"
 * or "error y", so each test compares the list of events. The cases cover platform, standard and
 * non-class exceptions, an EAbort that shows nothing, a command that succeeds, and an error box
 * that itself fails.
 */
#include "app/command.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exception.h"
#include "tests/app/recording_desktop.h"
#include "vocabulary/database_error.h"

namespace app {
namespace {

TEST(RunCommandTest, AnErrorEndsTheCommandInTheErrorBox) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string shown;
  };
  // Each case throws after "before" was shown. The expected entry is the exception's own text, or
  // a fixed text when an int is thrown.
  const Case kCases[] = {
      {"platform error",
       [] { throw platform::FileOpenError("Cannot open file /w/songs.dbf"); },
       "error Cannot open file /w/songs.dbf"},
      {"standard error", [] { throw std::out_of_range("index 7"); }, "error index 7"},
      {"not an exception class", [] { throw 42; },
       "error The command failed with an error of unknown kind."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingDesktop desktop;
    bool after_failure = false;
    RunCommand(desktop, [&] {
      desktop.ShowMessage("before");
      c.failure();
      after_failure = true;
    });
    // Proves the throw leaves the command body at once.
    EXPECT_FALSE(after_failure);
    // The program goes on: the next command runs as usual.
    RunCommand(desktop, [&] { desktop.ShowMessage("next"); });
    EXPECT_EQ(desktop.events, (std::vector<std::string>{"message before", c.shown, "message next"}));
  }
}

TEST(RunCommandTest, AnAbandonedOperationShowsNothing) {
  RecordingDesktop desktop;
  RunCommand(desktop, [] { throw EAbort(); });
  EXPECT_TRUE(desktop.events.empty());
}

TEST(RunCommandTest, ACommandThatSucceedsShowsNoError) {
  RecordingDesktop desktop;
  RunCommand(desktop, [&] { desktop.ShowMessage("done"); });
  EXPECT_EQ(desktop.events, std::vector<std::string>{"message done"});
}

TEST(RunCommandTest, AFailingErrorBoxDoesNotEscape) {
  RecordingDesktop desktop;
  // The box fails when it is shown, yet RunCommand must return normally; the error is still logged
  // once.
  desktop.error_box_fails = true;
  RunCommand(desktop, [] { throw platform::Exception("first"); });
  EXPECT_EQ(desktop.events, std::vector<std::string>{"error first"});
}

}  // namespace
}  // namespace app
