// render_window: draws the converter's main window into a PNG file. It needs
// no display: unless QT_QPA_PLATFORM says otherwise, it renders off screen.
//
//   render_window OUT.png                 the window as it looks at start
//   render_window OUT.png --converted     after converting the sample lyrics
//                                         of a fresh workspace, on the first
//                                         record
//   render_window OUT.png --first-start   its first start without a
//                                         workspace: the box that offers
//                                         to create it, over the window
//   ... --size 1270x650                   the window at that size (logical
//                                         pixels) instead of the form's
//                                         1014 x 716
//
// The workspace of --converted and --first-start is ~/lyrdex of a home
// folder made for the picture (and removed after it), so the window shows
// its paths as a user with the default workspace sees them, "~/lyrdex/...",
// never a temporary folder; --first-start leaves it missing. A box is
// drawn where a desktop centres it, with a plain title bar, as the offscreen
// platform has no window decorations. QT_SCALE_FACTOR=2 draws the window as
// a screen at 200% shows it.

#include <stdlib.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/desktop.h"
#include "app/main_form.h"
#include "dataset/dbf_table.h"
#include "tools/dbftool/commands.h"

namespace {

enum class Scene { kStart, kConverted, kFirstStart };

// Shows nothing: the picture is taken without boxes.
class SilentDesktop : public app::Desktop {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string& text) override {
    std::fprintf(stderr, "render_window: %s\n", text.c_str());
  }
  bool OpenFolder(const std::string&) override { return true; }
  app::SaveAnswer AskToSave(const std::string&) override { return app::SaveAnswer::kDiscard; }
  bool AskYesNo(const std::string&) override { return false; }
  std::optional<std::string> ChooseFileToOpen(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFileToSave(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
  // Takes a picture of the real box instead of asking; declines.
  app::WorkspaceAnswer OfferToCreateWorkspace(const std::string& text) override {
    std::unique_ptr<QMessageBox> box = app::NewWorkspaceOfferBox(owner, text);
    box->show();
    QApplication::processEvents();
    offer_box = box->grab();
    return {};
  }
  void ShowAbout(const std::string&) override {}

  QWidget* owner = nullptr;  // the window the boxes belong to
  QPixmap offer_box;         // the last box that offered to create the workspace
};

// Draws `box` over `window` where a desktop centres a box on its window,
// with a title bar of `title` and a frame.
void DrawBox(QImage& window, const QPixmap& box, const QString& title) {
  QPainter painter(&window);
  const QSize logical = box.deviceIndependentSize().toSize();
  const QFontMetrics metrics(QApplication::font());
  const int bar = metrics.height() + 10;
  const QSize window_size = window.deviceIndependentSize().toSize();
  const QRect frame((window_size.width() - logical.width()) / 2 - 1,
                    (window_size.height() - logical.height() - bar) / 2 - 1,
                    logical.width() + 2, logical.height() + bar + 2);
  painter.fillRect(frame, QColor(0x40, 0x48, 0x52));
  painter.setPen(Qt::white);
  painter.setFont(QApplication::font());
  painter.drawText(QRect(frame.left() + 8, frame.top() + 1, frame.width() - 16, bar),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
  painter.drawPixmap(QRect(QPoint(frame.left() + 1, frame.top() + 1 + bar), logical), box);
}

}  // namespace

int main(int argc, char** argv) {
  Scene scene = Scene::kStart;
  QSize size;
  bool usage = argc < 2;
  for (int i = 2; i < argc && !usage; ++i) {
    int width = 0, height = 0;
    if (std::strcmp(argv[i], "--converted") == 0 && scene == Scene::kStart) {
      scene = Scene::kConverted;
    } else if (std::strcmp(argv[i], "--first-start") == 0 && scene == Scene::kStart) {
      scene = Scene::kFirstStart;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
               std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2 && width > 0 &&
               height > 0) {
      size = QSize(width, height);
      ++i;
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr, "usage: %s OUT.png [--converted | --first-start] [--size WxH]\n",
                 argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string home;
  if (scene != Scene::kStart) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lyrdex-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    home = pattern;
    setenv("HOME", home.c_str(), 1);
    unsetenv("LYRDEX_ROOT");
    if (scene == Scene::kConverted) {
      std::ostringstream ignored;
      RunInitWorkspace(home + "/lyrdex/", ignored);
    }
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  int status = 0;
  {
    SilentDesktop silent;
    TForm1 form(scene != Scene::kStart ? &silent : nullptr);
    silent.owner = &form;
    // The form's size unless told otherwise, whatever the size of the
    // screen the offscreen platform makes up.
    form.resize(size.isValid() ? size : QSize(1014, 716));
    form.show();
    if (scene == Scene::kConverted) {
      form.btnConvertClick();
      form.Dbf1->First();
    }
    QApplication::processEvents();
    if (scene == Scene::kFirstStart) form.CheckWorkspace();
    QImage image = form.grab().toImage();
    if (scene == Scene::kFirstStart) {
      if (silent.offer_box.isNull()) {
        std::fprintf(stderr, "render_window: the window offered no workspace\n");
        status = 1;
      } else {
        image = image.convertToFormat(QImage::Format_RGB32);
        DrawBox(image, silent.offer_box, QString::fromUtf8(app::kApplicationTitle));
      }
    }
    // A window is mostly flat grey: a 256-colour palette keeps the file small
    // and the text legible.
    image = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (status == 0 && !image.save(QString::fromLocal8Bit(argv[1]), "PNG", /*quality=*/0)) {
      std::fprintf(stderr, "cannot write %s\n", argv[1]);
      status = 1;
    }
  }
  if (!home.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return status;
}
