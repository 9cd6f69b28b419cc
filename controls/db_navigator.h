// The navigator bar over a record set: ten buttons side by side that move
// through the records and drive editing. Each button carries its hint.
// Buttons that cannot act in the current state are disabled; with no record
// set bound, or a closed one, that is every button:
//   first, prior   while not at the beginning (Bof)
//   next, last     while not at the end (Eof)
//   insert, edit   while the data set can be modified and is not editing
//   delete         the same, and the data set holds a record
//   post, cancel   while editing (edit or insert state)
//   refresh        while open
// Delete asks for confirmation first ("Delete record?"). Failures of the
// operations go to controls::ReportError.
#ifndef CONTROLS_DB_NAVIGATOR_H_
#define CONTROLS_DB_NAVIGATOR_H_

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QToolButton;
class TDataLink;
class TDataSource;

class DbNavigator : public QWidget {
  Q_OBJECT

 public:
  // In the order the buttons appear, left to right.
  enum class Button { kFirst, kPrior, kNext, kLast, kInsert, kDelete, kEdit, kPost, kCancel, kRefresh };
  static constexpr int kButtonCount = 10;
  static constexpr char kDeleteQuestion[] = "Delete record?";

  // Asks the user `question` (UTF-8); true to go ahead.
  using ConfirmHook = std::function<bool(const std::string& question)>;

  explicit DbNavigator(QWidget* parent = nullptr);
  ~DbNavigator() override;

  TDataSource* DataSource() const;
  // Follows `source` (null: none). Not owned; it must outlive the binding.
  void SetDataSource(TDataSource* source);
  // Replaces the confirmation asked before a delete; an empty function
  // restores the default OK/Cancel message box.
  void SetConfirmHook(ConfirmHook hook) { confirm_ = std::move(hook); }

  // Owned by the bar.
  QToolButton* button(Button which) const { return buttons_[static_cast<int>(which)]; }
  // What a click on `which` does (also when it is disabled).
  void BtnClick(Button which);

 private:
  class NavigatorLink;

  bool Confirm(const std::string& question);
  void UpdateButtons();

  std::array<QToolButton*, kButtonCount> buttons_;
  std::unique_ptr<NavigatorLink> link_;
  ConfirmHook confirm_;
};

#endif  // CONTROLS_DB_NAVIGATOR_H_
