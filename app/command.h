// Every command of the window runs through RunCommand(). Exceptions must not
// leave a Qt slot or event handler, so this is where they stop: the error's
// text goes to the desktop's error box and the program carries on with the
// next event.
#ifndef APP_COMMAND_H_
#define APP_COMMAND_H_

#include <functional>

namespace app {

class Desktop;

// Runs `command`. An exception that leaves it ends the command; its message
// (what()) is shown with desktop.ShowError(), except for EAbort, the silent
// end of an operation that an error handler abandoned. Nothing escapes.
void RunCommand(Desktop& desktop, const std::function<void()>& command) noexcept;

}  // namespace app

#endif  // APP_COMMAND_H_
