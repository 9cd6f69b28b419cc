// What the window asks of the desktop: message boxes and showing a folder
// in the desktop's file manager. The window talks to this interface only,
// so tests can put a recorder in place of the real boxes, which would block.
#ifndef APP_DESKTOP_H_
#define APP_DESKTOP_H_

#include <string>

class QWidget;

namespace app {

// The title of every message box, error box and the task bar entry.
inline constexpr char kApplicationTitle[] = "Tessivo Converter";

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A plain message box titled kApplicationTitle with `text` (UTF-8) and an
  // OK button. Returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // The same for an error: the box carries the error sign.
  virtual void ShowError(const std::string& text) = 0;
  // Asks the desktop to show `folder` (a local path) to the user. Returns
  // whether the desktop accepted the request; a missing folder may be
  // reported by the desktop itself, never by the caller.
  virtual bool OpenFolder(const std::string& folder) = 0;
};

// The real desktop: modal Qt message boxes and the desktop's open action.
class QtDesktop final : public Desktop {
 public:
  // `owner` (may be null; not owned) is the window the boxes belong to.
  explicit QtDesktop(QWidget* owner) : owner_(owner) {}

  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  bool OpenFolder(const std::string& folder) override;

 private:
  QWidget* owner_;
};

}  // namespace app

#endif  // APP_DESKTOP_H_
