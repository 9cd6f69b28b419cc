// The data controls catch the failures of the record-set operations they
// start themselves (a navigator button, a key in the grid, typing into the
// memo editor) at the Qt boundary, which no exception may cross, and hand
// their messages to the application's error reporter (recordset/
// error_report.h). Until the application installs one, a critical message
// box shows the text.
#ifndef CONTROLS_ERROR_REPORTER_H_
#define CONTROLS_ERROR_REPORTER_H_

#include <functional>
#include <string>
#include <utility>

#include "recordset/error_report.h"

namespace controls {

// The application's reporter (recordset::SetErrorReporter), also for the
// failures the tables report; messages are UTF-8.
using ErrorReporter = recordset::ErrorReporter;
inline ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  return recordset::SetErrorReporter(std::move(reporter));
}

// Hands `message` to the reporter, or shows it in a message box when none is
// installed. Never throws.
void ReportError(const std::string& message) noexcept;

// Runs `action`. An exception leaving it is reported and swallowed (EAbort,
// the silent failure, is swallowed without a report); returns whether
// `action` ran to its end.
bool Guarded(const std::function<void()>& action) noexcept;

}  // namespace controls

#endif  // CONTROLS_ERROR_REPORTER_H_
