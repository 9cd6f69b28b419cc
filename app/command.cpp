#include "app/command.h"

#include <exception>
#include <string>

#include "app/desktop.h"
#include "vocabulary/database_error.h"

namespace app {

void RunCommand(Desktop& desktop, const std::function<void()>& command) noexcept {
  std::string error;
  try {
    command();
    return;
  } catch (const EAbort&) {
    return;  // abandoned on purpose: nothing to show
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "The command failed with an error of unknown kind.";
  }
  try {
    desktop.ShowError(error);
  } catch (...) {
    // The error box itself failed; there is nowhere left to report to.
  }
}

}  // namespace app
