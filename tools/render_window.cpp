// render_window: draws the converter's main window into a PNG file. It needs
// no display: unless QT_QPA_PLATFORM says otherwise, it renders off screen.
//
//   render_window OUT.png                 the window as it looks at start
//   render_window OUT.png --converted     after converting the sample lyrics
//                                         of a fresh workspace, on the first
//                                         record
//   ... --size 1270x650                   the window at that size (logical
//                                         pixels) instead of the form's
//                                         1014 x 716
//
// The workspace of --converted is ~/lyrdex of a home folder made for the
// picture (and removed after it), so the window shows its paths as a user
// with the default workspace sees them, "~/lyrdex/...", never a temporary
// folder. QT_SCALE_FACTOR=2 draws the window as a screen at 200% shows it.

#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/desktop.h"
#include "app/main_form.h"
#include "dataset/dbf_table.h"
#include "tools/dbftool/commands.h"

namespace {

// Shows nothing: the picture is taken without boxes.
class SilentDesktop : public app::Desktop {
 public:
  void ShowMessage(const std::string&) override {}
  void ShowError(const std::string& text) override {
    std::fprintf(stderr, "render_window: %s\n", text.c_str());
  }
  bool OpenFolder(const std::string&) override { return true; }
  app::SaveAnswer AskToSave(const std::string&) override { return app::SaveAnswer::kDiscard; }
  std::optional<std::string> ChooseFileToOpen(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFileToSave(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool converted = false;
  QSize size;
  bool usage = argc < 2;
  for (int i = 2; i < argc && !usage; ++i) {
    int width = 0, height = 0;
    if (std::strcmp(argv[i], "--converted") == 0) {
      converted = true;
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
    std::fprintf(stderr, "usage: %s OUT.png [--converted] [--size WxH]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string home;
  if (converted) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lyrdex-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    home = pattern;
    setenv("HOME", home.c_str(), 1);
    unsetenv("LYRDEX_ROOT");
    std::ostringstream ignored;
    RunInitWorkspace(home + "/lyrdex/", ignored);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  int status = 0;
  {
    SilentDesktop silent;
    TForm1 form(converted ? &silent : nullptr);
    // The form's size unless told otherwise, whatever the size of the
    // screen the offscreen platform makes up.
    form.resize(size.isValid() ? size : QSize(1014, 716));
    form.show();
    if (converted) {
      form.btnConvertClick();
      form.Dbf1->First();
    }
    QApplication::processEvents();
    // A window is mostly flat grey: a 256-colour palette keeps the file small
    // and the text legible.
    QImage image = form.grab().toImage().convertToFormat(
        QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG", /*quality=*/0)) {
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
