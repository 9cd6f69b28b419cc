#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/dbf_file.h"
#include "dbf/globals.h"
#include "platform/codepage.h"
#include "tests/support/temp_dir.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

class DbftoolTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    saved_ = platform::CurrentSystemLocale();
    platform::SetSystemLocale(platform::SystemLocale{});  // 1252, 437, English (US)
    FreeDbfGlobals();
  }
  void TearDown() override {
    FreeDbfGlobals();
    platform::SetSystemLocale(saved_);
    TempDirTest::TearDown();
  }
  std::string Dump(const std::string& path, bool deleted = false) {
    std::ostringstream out;
    RunDump(path, deleted, out);
    return out.str();
  }

 private:
  platform::SystemLocale saved_;
};

TEST_F(DbftoolTest, CreateAppendDumpRoundTrip) {
  std::string path = PathOf("songs.dbf");
  std::ostringstream out;
  RunCreate(path, 4, {"title:C:20", "LYRICS:M", "QTY:N:5", "PRICE:N:8:2", "BORN:D", "OK:L"}, 866,
            false, out);
  std::istringstream in(
      "{\"TITLE\":\"Привет\",\"LYRICS\":\"Песня\\r\\nдва\",\"QTY\":-7,\"PRICE\":12.5,"
      "\"BORN\":\"2024-02-29\",\"OK\":true}\n"
      "\n"
      "{\"_recno\":9,\"_deleted\":true,\"TITLE\":\"gone\",\"QTY\":null}\n");
  RunAppend(path, in, out);

  std::vector<nlohmann::json> rows = Lines(Dump(path, /*deleted=*/true));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dump(),
            "{\"BORN\":\"2024-02-29\",\"LYRICS\":\"Песня\\r\\nдва\",\"OK\":true,\"PRICE\":12.5,"
            "\"QTY\":-7,\"TITLE\":\"Привет\",\"_deleted\":false,\"_recno\":1}");
  EXPECT_EQ(rows[1]["_deleted"], true);
  EXPECT_EQ(rows[1]["QTY"], nullptr);
  EXPECT_EQ(rows[1]["LYRICS"], "");
  EXPECT_EQ(Lines(Dump(path)).size(), 1u);  // deleted records only on request

  // The text is stored in the table's code page, 866.
  std::ostringstream info;
  RunInfo(path, info);
  nlohmann::json header = nlohmann::json::parse(info.str());
  EXPECT_EQ(header["code_page"], 866);
  EXPECT_EQ(header["format"], "dBase IV");
  EXPECT_EQ(header["record_count"], 2);
  EXPECT_EQ(header["fields"][0]["name"], "TITLE");
  EXPECT_EQ(header["memo"]["block_size"], 512);
}

TEST_F(DbftoolTest, ABadLineStopsTheAppendThere) {
  std::string path = PathOf("t.dbf");
  std::ostringstream out;
  RunCreate(path, 3, {"NAME:C:5", "N:N:3"}, 0, false, out);
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"{\"NAME\":\"toolong\"}", "line 2: field NAME: text is 7 bytes, the field holds 5"},
      {"{\"NOPE\":1}", "line 2: no field named NOPE"},
      {"{\"N\":\"x\"}", "line 2: field N: expected a whole number"},
      {"[1,2]", "line 2: a record must be a JSON object"},
      {"{\"NAME\":", "line 2: "},
      {"{\"NAME\":\"日本\"}", "line 2: field NAME: text has characters that code page 1252 lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::istringstream in(std::string("{\"NAME\":\"ok\"}\n") + c.line + "\n{\"NAME\":\"after\"}\n");
    int before = static_cast<int>(Lines(Dump(path)).size());
    try {
      RunAppend(path, in, out);
      ADD_FAILURE() << "appended";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    std::vector<nlohmann::json> rows = Lines(Dump(path));
    ASSERT_EQ(static_cast<int>(rows.size()), before + 1);  // the line before it, not after
    EXPECT_EQ(rows.back()["NAME"], "ok");
  }
}

TEST_F(DbftoolTest, CreateRefusesBadSpecificationsAndExistingTables) {
  std::ostringstream out;
  struct Case {
    int level;
    std::vector<std::string> fields;
    const char* message;
  } cases[] = {
      {5, {"A:C:1"}, "level must be 3, 4, 7 or 25"},
      {4, {}, "a table needs at least one field"},
      {4, {"A"}, "field \"A\": expected NAME:TYPE[:SIZE[:DECIMALS]]"},
      {4, {"A:C"}, "field \"A:C\": type C needs a size"},
      {4, {"A:Q:1"}, "field \"A:Q:1\": unknown type letter Q"},
      {4, {"1A:C:1"}, "field \"1A:C:1\": a name starts with a letter or _"},
      {4, {"ELEVENCHARS:C:1"}, "field \"ELEVENCHARS:C:1\": a name has 1 to 10 characters"},
      {4, {"A:C:1", "a:N:2"}, "field \"a:N:2\": the name is used twice"},
      {4, {"A:C:x"}, "field \"A:C:x\": bad size x"},
      {4, {"A:C:300"}, "Cannot create field \"A\": size 300 does not fit this table level (at most 255)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      RunCreate(PathOf("bad.dbf"), c.level, c.fields, 0, false, out);
      ADD_FAILURE() << "created";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  std::string path = PathOf("keep.dbf");
  RunCreate(path, 4, {"A:C:1"}, 0, false, out);
  EXPECT_THROW(RunCreate(path, 4, {"B:C:1"}, 0, false, out), std::runtime_error);
  EXPECT_NO_THROW(RunCreate(path, 4, {"B:C:1"}, 0, true, out));
}

TEST_F(DbftoolTest, InitWorkspaceMakesWhatIsMissingAndNothingElse) {
  std::string root = PathOf("lyrdex");
  std::ostringstream first;
  RunInitWorkspace(root, first);
  for (const char* folder : {"template", "Database", "converted2db", "files2convert", "notConverted"}) {
    EXPECT_TRUE(fs::is_directory(fs::path(root) / folder)) << folder;
  }
  EXPECT_TRUE(fs::is_empty(fs::path(root) / "converted2db"));
  int samples = 0;
  bool long_one = false;
  for (const auto& entry : fs::directory_iterator(fs::path(root) / "files2convert")) {
    EXPECT_EQ(entry.path().extension(), ".txt");
    ++samples;
    if (fs::file_size(entry.path()) > 8000) long_one = true;
  }
  EXPECT_GE(samples, 3);
  EXPECT_TRUE(long_one);

  // The template: a dBase IV songs table with its memo file, and an exact copy.
  TDbfFile table;
  table.SetFileName(root + "/template/songs.dbf");
  table.SetMode(amReadOnly);
  table.Open();
  EXPECT_EQ(table.TableFormat(), tfDBase4);
  EXPECT_EQ(table.GetRecordCount(), 0);
  ASSERT_NE(table.MemoFile(), nullptr);
  const std::vector<std::pair<std::string, int>> want = {
      {"TITLE_1", 100}, {"TITLE_2", 100}, {"LYRICS", 10},  {"WRITER", 100},
      {"COPYRIGHT", 100}, {"KEY", 20},    {"CATEGORY", 30}};
  ASSERT_EQ(table.FieldDefs().Count(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(table.FieldDefs()[i].FieldName(), want[static_cast<size_t>(i)].first);
    EXPECT_EQ(table.FieldDefs()[i].Size(), want[static_cast<size_t>(i)].second);
  }
  EXPECT_EQ(table.FieldDefs()[2].FieldType(), ftMemo);
  table.Close();
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    EXPECT_EQ(ReadFile(root + "/template/" + name), ReadFile(root + "/Database/" + name)) << name;
  }

  // A second run finds everything in place and touches nothing; a user's
  // own table and files stay as they are.
  WriteFile("lyrdex/Database/songs.dbf", "mine");
  fs::remove(fs::path(root) / "files2convert" / "Silent Night.txt");
  std::ostringstream second;
  RunInitWorkspace(root, second);
  EXPECT_NE(second.str().find("nothing to do"), std::string::npos) << second.str();
  EXPECT_EQ(ReadFile(root + "/Database/songs.dbf"), "mine");
  EXPECT_FALSE(fs::exists(fs::path(root) / "files2convert" / "Silent Night.txt"));
}

// A table of four songs (the third deleted) for the expression commands.
class DbftoolExprTest : public DbftoolTest {
 protected:
  void SetUp() override {
    DbftoolTest::SetUp();
    path_ = PathOf("songs.dbf");
    std::ostringstream out;
    RunCreate(path_, 4, {"NAME:C:10", "QTY:N:5", "BORN:D", "OK:L"}, 0, false, out);
    std::istringstream in(
        "{\"NAME\":\"Alpha\",\"QTY\":5,\"BORN\":\"2024-02-29\",\"OK\":true}\n"
        "{\"NAME\":\"beta\",\"QTY\":700,\"BORN\":\"2023-01-01\",\"OK\":false}\n"
        "{\"_deleted\":true,\"NAME\":\"Apex\",\"QTY\":900,\"BORN\":\"2024-02-29\"}\n"
        "{\"NAME\":\"ant\",\"QTY\":501,\"BORN\":\"2024-03-01\"}\n");
    RunAppend(path_, in, out);
  }
  std::vector<int> Filtered(const std::string& filter, bool ignore_case, bool deleted = false) {
    std::ostringstream out;
    RunDump(path_, deleted, out, filter, ignore_case);
    std::vector<int> recnos;
    for (const nlohmann::json& row : Lines(out.str())) recnos.push_back(row["_recno"]);
    return recnos;
  }
  std::string path_;
};

TEST_F(DbftoolExprTest, DumpFilterKeepsTheRecordsItAccepts) {
  struct Case {
    const char* filter;
    bool ignore_case;
    bool deleted;
    std::vector<int> recnos;
  } cases[] = {
      {"NAME = 'A*'", false, false, {1}},
      {"NAME = 'A*'", false, true, {1, 3}},
      {"NAME = 'a*'", true, false, {1, 4}},
      {"NAME = 'alpha'", false, false, {}},
      {"NAME = 'alpha'", true, false, {1}},
      {"QTY > 500", false, false, {2, 4}},
      {"DTOS(BORN) = '20240229'", false, true, {1, 3}},
      {"QTY > 500 AND DTOS(BORN) > '2024'", false, false, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Filtered(c.filter, c.ignore_case, c.deleted), c.recnos);
  }
}

TEST_F(DbftoolExprTest, BadExpressionsAreReportedWithTheirMessage) {
  std::ostringstream out;
  try {
    RunDump(path_, false, out, std::string("QTY"), false);
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "the filter must be a logical expression");
  }
  for (const char* text : {"QTY >", "NOPE = 1", "(QTY"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(RunDump(path_, false, out, std::string(text), false));
    EXPECT_ANY_THROW(RunEval(path_, text, out));
  }
  EXPECT_EQ(out.str(), "");  // nothing is printed before the expression compiles
}

TEST_F(DbftoolExprTest, EvalPrintsKindLengthAndEveryRecord) {
  struct Case {
    const char* expression;
    const char* head;
    nlohmann::json first;
  } cases[] = {
      {"NAME", "{\"kind\":\"S\",\"length\":10}", "Alpha     "},
      {"UPPER(NAME)", "{\"kind\":\"S\",\"length\":10}", "ALPHA     "},
      {"DTOS(BORN)", "{\"kind\":\"S\",\"length\":8}", "20240229"},
      {"QTY", "{\"kind\":\"I\",\"length\":4}", 5},
      {"QTY > 4", "{\"kind\":\"B\",\"length\":1}", true},
      {"BORN", "{\"kind\":\"D\",\"length\":8}", "2024-02-29T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::ostringstream out;
    RunEval(path_, c.expression, out);
    std::istringstream lines(out.str());
    std::string head;
    std::getline(lines, head);
    EXPECT_EQ(head, c.head);
    std::vector<nlohmann::json> rows = Lines(out.str().substr(head.size() + 1));
    ASSERT_EQ(rows.size(), 4u);  // deleted records too
    EXPECT_EQ(rows[0]["value"], c.first);
    EXPECT_EQ(rows[2]["_deleted"], true);
    EXPECT_EQ(rows[3]["_recno"], 4);
  }
}

TEST_F(DbftoolTest, EvalKeepsEveryByteOfANonAnsiText) {
  std::string path = PathOf("ru.dbf");
  std::ostringstream out;
  RunCreate(path, 4, {"NAME:C:8"}, 866, false, out);
  std::istringstream in("{\"NAME\":\"Привет\"}\n");
  RunAppend(path, in, out);
  std::ostringstream eval;
  RunEval(path, "NAME + 'ё'", eval);
  std::vector<nlohmann::json> rows = Lines(eval.str());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["length"], 9);
  EXPECT_EQ(rows[1]["value"], "Привет  ё");
}

}  // namespace
