// The multi-line editor for one memo field of a record set. It names its
// field and shows both scroll bars at all times. Until a record set is bound
// it is an empty editor.
#ifndef CONTROLS_DB_MEMO_H_
#define CONTROLS_DB_MEMO_H_

#include <QPlainTextEdit>
#include <QString>

class DbMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DbMemo(QWidget* parent = nullptr);

  // The name of the memo field this editor shows and edits.
  const QString& DataField() const { return data_field_; }
  void SetDataField(const QString& name) { data_field_ = name; }

 private:
  QString data_field_;
};

#endif  // CONTROLS_DB_MEMO_H_
