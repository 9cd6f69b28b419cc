// The multi-line editor for one memo field of a record set. It names its
// field and shows both scroll bars at all times. Until a record set is bound
// and open it is an empty, read-only editor.
//
// It shows the field's text (AsString, from the system ANSI code page) of
// the data set's current record and follows every move. It is read-only
// while the field cannot be written through its link (closed data set,
// read-only field or data set, unknown field). Typing (keys, input
// methods, paste, drop) first puts the data set into edit state through the
// link; when that is refused the input is dropped. A change marks the link
// modified. The text goes into the field, converted to the ANSI code page
// with CR LF line breaks, when the data set asks its controls for pending
// edits (before a post, and before a move) and when the editor loses the
// focus; a text with characters the field cannot hold is refused then
// (controls::ToFieldText), and stays in the editor. Escape drops the pending
// change. Tab types a tab; Ctrl+Tab and Ctrl+Shift+Tab move the focus on.
//
// The program may set the text itself (setPlainText): it stays until the
// data set shows another record, and reaches the field like typing where the
// link can be marked modified (while display updates are suspended it
// cannot: the program then stores the text into the field itself, reading it
// with Text()).
//
// Failures of the operations it starts go to controls::ReportError.
#ifndef CONTROLS_DB_MEMO_H_
#define CONTROLS_DB_MEMO_H_

#include <QPlainTextEdit>
#include <QString>
#include <memory>

class TDataSource;
class TFieldDataLink;

class DbMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DbMemo(QWidget* parent = nullptr);
  ~DbMemo() override;

  TDataSource* DataSource() const;
  // Follows `source` (null: none). Not owned; it must outlive the binding.
  void SetDataSource(TDataSource* source);
  // The name of the memo field this editor shows and edits.
  const QString& DataField() const { return data_field_; }
  void SetDataField(const QString& name);
  TFieldDataLink& DataLink() const;

  // The editor's text as the field stores it: line breaks as CR LF.
  QString Text() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Puts the data set into edit state before a change; whether the change
  // may go ahead.
  bool BeginChange();
  void OnTextChanged();
  void LoadFromField();  // OnDataChange
  void StoreToField();   // OnUpdateData
  void UpdateReadOnly();

  QString data_field_;
  std::unique_ptr<TFieldDataLink> link_;
  bool loading_ = false;  // the text is being set from the field
  bool marking_ = false;  // the link is being marked modified after a change
};

#endif  // CONTROLS_DB_MEMO_H_
