// Where a table component's ReportError sends an exception: one reporter for
// the whole application, replaceable (a window shows an error box, a test
// records the text). Without one, the text goes to standard error.
#ifndef DATASET_ERROR_REPORT_H_
#define DATASET_ERROR_REPORT_H_

#include <exception>
#include <functional>

namespace dataset {

using ErrorReporter = std::function<void(const std::exception& error)>;

// Installs `reporter`; an empty one restores the default. Returns the one it
// replaces (empty for the default).
ErrorReporter SetErrorReporter(ErrorReporter reporter);

// Hands `error` to the reporter. Never throws: a reporter that throws is
// ignored.
void ReportApplicationError(const std::exception& error) noexcept;

}  // namespace dataset

#endif  // DATASET_ERROR_REPORT_H_
