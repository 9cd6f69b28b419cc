#include "data/window_icon.h"

#include <QDirIterator>

namespace app {

QIcon WindowIcon() {
  // The resources hold one PNG per size, ":/icons/48x48/tessivo-converter.png"
  // and so on; QIcon reads each file's size from the file itself.
  QIcon icon;
  QDirIterator files(QStringLiteral(":/icons"), {QStringLiteral("tessivo-converter.png")},
                     QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) icon.addFile(files.next());
  return icon;
}

}  // namespace app
