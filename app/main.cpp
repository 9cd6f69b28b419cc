// The converter's program entry. It takes no arguments of its own.

#include <QApplication>

#include "app/desktop.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  TForm1 form;
  form.show();
  return QApplication::exec();
}
