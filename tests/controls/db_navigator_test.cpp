/*
 * Checks a DbNavigator bound through a TDataSource to a five-record memory data set. The tests
 * cover which buttons are enabled in each data-set state, that each button performs its action,
 * that Delete asks before acting, and that a failure is reported while the state is left
 * unchanged. The fixture replaces the confirmation with a hook that records each question and
 * returns answer_, so no modal box can block a test.
 */
#include "controls/db_navigator.h"

#include <gtest/gtest.h>

#include <QToolButton>
#include <functional>
#include <string>

#include "recordset/data_source.h"
#include "tests/controls/control_test_support.h"
#include "tests/controls/memory_dataset.h"
#include "vocabulary/database_error.h"

namespace {

using Button = DbNavigator::Button;

class NavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.SetDataSet(&data_set_);
    bar_.SetDataSource(&source_);
    bar_.SetConfirmHook([this](const std::string& question) {
      questions_.push_back(question);
      // answer_ is read at click time, so a test can change the reply between clicks.
      return answer_;
    });
  }
  void TearDown() override {
    bar_.SetDataSource(nullptr);
    source_.SetDataSet(nullptr);
  }

  // The enabled buttons, left to right, one letter each: First, Prior,
  // Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh; '-' disabled.
  std::string Enabled() const {
    // Indexed by Button value, so the letters follow the enum order from 0 to kButtonCount - 1.
    // Prior and Post share 'P' and are told apart by position.
    static const char kLetters[] = "FPNLIDEPCR";
    std::string out;
    for (int i = 0; i < DbNavigator::kButtonCount; ++i) {
      out += bar_.button(static_cast<Button>(i))->isEnabled() ? kLetters[i] : '-';
    }
    return out;
  }
  void Click(Button which) { bar_.button(which)->click(); }

  RecordedErrors errors_;
  MemoryDataSet data_set_{5};
  TDataSource source_;
  DbNavigator bar_;
  std::vector<std::string> questions_;
  bool answer_ = false;
};

TEST_F(NavigatorTest, ButtonsAreEnabledWhereTheyCanAct) {
  struct Case {
    const char* what;
    std::function<void(MemoryDataSet&)> arrange;
    const char* enabled;
  };
  // Read each pattern by position. For example, "FP--IDE--R" on the last record means First and
  // Prior are on, Next and Last are off, and Post and Cancel are off while browsing.
  const Case kCases[] = {
      {"closed", [](MemoryDataSet&) {}, "----------"},
      {"first record",
       [](MemoryDataSet& ds) {
         ds.Open();
         ds.First();
       },
       "--NLIDE--R"},
      {"between",
       [](MemoryDataSet& ds) {
         ds.Open();
         ds.SetRecNo(3);
       },
       "FPNLIDE--R"},
      {"last record",
       [](MemoryDataSet& ds) {
         ds.Open();
         ds.Last();
       },
       "FP--IDE--R"},
      {"edit",
       [](MemoryDataSet& ds) {
         ds.Open();
         ds.SetRecNo(3);
         ds.Edit();
       },
       "FPNL---PCR"},
      {"insert",
       [](MemoryDataSet& ds) {
         ds.Open();
         ds.SetRecNo(3);
         ds.Insert();
       },
       "FPNL---PCR"},
      {"read-only",
       [](MemoryDataSet& ds) {
         ds.read_only = true;
         ds.Open();
         ds.SetRecNo(3);
       },
       "FPNL-----R"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    c.arrange(data_set_);
    EXPECT_EQ(Enabled(), c.enabled);
    data_set_.Close();
    data_set_.read_only = false;
  }

  // A data set with no records leaves only Insert, Edit and Refresh enabled.
  MemoryDataSet empty;
  source_.SetDataSet(&empty);
  empty.Open();
  EXPECT_EQ(Enabled(), "----I-E--R");
  // Unbinds the local set before it goes out of scope at the end of the test.
  source_.SetDataSet(nullptr);
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(NavigatorTest, ButtonsDriveTheDataSet) {
  data_set_.Open();
  data_set_.SetRecNo(3);
  Click(Button::kNext);
  EXPECT_EQ(data_set_.RecNo(), 4);
  Click(Button::kPrior);
  EXPECT_EQ(data_set_.RecNo(), 3);
  Click(Button::kLast);
  EXPECT_EQ(data_set_.RecNo(), 5);
  Click(Button::kFirst);
  EXPECT_EQ(data_set_.RecNo(), 1);

  Click(Button::kEdit);
  EXPECT_EQ(data_set_.State(), dsEdit);
  data_set_.FieldByName("TITLE").SetAsString("Changed");
  Click(Button::kCancel);
  EXPECT_EQ(data_set_.State(), dsBrowse);
  EXPECT_EQ(data_set_.Get(1).title, "Song 1");

  Click(Button::kInsert);
  EXPECT_EQ(data_set_.State(), dsInsert);
  data_set_.FieldByName("TITLE").SetAsString("New");
  Click(Button::kPost);
  EXPECT_EQ(data_set_.State(), dsBrowse);
  EXPECT_EQ(data_set_.RawCount(), 6);
  EXPECT_EQ(data_set_.Get(6).title, "New");

  // Put changes the storage behind the open data set, and Refresh is what makes the current record
  // show the change.
  data_set_.Put(1, {"Written elsewhere", "", ""});
  data_set_.First();
  Click(Button::kRefresh);
  EXPECT_EQ(data_set_.FieldByName("TITLE").AsString(), "Written elsewhere");
  EXPECT_TRUE(errors_.messages.empty());
}

TEST_F(NavigatorTest, DeleteAsksFirst) {
  // A "no" keeps record 2 current and not deleted. A "yes" marks it deleted and makes record 3,
  // Song 3, current.
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    data_set_.Open();
    data_set_.SetRecNo(2);
    questions_.clear();
    answer_ = answer;
    Click(Button::kDelete);
    EXPECT_EQ(questions_, std::vector<std::string>{"Delete record?"});
    EXPECT_EQ(data_set_.Get(2).deleted, answer);
    EXPECT_EQ(data_set_.FieldByName("TITLE").AsString(), answer ? "Song 3" : "Song 2");
    data_set_.Close();
  }
}

TEST_F(NavigatorTest, AFailureIsReportedAndLeavesTheStateAlone) {
  // Because BeforePost throws, Post fails: the message goes to the reporter, the set stays in
  // edit, and the buttons still offer Post and Cancel.
  data_set_.BeforePost = [](TDataSet&) { throw EDatabaseError("Refused by the table"); };
  data_set_.Open();
  Click(Button::kEdit);
  Click(Button::kPost);
  EXPECT_EQ(errors_.messages, std::vector<std::string>{"Refused by the table"});
  EXPECT_EQ(data_set_.State(), dsEdit);
  EXPECT_EQ(Enabled(), "--NL---PCR");
}

}  // namespace
