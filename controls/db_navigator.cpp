/*
 * Lays out ten tool buttons in a row from the kLooks table, whose order must match
 * DbNavigator::Button because each button's index is cast back to a Button. A click runs BtnClick,
 * which calls the matching data set operation inside controls::Guarded and then re-evaluates the
 * buttons. NavigatorLink also re-evaluates them on every notice that can change what they may do.
 * UpdateButtons disables every button when no open data set is bound.
 */
#include "controls/db_navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

#include "controls/error_reporter.h"
#include "recordset/data_source.h"
#include "recordset/dataset.h"

// Every notice that can change what the buttons may do re-evaluates them.
class DbNavigator::NavigatorLink : public TDataLink {
 public:
  explicit NavigatorLink(DbNavigator* bar) : bar_(bar) {}

 protected:
  void ActiveChanged() override { bar_->UpdateButtons(); }
  void LayoutChanged() override { bar_->UpdateButtons(); }
  void DataSetChanged() override { bar_->UpdateButtons(); }
  void DataSetScrolled(int /*distance*/) override { bar_->UpdateButtons(); }
  void EditingChanged() override { bar_->UpdateButtons(); }

 private:
  DbNavigator* bar_;
};

namespace {

// A button's object name, its text in UTF-8 and its tooltip.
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

DbNavigator::DbNavigator(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<NavigatorLink>(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Zero margins and spacing keep the buttons edge to edge.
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
    // The constructor never calls UpdateButtons, so the buttons stay disabled until a source is
    // set or a notice arrives.
    button->setEnabled(false);
    row->addWidget(button);
    buttons_[i] = button;
    connect(button, &QToolButton::clicked, this, [this, i] { BtnClick(static_cast<Button>(i)); });
  }
}

// The link goes first, while the bar and its buttons still exist.
DbNavigator::~DbNavigator() { link_.reset(); }

TDataSource* DbNavigator::DataSource() const { return link_->DataSource(); }

void DbNavigator::SetDataSource(TDataSource* source) {
  // The buttons are re-evaluated even when binding fails.
  controls::Guarded([&] { link_->SetDataSource(source); });
  UpdateButtons();
}

bool DbNavigator::Confirm(const std::string& question) {
  if (confirm_) return confirm_(question);
  // Without a hook, a modal box with Cancel as its default button asks the question; any answer
  // but OK counts as no.
  return QMessageBox::question(
             window(), QApplication::applicationDisplayName(), QString::fromStdString(question),
             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

void DbNavigator::BtnClick(Button which) {
  // Nothing happens without an open data set; otherwise the button's enabled state is not checked,
  // and the data set decides.
  TDataSet* data_set = link_->Active() ? link_->DataSet() : nullptr;
  if (data_set == nullptr) return;
  controls::Guarded([&] {
    switch (which) {
      case Button::kFirst:
        data_set->First();
        break;
      case Button::kPrior:
        data_set->Prior();
        break;
      case Button::kNext:
        data_set->Next();
        break;
      case Button::kLast:
        data_set->Last();
        break;
      case Button::kInsert:
        data_set->Insert();
        break;
      case Button::kDelete:
        if (Confirm(kDeleteQuestion)) data_set->Delete();
        break;
      case Button::kEdit:
        data_set->Edit();
        break;
      case Button::kPost:
        data_set->Post();
        break;
      case Button::kCancel:
        data_set->Cancel();
        break;
      case Button::kRefresh:
        data_set->Refresh();
        break;
    }
  });
  // Runs after a success or a reported failure alike, since either may have changed the state.
  UpdateButtons();
}

void DbNavigator::UpdateButtons() {
  // Every entry starts false: without an open data set, or when a query throws part way, the
  // entries not yet set leave their buttons disabled.
  std::array<bool, kButtonCount> enabled{};
  TDataSet* data_set = link_->Active() ? link_->DataSet() : nullptr;
  if (data_set != nullptr) {
    controls::Guarded([&] {
      const bool editing = data_set->Editing();
      // A read-only link blocks insert, delete and edit even where the data set itself could be
      // modified.
      const bool can_modify = data_set->CanModify() && !link_->ReadOnly();
      const auto set = [&](Button button, bool on) { enabled[static_cast<int>(button)] = on; };
      set(Button::kFirst, !data_set->Bof());
      set(Button::kPrior, !data_set->Bof());
      set(Button::kNext, !data_set->Eof());
      set(Button::kLast, !data_set->Eof());
      set(Button::kInsert, can_modify && !editing);
      set(Button::kDelete, can_modify && !editing && !data_set->IsEmpty());
      set(Button::kEdit, can_modify && !editing);
      set(Button::kPost, editing);
      set(Button::kCancel, editing);
      set(Button::kRefresh, true);
    });
  }
  for (int i = 0; i < kButtonCount; ++i) buttons_[i]->setEnabled(enabled[i]);
}
