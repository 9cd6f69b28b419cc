// What the window asks of the desktop: message boxes and showing a folder
// in the desktop's file manager. The window talks to this interface only,
// so tests can put a recorder in place of the real boxes, which would block.
#ifndef APP_DESKTOP_H_
#define APP_DESKTOP_H_

#include <memory>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace app {

// The title of every message box, error box and the task bar entry.
inline constexpr char kApplicationTitle[] = "Tessivo Converter";

// What a file dialog starts with. Paths are local paths.
struct FileDialogSettings {
  std::string default_ext;  // added to a name typed without extension (with or without '.')
  std::string filter;       // the filter text as the window gives it ("dbf")
  std::string file_name;    // the name shown at start; may be empty
  std::string initial_dir;  // the folder shown at start; may be empty
};

// What the user answers when asked whether to keep an edit before leaving.
enum class SaveAnswer { kSave, kDiscard, kCancel };

// What the user answers when offered to create a missing workspace.
struct WorkspaceAnswer {
  bool create = false;        // false: the user declined
  bool with_samples = false;  // also a few sample lyrics in files2convert
};

// The default extension as the dialogs apply it: a chosen name (the part
// after the last '/') without '.' gets `default_ext`, its leading '.' added
// when missing; anything else is returned as it is.
std::string WithDefaultExtension(const std::string& path, const std::string& default_ext);

class Desktop {
 public:
  virtual ~Desktop() = default;

  // A plain message box titled kApplicationTitle with `text` (UTF-8) and an
  // OK button. Returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // The same for an error: the box carries the error sign.
  virtual void ShowError(const std::string& text) = 0;
  // Asks the desktop to show `folder` (a local path) to the user. Returns
  // whether the desktop could: false when it has no way to show folders or
  // its opener reported a failure (the caller then says so).
  virtual bool OpenFolder(const std::string& folder) = 0;
  // Asks `question` with the answers Save, Discard and Cancel, as desktop
  // editors do before closing a changed document.
  virtual SaveAnswer AskToSave(const std::string& question) = 0;
  // Asks `question` with the answers Yes and No (No is the default and what
  // Escape gives). Returns true for Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  // A file-open / file-save dialog; the chosen path exactly as the user
  // gave it (the window applies the default extension, see
  // WithDefaultExtension), or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFileToOpen(const FileDialogSettings& settings) = 0;
  virtual std::optional<std::string> ChooseFileToSave(const FileDialogSettings& settings) = 0;
  // Says `text` (what of the workspace is missing) and offers to create
  // it, with a choice to add sample lyrics (off at first).
  virtual WorkspaceAnswer OfferToCreateWorkspace(const std::string& text) = 0;
  // The About box: the program's icon and `text`.
  virtual void ShowAbout(const std::string& text) = 0;
};

// The real desktop: modal Qt message boxes and the desktop's open action.
class QtDesktop final : public Desktop {
 public:
  // `owner` (may be null; not owned) is the window the boxes belong to.
  explicit QtDesktop(QWidget* owner) : owner_(owner) {}

  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;
  // Runs xdg-open on the folder and waits a few seconds for its answer: an
  // opener that cannot start or exits with a failure is a refusal; one
  // still running then (it hands the folder to a file manager that stays)
  // is taken as success.
  bool OpenFolder(const std::string& folder) override;
  SaveAnswer AskToSave(const std::string& question) override;
  bool AskYesNo(const std::string& question) override;
  std::optional<std::string> ChooseFileToOpen(const FileDialogSettings& settings) override;
  std::optional<std::string> ChooseFileToSave(const FileDialogSettings& settings) override;
  // A question box with the buttons Create (Enter) and Not Now (Escape)
  // and a check box for the samples.
  WorkspaceAnswer OfferToCreateWorkspace(const std::string& text) override;
  void ShowAbout(const std::string& text) override;

 private:
  QWidget* owner_;
};

// The box OfferToCreateWorkspace() shows, built but not shown, so that a
// picture of it can be taken. `owner` may be null.
std::unique_ptr<QMessageBox> NewWorkspaceOfferBox(QWidget* owner, const std::string& text);

}  // namespace app

#endif  // APP_DESKTOP_H_
