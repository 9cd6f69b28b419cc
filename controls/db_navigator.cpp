#include "controls/db_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {

struct ButtonLook {
  const char* object_name;
  const char* glyph;
  const char* hint;
};

// Indexed by DbNavigator::Button.
constexpr ButtonLook kLooks[DbNavigator::kButtonCount] = {
    {"nbFirst", "|\u25C4", "First record"},
    {"nbPrior", "\u25C4", "Prior record"},
    {"nbNext", "\u25BA", "Next record"},
    {"nbLast", "\u25BA|", "Last record"},
    {"nbInsert", "+", "Insert record"},
    {"nbDelete", "\u2212", "Delete record"},
    {"nbEdit", "\u25B2", "Edit record"},
    {"nbPost", "\u2714", "Post edit"},
    {"nbCancel", "\u2718", "Cancel edit"},
    {"nbRefresh", "\u21BB", "Refresh data"},
};

}  // namespace

DbNavigator::DbNavigator(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(kLooks[i].object_name);
    button->setText(QString::fromUtf8(kLooks[i].glyph));
    button->setToolTip(kLooks[i].hint);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The bar decides the size: the buttons share its width evenly, however
    // narrow, instead of pushing it wider than its place.
    button->setMinimumSize(1, 1);
    button->setEnabled(false);
    row->addWidget(button);
    buttons_[i] = button;
  }
}
