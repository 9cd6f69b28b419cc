/*
 * Passes failure messages to the application's reporter, falling back to a critical message box,
 * and runs actions under a catch-all so that no exception leaves a Qt callback.
 */
#include "controls/error_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <exception>

#include "platform/exception.h"
#include "vocabulary/database_error.h"

namespace controls {

namespace {

void ShowErrorBox(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QString::fromStdString(message), QMessageBox::Ok, QApplication::activeWindow());
  // Plain text, so a message holding '<' or '&' shows as written rather than as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void ReportError(const std::string& message) noexcept {
  recordset::ReportError(message, ShowErrorBox);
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
