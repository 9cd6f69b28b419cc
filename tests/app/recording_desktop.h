// A desktop that shows nothing and records what it was asked to show, one
// line per request, in order: "open <folder>", "message <text>",
// "error <text>", "ask <question>", "offer <text>" (to create the
// workspace), "about <text>".
#ifndef TESTS_APP_RECORDING_DESKTOP_H_
#define TESTS_APP_RECORDING_DESKTOP_H_

#include <optional>
#include <string>
#include <vector>

#include "app/desktop.h"
#include "platform/exception.h"

class RecordingDesktop : public app::Desktop {
 public:
  void ShowMessage(const std::string& text) override { events.push_back("message " + text); }
  void ShowError(const std::string& text) override {
    events.push_back("error " + text);
    if (error_box_fails) throw platform::Exception("the error box failed");
  }
  bool OpenFolder(const std::string& folder) override {
    events.push_back("open " + folder);
    if (!open_failure.empty()) throw platform::Exception(open_failure);
    return open_result;
  }

  app::SaveAnswer AskToSave(const std::string& question) override {
    events.push_back("ask " + question);
    return save_answer;
  }
  bool AskYesNo(const std::string& question) override {
    events.push_back("ask " + question);
    return yes_answer;
  }

  std::optional<std::string> ChooseFileToOpen(const app::FileDialogSettings& settings) override {
    events.push_back("open dialog " + settings.file_name);
    return chosen_file;
  }
  std::optional<std::string> ChooseFileToSave(const app::FileDialogSettings& settings) override {
    events.push_back("save dialog " + settings.initial_dir);
    return chosen_file;
  }

  app::WorkspaceAnswer OfferToCreateWorkspace(const std::string& text) override {
    events.push_back("offer " + text);
    return workspace_answer;
  }
  void ShowAbout(const std::string& text) override { events.push_back("about " + text); }

  std::vector<std::string> events;
  std::optional<std::string> chosen_file;  // what the file dialogs answer; none: cancelled
  bool open_result = true;      // what OpenFolder() answers
  std::string open_failure;     // when set, OpenFolder() throws this text
  bool error_box_fails = false;  // ShowError() throws after recording
  app::SaveAnswer save_answer = app::SaveAnswer::kCancel;  // what AskToSave() answers
  bool yes_answer = false;  // what AskYesNo() answers
  app::WorkspaceAnswer workspace_answer;  // what OfferToCreateWorkspace() answers: declined
};

#endif  // TESTS_APP_RECORDING_DESKTOP_H_
