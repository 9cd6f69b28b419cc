/*
 * Implements the Desktop interface with modal Qt widgets: each message or question is a
 * QMessageBox that is built, run with exec() and read back into the interface's answer types. The
 * two file dialogs get their start path and filter from FileDialogSettings through two small
 * helpers. OpenFolder runs xdg-open as a child process rather than going through QDesktopServices.
 * WithDefaultExtension is a free helper the window applies to a path after a dialog returns it.
 */
#include "app/desktop.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include "data/window_icon.h"

namespace app {

namespace {

void ShowBox(QWidget* owner, QMessageBox::Icon icon, const std::string& text) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, owner);
  // Plain text keeps a message holding '<' or '&', such as a file name, from being taken for rich
  // text by Qt's automatic format detection.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The filter a file dialog gets from the window's filter text: a text
// without a pattern ("dbf") is read as the extension it names.
QString DialogFilter(const std::string& filter) {
  QString text = QString::fromStdString(filter);
  if (text.isEmpty()) return QString();
  // A text that already has a pattern, such as "*.dbf" or "Tables (*.dbf)", passes unchanged;
  // "dbf" and ".dbf" both become "dbf (*.dbf)".
  if (text.contains('*') || text.contains('(')) return text;
  QString ext = text.startsWith('.') ? text.mid(1) : text;
  return QStringLiteral("%1 (*.%1)").arg(ext);
}

QString StartPath(const FileDialogSettings& settings) {
  // A non-empty file_name takes precedence, and initial_dir is used only when no name is set.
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
  // QDesktopServices starts the opener detached and reports only that it
  // started; whether it found a file manager shows in its exit status.
  constexpr int kAnswerWaitMs = 5000;
  // Parented to owner_, so an opener still running when the window goes is deleted with it.
  auto* opener = new QProcess(owner_);
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({QString::fromStdString(folder)});
  // xdg-open's own output is discarded so that it never reaches the terminal the program was
  // started from.
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  opener->start();
  // A missing xdg-open fails here and counts as a refusal.
  if (!opener->waitForStarted()) {
    delete opener;
    return false;
  }
  if (!opener->waitForFinished(kAnswerWaitMs)) {
    // Still busy with the folder: let it be, and tidy up after it.
    QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
    return true;
  }
  // A crash or a non-zero exit code, for example when no file manager is found, means the folder
  // was not shown.
  const bool shown = opener->exitStatus() == QProcess::NormalExit && opener->exitCode() == 0;
  delete opener;
  return shown;
}

SaveAnswer QtDesktop::AskToSave(const std::string& question) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kApplicationTitle),
                  QString::fromStdString(question),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, owner_);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  // Escape and closing the box both give Cancel, as does any other result through the default
  // branch.
  switch (box.exec()) {
    case QMessageBox::Save:
      return SaveAnswer::kSave;
    case QMessageBox::Discard:
      return SaveAnswer::kDiscard;
    default:
      return SaveAnswer::kCancel;
  }
}

bool QtDesktop::AskYesNo(const std::string& question) {
  QMessageBox box(QMessageBox::Question, QString::fromUtf8(kApplicationTitle),
                  QString::fromStdString(question), QMessageBox::Yes | QMessageBox::No, owner_);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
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

std::unique_ptr<QMessageBox> NewWorkspaceOfferBox(QWidget* owner, const std::string& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QString::fromUtf8(kApplicationTitle),
                                           QString::fromStdString(text), QMessageBox::NoButton,
                                           owner);
  box->setTextFormat(Qt::PlainText);
  QPushButton* create = box->addButton(QStringLiteral("&Create"), QMessageBox::AcceptRole);
  QPushButton* later = box->addButton(QStringLiteral("&Not Now"), QMessageBox::RejectRole);
  box->setDefaultButton(create);
  box->setEscapeButton(later);
  // setCheckBox hands ownership of the check box to the box, so it is deleted with it.
  auto* samples = new QCheckBox(QStringLiteral("&Add a few sample lyrics to files2convert"));
  samples->setObjectName(QStringLiteral("samples"));
  box->setCheckBox(samples);
  return box;
}

WorkspaceAnswer QtDesktop::OfferToCreateWorkspace(const std::string& text) {
  std::unique_ptr<QMessageBox> box = NewWorkspaceOfferBox(owner_, text);
  box->exec();
  WorkspaceAnswer answer;
  // Escape clicks Not Now; a box closed without any click has no clicked button, whose role is not
  // AcceptRole, so that reads as declining.
  answer.create = box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
  // A ticked check box counts only when Create was chosen.
  answer.with_samples = answer.create && box->checkBox()->isChecked();
  return answer;
}

void QtDesktop::ShowAbout(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About ") + QString::fromUtf8(kApplicationTitle),
                  QString::fromStdString(text), QMessageBox::Ok, owner_);
  box.setTextFormat(Qt::PlainText);
  // The manual's path is there to be copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  constexpr int kIconSize = 64;
  box.setIconPixmap(WindowIcon().pixmap(kIconSize, kIconSize));
  box.exec();
}

std::string WithDefaultExtension(const std::string& path, const std::string& default_ext) {
  // For example, "/home/u/songs" with "dbf" gives "/home/u/songs.dbf", while "/home/u/songs.old",
  // ".hidden" and "/home/u/dir/" (no name after the slash) come back unchanged.
  size_t slash = path.find_last_of('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (default_ext.empty() || name_start >= path.size() ||
      path.find('.', name_start) != std::string::npos) {
    return path;
  }
  return path + (default_ext[0] == '.' ? "" : ".") + default_ext;
}

}  // namespace app
