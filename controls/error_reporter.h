// Where the data controls send the failures of the record-set operations
// they start themselves (a navigator button, a key in the grid, typing into
// the memo editor). An exception must never leave a Qt slot or event
// handler, so the controls catch it at that boundary and hand its message to
// the reporter. The application installs its own error display; until then
// a critical message box shows the text.
#ifndef CONTROLS_ERROR_REPORTER_H_
#define CONTROLS_ERROR_REPORTER_H_

#include <functional>
#include <string>

namespace controls {

// Receives the message (UTF-8) of a failed operation.
using ErrorReporter = std::function<void(const std::string& message)>;

// Replaces the process-wide reporter; an empty function restores the
// default message box. Returns the reporter it replaced (empty for the
// default).
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Hands `message` to the current reporter. Never throws.
void ReportError(const std::string& message) noexcept;

// Runs `action`. An exception leaving it is reported and swallowed (EAbort,
// the silent failure, is swallowed without a report); returns whether
// `action` ran to its end.
bool Guarded(const std::function<void()>& action) noexcept;

}  // namespace controls

#endif  // CONTROLS_ERROR_REPORTER_H_
