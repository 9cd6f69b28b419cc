// render_window: draws the converter's main window, as it looks at start,
// into a PNG file. It needs no display: unless QT_QPA_PLATFORM says
// otherwise, it renders off screen.
//
//   render_window OUT.png

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <cstdio>

#include "app/desktop.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  TForm1 form;
  form.show();
  QApplication::processEvents();
  // A window is mostly flat grey: a 256-colour palette keeps the file small
  // and the text legible.
  QImage image = form.grab().toImage().convertToFormat(
      QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG", /*quality=*/0)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
