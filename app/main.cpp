// The converter's program entry. Its own arguments are --version and --help;
// the rest are Qt's (-platform, -style ...).

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "app/desktop.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  // Answered before the QApplication exists, which needs a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("tessivo-converter " TESSIVO_VERSION);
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
  TForm1 form;
  form.show();
  return QApplication::exec();
}
