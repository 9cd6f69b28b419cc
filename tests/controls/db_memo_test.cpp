/*
 * Checks a DbMemo bound to the LYRICS field of a small memory data set under a system locale whose
 * ANSI code page is 1251. The field holds code-page bytes with CR LF line ends, while the editor
 * shows Unicode with bare LF, so the tests compare stored bytes through Hex. The cases cover
 * showing and posting, posting on a record move, Escape, text the program sets while controls are
 * disabled, and read-only situations.
 */
#include "controls/db_memo.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTextCursor>

#include "controls/ansi_text.h"
#include "platform/codepage.h"
#include "recordset/data_source.h"
#include "recordset/fields.h"
#include "tests/controls/control_test_support.h"
#include "tests/controls/memory_dataset.h"
#include "tests/support/system_locale.h"

namespace {

// A memo editor on LYRICS of a small memory data set, under a Russian
// system locale: ANSI code page 1251.
class MemoTest : public SystemLocaleTest {
 protected:
  void SetUp() override {
    SystemLocaleTest::SetUp();
    // Set first, so that the memo converts through code page 1251, the same page Ansi uses to
    // build the expected bytes.
    UseSystem(1251, 866, 0x0419);
    data_set_.Put(1, {"First", Ansi(u"Привет\r\nмир"), ""});
    data_set_.Put(2, {"Second", "", ""});
    source_.SetDataSet(&data_set_);
    memo_.resize(300, 200);
    memo_.show();
    memo_.SetDataField("LYRICS");
    memo_.SetDataSource(&source_);
  }
  void TearDown() override {
    memo_.SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
    SystemLocaleTest::TearDown();
  }

  // Builds the exact bytes the field should hold: UTF-16 is taken through UTF-8 and then into code
  // page 1251.
  static std::string Ansi(const char16_t* text) {
    return platform::Utf8ToCodePage(1251, QString::fromUtf16(text).toStdString());
  }
  void TypeAtEnd(const QString& text) {
    memo_.moveCursor(QTextCursor::End);
    TypeText(&memo_, text);
  }

  RecordedErrors errors_;
  MemoryDataSet data_set_;
  TDataSource source_;
  DbMemo memo_;
};

TEST_F(MemoTest, ShowsAndStoresTheTextThroughTheAnsiCodePage) {
  data_set_.Open();
  // The stored CR LF shows in the editor as a single line break.
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"Привет\nмир"));
  EXPECT_FALSE(memo_.isReadOnly());
  data_set_.Next();
  EXPECT_EQ(memo_.toPlainText(), "");
  data_set_.Prior();

  TypeAtEnd(QString::fromUtf16(u" да"));
  EXPECT_EQ(data_set_.State(), dsEdit);
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"Привет\nмир да"));
  data_set_.Post();
  // Posting converts back: the LF becomes CR LF again and the Cyrillic text becomes 1251 bytes.
  EXPECT_EQ(Hex(data_set_.Get(1).lyrics), Hex(Ansi(u"Привет\r\nмир да")));
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"Привет\nмир да"));
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(MemoTest, AChangedTextIsPostedWhenTheDataSetMoves) {
  data_set_.Open();
  data_set_.Next();
  TypeAtEnd(QString::fromUtf16(u"ёж"));
  // Moving off record 2 posts the typed text first, so the set is back in browse and the memo
  // shows record 1.
  data_set_.Prior();
  EXPECT_EQ(data_set_.State(), dsBrowse);
  EXPECT_EQ(Hex(data_set_.Get(2).lyrics), Hex(Ansi(u"ёж")));
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"Привет\nмир"));
}

TEST_F(MemoTest, EscapeDropsTheChange) {
  data_set_.Open();
  TypeAtEnd("!");
  // Escape restores the field's text in the memo, so the later Post stores the original bytes
  // unchanged.
  QTest::keyClick(&memo_, Qt::Key_Escape);
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"Привет\nмир"));
  data_set_.Post();
  EXPECT_EQ(Hex(data_set_.Get(1).lyrics), Hex(Ansi(u"Привет\r\nмир")));
}

// The converter loads each file into the editor while display updates are
// suspended, with a new record appended, and stores the editor's text into
// the field itself.
TEST_F(MemoTest, TextTheProgramSetsWhileUpdatesAreSuspendedStays) {
  data_set_.Open();
  data_set_.DisableControls();
  data_set_.Append();
  memo_.setPlainText(QString::fromUtf16(u"строка 1\nстрока 2"));
  // Text() returns CR LF line ends even though setPlainText was given LF, and ToAnsi turns that
  // text into the field's 1251 bytes for the appended record 3.
  EXPECT_EQ(memo_.Text(), QString::fromUtf16(u"строка 1\r\nстрока 2"));
  data_set_.FieldByName("LYRICS").SetAsString(controls::ToAnsi(memo_.Text()));
  data_set_.Post();
  data_set_.EnableControls();
  EXPECT_EQ(Hex(data_set_.Get(3).lyrics), Hex(Ansi(u"строка 1\r\nстрока 2")));
  EXPECT_EQ(memo_.toPlainText(), QString::fromUtf16(u"строка 1\nстрока 2"));
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(MemoTest, ReadOnlyWhereTheFieldCannotBeWritten) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString shown;
  };
  const Case kCases[] = {
      {"closed data set", [] {}, ""},
      {"read-only data set",
       [&] {
         data_set_.read_only = true;
         data_set_.Open();
       },
       QString::fromUtf16(u"Привет\nмир")},
      {"read-only field",
       [&] {
         data_set_.Open();
         data_set_.FieldByName("LYRICS").SetReadOnly(true);
         memo_.SetDataField("LYRICS");  // rebinds: the field's state is read again
       },
       QString::fromUtf16(u"Привет\nмир")},
      {"unknown field",
       [&] {
         memo_.SetDataField("NOTES");
         data_set_.Open();
       },
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_TRUE(memo_.isReadOnly());
    EXPECT_EQ(memo_.toPlainText(), c.shown);
    // Typing into a read-only memo changes neither the shown text nor the data set's state.
    TypeAtEnd("typed");
    EXPECT_EQ(memo_.toPlainText(), c.shown);
    EXPECT_NE(data_set_.State(), dsEdit);
    // Each case resets what it changed by closing the set, making it writable again and rebinding
    // LYRICS, so the next case starts clean.
    data_set_.Close();
    data_set_.read_only = false;
    memo_.SetDataField("LYRICS");
  }
  EXPECT_TRUE(errors_.messages.empty());
}

}  // namespace
