/*
 * Checks three controls with no data bound: a list box whose rows keep the item height set on it
 * even under a larger font, a navigator whose ten buttons carry hints and captions, stay disabled
 * while unbound and cover the bar's width, and a memo that shows both scroll bars before it holds
 * any text.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QScrollBar>
#include <QToolButton>

#include "controls/db_memo.h"
#include "controls/db_navigator.h"
#include "controls/list_box.h"

namespace {

TEST(ListBoxTest, RowsKeepTheItemHeightWhateverTheFont) {
  ListBox list;
  QFont big = list.font();
  big.setPixelSize(30);  // taller than any row below
  list.setFont(big);
  list.resize(200, 200);
  list.addItems({"first", "second", "third"});
  // Both heights are below the 30-pixel font, so each row's rect must take the set height rather
  // than the font's, and row tops step by that height: with 21, the third row starts at 42.
  for (int height : {13, 21}) {
    SCOPED_TRACE(height);
    list.SetItemHeight(height);
    for (int row = 0; row < list.count(); ++row) {
      QRect rect = list.visualItemRect(list.item(row));
      EXPECT_EQ(rect.height(), height) << "row " << row;
      EXPECT_EQ(rect.top(), row * height) << "row " << row;
    }
  }
}

TEST(DbNavigatorTest, TenHintedButtonsLeftToRightAllDisabledWhileUnbound) {
  struct Case {
    DbNavigator::Button button;
    const char* hint;
  };
  const Case kCases[] = {
      {DbNavigator::Button::kFirst, "First record"},
      {DbNavigator::Button::kPrior, "Prior record"},
      {DbNavigator::Button::kNext, "Next record"},
      {DbNavigator::Button::kLast, "Last record"},
      {DbNavigator::Button::kInsert, "Insert record"},
      {DbNavigator::Button::kDelete, "Delete record"},
      {DbNavigator::Button::kEdit, "Edit record"},
      {DbNavigator::Button::kPost, "Post edit"},
      {DbNavigator::Button::kCancel, "Cancel edit"},
      {DbNavigator::Button::kRefresh, "Refresh data"},
  };
  // The table must have one entry per button, so a change in the button count stops the build here
  // until the table matches.
  static_assert(std::size(kCases) == DbNavigator::kButtonCount);

  DbNavigator bar;
  bar.setGeometry(0, 0, 240, 25);
  bar.show();
  // Starting at -1 puts the first button's expected left edge at 0; the last right edge must then
  // be 239, which is the bar's 240-pixel width less one, so the buttons tile the bar without gaps.
  int previous_right = -1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hint);
    QToolButton* button = bar.button(c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), c.hint);
    EXPECT_FALSE(button->text().isEmpty());
    EXPECT_FALSE(button->isEnabled());
    // Side by side without gaps, each the full height of the bar.
    EXPECT_EQ(button->geometry().left(), previous_right + 1);
    EXPECT_EQ(button->height(), 25);
    previous_right = button->geometry().right();
  }
  EXPECT_EQ(previous_right, 239);
}

TEST(DbMemoTest, ShowsBothScrollBarsEvenWhenEmpty) {
  DbMemo memo;
  memo.resize(300, 200);
  memo.show();
  EXPECT_TRUE(memo.verticalScrollBar()->isVisible());
  EXPECT_TRUE(memo.horizontalScrollBar()->isVisible());
}

}  // namespace
