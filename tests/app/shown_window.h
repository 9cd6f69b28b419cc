// The converter's window, shown offscreen at its designed size, over a
// desktop that records what it was asked to show. Tests add what they read
// from it.
#ifndef TESTS_APP_SHOWN_WINDOW_H_
#define TESTS_APP_SHOWN_WINDOW_H_

#include <QApplication>
#include <string>

#include "app/main_form.h"
#include "dataset/dbf_table.h"
#include "tests/app/recording_desktop.h"

class ShownWindow {
 public:
  ShownWindow() : form(&desktop) {
    form.resize(1014, 716);
    form.show();
    QApplication::processEvents();
  }
  TDbfTable& Table() { return *form.Dbf1; }
  // The desktop's last event; "" when there was none.
  std::string Last() const { return desktop.events.empty() ? "" : desktop.events.back(); }

  RecordingDesktop desktop;
  TForm1 form;
};

#endif  // TESTS_APP_SHOWN_WINDOW_H_
