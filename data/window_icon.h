// The converter's icon for its windows, built into the program as Qt
// resources (data/CMakeLists.txt renders them from the SVG drawing): the
// same picture the desktop entry shows from the installed icon theme.
#ifndef DATA_WINDOW_ICON_H_
#define DATA_WINDOW_ICON_H_

#include <QIcon>

namespace app {

// Every rendered size of the icon (16 to 512 pixels), so that a title bar,
// a task bar and a task switcher each get a picture drawn for their size.
// REQUIRES: a QGuiApplication exists.
QIcon WindowIcon();

}  // namespace app

#endif  // DATA_WINDOW_ICON_H_
