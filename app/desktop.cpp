#include "app/desktop.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QString>
#include <QUrl>

namespace app {

namespace {

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

void QtDesktop::ShowMessage(const std::string& text) {
  ShowBox(owner_, QMessageBox::NoIcon, text);
}

void QtDesktop::ShowError(const std::string& text) {
  ShowBox(owner_, QMessageBox::Critical, text);
}

bool QtDesktop::OpenFolder(const std::string& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace app
