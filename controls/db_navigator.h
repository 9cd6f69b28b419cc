// The navigator bar over a record set: ten buttons side by side that move
// through the records and drive editing. Each button carries its hint.
// Buttons that cannot act in the current state are disabled; with no record
// set bound, that is every button.
#ifndef CONTROLS_DB_NAVIGATOR_H_
#define CONTROLS_DB_NAVIGATOR_H_

#include <QWidget>
#include <array>

class QToolButton;

class DbNavigator : public QWidget {
  Q_OBJECT

 public:
  // In the order the buttons appear, left to right.
  enum class Button { kFirst, kPrior, kNext, kLast, kInsert, kDelete, kEdit, kPost, kCancel, kRefresh };
  static constexpr int kButtonCount = 10;

  explicit DbNavigator(QWidget* parent = nullptr);

  // Owned by the bar.
  QToolButton* button(Button which) const { return buttons_[static_cast<int>(which)]; }

 private:
  std::array<QToolButton*, kButtonCount> buttons_;
};

#endif  // CONTROLS_DB_NAVIGATOR_H_
