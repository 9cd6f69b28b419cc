// Helpers for the data controls' tests: a recorder in place of the error
// box (a modal box would block an off-screen test forever), and typing of
// any Unicode text.
#ifndef TESTS_CONTROLS_CONTROL_TEST_SUPPORT_H_
#define TESTS_CONTROLS_CONTROL_TEST_SUPPORT_H_

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "controls/error_reporter.h"

// Collects reported errors while it lives.
class RecordedErrors {
 public:
  RecordedErrors()
      : previous_(controls::SetErrorReporter(
            [this](const std::string& message) { messages.push_back(message); })) {}
  ~RecordedErrors() { controls::SetErrorReporter(previous_); }
  RecordedErrors(const RecordedErrors&) = delete;
  RecordedErrors& operator=(const RecordedErrors&) = delete;

  std::vector<std::string> messages;

 private:
  controls::ErrorReporter previous_;
};

// Sends one key press and release per character of `text` to `widget`, as
// a keyboard layout would deliver them.
inline void TypeText(QWidget* widget, const QString& text) {
  for (QChar c : text) {
    int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

#endif  // TESTS_CONTROLS_CONTROL_TEST_SUPPORT_H_
