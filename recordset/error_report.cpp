#include "recordset/error_report.h"

#include <cstdio>
#include <utility>

namespace recordset {
namespace {

ErrorReporter& Installed() {
  static ErrorReporter reporter;
  return reporter;
}

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  return std::exchange(Installed(), std::move(reporter));
}

void ReportError(const std::string& message, const ErrorReporter& fallback) noexcept {
  try {
    if (Installed()) {
      Installed()(message);
    } else if (fallback) {
      fallback(message);
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  } catch (...) {
    // The error display failed itself; there is nowhere left to report to.
  }
}

}  // namespace recordset
