#include "controls/error_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <exception>
#include <utility>

#include "platform/exception.h"
#include "recordset/database_error.h"

namespace controls {

namespace {

ErrorReporter& CurrentReporter() {
  static ErrorReporter reporter;
  return reporter;
}

void ShowErrorBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(message), QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

ErrorReporter SetErrorReporter(ErrorReporter reporter) {
  return std::exchange(CurrentReporter(), std::move(reporter));
}

void ReportError(const std::string& message) noexcept {
  try {
    if (CurrentReporter()) {
      CurrentReporter()(message);
    } else {
      ShowErrorBox(message);
    }
  } catch (...) {
    // The error display failed itself; there is nowhere left to report to.
  }
}

bool Guarded(const std::function<void()>& action) noexcept {
  std::string message;
  try {
    action();
    return true;
  } catch (const EAbort&) {
    return false;  // silent by design: an error handler already decided
  } catch (const platform::Exception& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "The operation failed with an error of unknown kind.";
  }
  ReportError(message);
  return false;
}

}  // namespace controls
