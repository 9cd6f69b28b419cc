// render_window: draws the converter's main window into a PNG file. It needs
// no display: unless QT_QPA_PLATFORM says otherwise, it renders off screen.
//
//   render_window OUT.png              the window as it looks at start
//   render_window OUT.png --converted  after converting the sample lyrics of
//                                      a fresh workspace (in a temporary
//                                      folder), on the first record

#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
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
  std::optional<std::string> ChooseFileToOpen(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFileToSave(const app::FileDialogSettings&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool converted = argc == 3 && std::strcmp(argv[2], "--converted") == 0;
  if (argc != 2 && !converted) {
    std::fprintf(stderr, "usage: %s OUT.png [--converted]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string workspace;
  if (converted) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lyrdex-render-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    workspace = pattern + "/";
    setenv("LYRDEX_ROOT", workspace.c_str(), 1);
    std::ostringstream ignored;
    RunInitWorkspace(workspace, ignored);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::kApplicationTitle);
  int status = 0;
  {
    SilentDesktop silent;
    TForm1 form(converted ? &silent : nullptr);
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
  if (!workspace.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(workspace, ec);
  }
  return status;
}
