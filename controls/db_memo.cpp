#include "controls/db_memo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTextDocument>
#include <string>

#include "controls/ansi_text.h"
#include "controls/error_reporter.h"
#include "controls/scroll_bar_style.h"
#include "recordset/data_source.h"
#include "recordset/fields.h"

namespace {

// The next character of `text` from `i` on, with a line break of any form
// (CR LF, CR, LF, the document's paragraph and line separators) as one '\n'.
char16_t NextWithLf(const QString& text, qsizetype& i) {
  char16_t c = text[i++].unicode();
  if (c == u'\r') {
    if (i < text.size() && text[i] == u'\n') ++i;
    return u'\n';
  }
  if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) return u'\n';
  return c;
}

// Whether two texts are the same when line breaks of every form are alike.
bool SameLines(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextWithLf(a, i) != NextWithLf(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

// Whether a key press changes the text (and so needs edit state first).
bool ChangesText(const QKeyEvent* event) {
  for (QKeySequence::StandardKey key :
       {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
        QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine}) {
    if (event->matches(key)) return true;
  }
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
      return true;
    default:
      return !event->text().isEmpty() && event->text().at(0).isPrint();
  }
}

}  // namespace

DbMemo::DbMemo(QWidget* parent)
    : QPlainTextEdit(parent), link_(std::make_unique<TFieldDataLink>()) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Lyrics are line-oriented: long lines wrap at the edge rather than
  // hiding behind the horizontal bar.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(false);
  controls::UseVisibleThumbs(this);
  setReadOnly(true);

  link_->OnDataChange = [this] {
    if (!marking_) LoadFromField();
  };
  link_->OnActiveChange = [this] { LoadFromField(); };
  link_->OnEditingChange = [this] { UpdateReadOnly(); };
  link_->OnUpdateData = [this] { StoreToField(); };
  connect(this, &QPlainTextEdit::textChanged, this, &DbMemo::OnTextChanged);
}

DbMemo::~DbMemo() {
  disconnect(this, &QPlainTextEdit::textChanged, this, &DbMemo::OnTextChanged);
  link_->OnDataChange = nullptr;
  link_->OnActiveChange = nullptr;
  link_->OnEditingChange = nullptr;
  link_->OnUpdateData = nullptr;
  link_.reset();
}

TFieldDataLink& DbMemo::DataLink() const { return *link_; }

TDataSource* DbMemo::DataSource() const { return link_->DataSource(); }

void DbMemo::SetDataSource(TDataSource* source) {
  controls::Guarded([&] { link_->SetDataSource(source); });
  LoadFromField();
}

void DbMemo::SetDataField(const QString& name) {
  data_field_ = name;
  controls::Guarded([&] { link_->SetFieldName(name.toStdString()); });
  LoadFromField();
}

QString DbMemo::Text() const {
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
  text.replace(QChar::LineSeparator, QLatin1String("\r\n"));
  return text;
}

void DbMemo::LoadFromField() {
  QString text;
  TField* field = link_->Active() ? link_->Field() : nullptr;
  if (field != nullptr) {
    controls::Guarded([&] { text = controls::FromAnsi(field->AsString()); });
  }
  // The same text is left alone, so that the caret stays where it is when
  // the record is re-read as editing begins.
  if (!SameLines(text, document()->toRawText())) {
    loading_ = true;
    setPlainText(text);
    loading_ = false;
  }
  UpdateReadOnly();
}

void DbMemo::StoreToField() {
  if (TField* field = link_->Field()) field->SetAsString(controls::ToFieldText(Text(), *field));
}

void DbMemo::UpdateReadOnly() {
  bool writable = false;
  controls::Guarded(
      [&] { writable = link_->Active() && link_->Field() != nullptr && link_->CanModify(); });
  setReadOnly(!writable);
}

bool DbMemo::BeginChange() {
  if (isReadOnly()) return false;
  if (link_->Editing()) return true;
  bool editing = false;
  controls::Guarded([&] { editing = link_->Edit(); });
  return editing;
}

void DbMemo::OnTextChanged() {
  if (loading_ || link_->Modified()) return;
  // Typing has put the data set into edit state already (BeginChange). A
  // text the program sets is kept as it is even where the link cannot take
  // it (the program stores it into the field itself).
  marking_ = true;
  controls::Guarded([&] { link_->MarkModified(); });
  marking_ = false;
}

void DbMemo::keyPressEvent(QKeyEvent* event) {
  // Tab types a tab into the lyric; Ctrl+Tab (Ctrl+Shift+Tab backwards)
  // leaves the editor.
  if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
      event->modifiers().testFlag(Qt::ControlModifier)) {
    const bool back =
        event->key() == Qt::Key_Backtab || event->modifiers().testFlag(Qt::ShiftModifier);
    // Not this class's own focusNextPrevChild, which keeps the focus in an
    // editor where Tab types.
    QAbstractScrollArea::focusNextPrevChild(!back);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape && link_->Modified()) {
    controls::Guarded([&] { link_->Reset(); });
    event->accept();
    return;
  }
  if (!isReadOnly() && ChangesText(event) && !BeginChange()) {
    event->accept();  // refused: the keystroke is dropped
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void DbMemo::inputMethodEvent(QInputMethodEvent* event) {
  if (!isReadOnly() && !event->commitString().isEmpty() && !BeginChange()) {
    event->accept();
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void DbMemo::insertFromMimeData(const QMimeData* source) {
  if (!BeginChange()) return;
  QPlainTextEdit::insertFromMimeData(source);
}

void DbMemo::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (link_->Modified()) controls::Guarded([&] { link_->UpdateRecord(); });
}
