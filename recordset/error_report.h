// Where an application shows a failure that no caller can take: a record-set
// operation a data control started itself (a navigator button, a key in the
// grid, typing into the memo editor), or a memo stream let go of after its
// table refused the change. One reporter for the whole application,
// replaceable: a window shows an error box, a test records the text.
#ifndef RECORDSET_ERROR_REPORT_H_
#define RECORDSET_ERROR_REPORT_H_

#include <functional>
#include <string>

namespace recordset {

// Receives the message of a failed operation.
using ErrorReporter = std::function<void(const std::string& message)>;

// Installs `reporter`; an empty one restores the default. Returns the one it
// replaces (empty for the default).
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Hands `message` to the installed reporter; without one to `fallback`, and
// without that to standard error. Never throws: a reporter that throws is
// passed over.
void ReportError(const std::string& message, const ErrorReporter& fallback = nullptr) noexcept;

}  // namespace recordset

#endif  // RECORDSET_ERROR_REPORT_H_
