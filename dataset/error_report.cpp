/*
 * Keeps one application-wide reporter in a function-local static, created on first use; reporting
 * calls it, or prints to standard error when it is empty.
 */
#include "dataset/error_report.h"

#include <cstdio>
#include <utility>

namespace dataset {
namespace {

ErrorReporter& Slot() {
  static ErrorReporter reporter;
  return reporter;
}

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  return std::exchange(Slot(), std::move(reporter));
}

void ReportApplicationError(const std::exception& error) noexcept {
  try {
    if (Slot()) {
      Slot()(error);
      return;
    }
  } catch (...) {
    // A reporter that throws also suppresses the standard-error print.
    return;
  }
  std::fprintf(stderr, "%s\n", error.what());
}

}  // namespace dataset
