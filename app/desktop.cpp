#include "app/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>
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

// The filter a file dialog gets from the window's filter text: a text
// without a pattern ("dbf") is read as the extension it names.
QString DialogFilter(const std::string& filter) {
  QString text = QString::fromStdString(filter);
  if (text.isEmpty()) return QString();
  if (text.contains('*') || text.contains('(')) return text;
  QString ext = text.startsWith('.') ? text.mid(1) : text;
  return QStringLiteral("%1 (*.%1)").arg(ext);
}

QString StartPath(const FileDialogSettings& settings) {
  if (!settings.file_name.empty()) return QString::fromStdString(settings.file_name);
  return QString::fromStdString(settings.initial_dir);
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

std::optional<std::string> QtDesktop::ChooseFileToOpen(const FileDialogSettings& settings) {
  QString path = QFileDialog::getOpenFileName(owner_, QString(), StartPath(settings),
                                              DialogFilter(settings.filter));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::optional<std::string> QtDesktop::ChooseFileToSave(const FileDialogSettings& settings) {
  QString path = QFileDialog::getSaveFileName(owner_, QString(), StartPath(settings),
                                              DialogFilter(settings.filter));
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

std::string WithDefaultExtension(const std::string& path, const std::string& default_ext) {
  size_t slash = path.find_last_of('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (default_ext.empty() || name_start >= path.size() ||
      path.find('.', name_start) != std::string::npos) {
    return path;
  }
  return path + (default_ext[0] == '.' ? "" : ".") + default_ext;
}

}  // namespace app
