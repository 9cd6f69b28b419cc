// The converter's program entry. Its own arguments are --version and --help;
// the rest are Qt's (-platform, -style ...).

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "app/about.h"
#include "app/desktop.h"
#include "app/main_form.h"
#include "data/window_icon.h"

int main(int argc, char** argv) {
  // Answered before the QApplication exists, which needs a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tessivo-converter %s\n", app::ProgramVersion());
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::puts("Usage: tessivo-converter [QT-OPTION...]\n"
                "       tessivo-converter --version | --help\n"
                "Shows the converter's window; see man tessivo-converter.");
      return 0;
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  // The desktop entry this window belongs to, for the task bar's icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("tessivo-converter"));
  // Every window of the program, the boxes included, carries the icon.
  QApplication::setWindowIcon(app::WindowIcon());
  TForm1 form;
  form.show();
  // Once the window is on the screen: a missing workspace is said, and
  // offered to be made, over it.
  QTimer::singleShot(0, &form, &TForm1::CheckWorkspace);
  return QApplication::exec();
}
