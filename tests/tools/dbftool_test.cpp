/*
 * Exercises the dbftool commands in two ways: first by calling the Run* functions in this process
 * on tables made in the test's folder, then by starting the built program with a command line and
 * checking its exit status, standard error and the files it leaves. The in-process tests read
 * tables back through Dump and Lines, which turn the dump's output into one JSON object per
 * record. Each command-line case is a CliCase: its setup runs on the fixture first, then Run
 * forks, sends the standard streams to files under io/ and executes the program in work/, and last
 * its effect inspects the outcome. A setup that keeps a handle open stores it in held_, which
 * TearDown closes before the base fixture's teardown.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/sample_lyrics.h"
#include "dbf/dbf_file.h"
#include "dbf/globals.h"
#include "dbf/memo_format.h"
#include "dbf/table_format.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tests/support/raises.h"
#include "tests/support/temp_dir.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;

// Parses each line of `text` as one JSON value. getline drops the newline, so a trailing newline
// adds no element, but an empty line inside the text would make parse throw; the dump writes one
// record per line, so it has none.
std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Fixture for the in-process command tests: the engine test setup plus a helper that dumps a
// table.
class DbftoolTest : public EngineTest {
 protected:
  // Captures what `dbftool dump` writes for the table, one JSON object per record; `deleted` adds
  // the records marked deleted.
  std::string Dump(const std::string& path, bool deleted = false) {
    std::ostringstream out;
    RunDump(path, deleted, out);
    return out.str();
  }
};

TEST_F(DbftoolTest, CreateAppendDumpRoundTrip) {
  std::string path = PathOf("songs.dbf");
  std::ostringstream out;
  // The lower-case field name comes back as TITLE, and 866 is the code page the text is stored in.
  RunCreate(path, 4, {"title:C:20", "LYRICS:M", "QTY:N:5", "PRICE:N:8:2", "BORN:D", "OK:L"}, 866,
            false, out);
  // Three input lines: a full record, an empty line the append passes over, and a record marked
  // deleted. Its _recno of 9 does not place it: the dump holds only two rows, and the second is
  // this one.
  std::istringstream in(
      "{\"TITLE\":\"Привет\",\"LYRICS\":\"Песня\\r\\nдва\",\"QTY\":-7,\"PRICE\":12.5,"
      "\"BORN\":\"2024-02-29\",\"OK\":true}\n"
      "\n"
      "{\"_recno\":9,\"_deleted\":true,\"TITLE\":\"gone\",\"QTY\":null}\n");
  RunAppend(path, in, out);

  std::vector<nlohmann::json> rows = Lines(Dump(path, /*deleted=*/true));
  ASSERT_EQ(rows.size(), 2u);
  // nlohmann::json keeps object keys sorted, so the expected text lists the fields in byte order,
  // with _deleted and _recno after the capitals. The Cyrillic text and the CR LF inside the memo
  // survive the trip through code page 866.
  EXPECT_EQ(rows[0].dump(),
            "{\"BORN\":\"2024-02-29\",\"LYRICS\":\"Песня\\r\\nдва\",\"OK\":true,\"PRICE\":12.5,"
            "\"QTY\":-7,\"TITLE\":\"Привет\",\"_deleted\":false,\"_recno\":1}");
  EXPECT_EQ(rows[1]["_deleted"], true);
  // A null number reads back as null, and a memo left out reads back as an empty text.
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
    // Each case appends a good line, the bad one and another good line. The table keeps growing
    // from case to case, so the count is taken just before.
    std::istringstream in(std::string("{\"NAME\":\"ok\"}\n") + c.line + "\n{\"NAME\":\"after\"}\n");
    int before = static_cast<int>(Lines(Dump(path)).size());
    try {
      RunAppend(path, in, out);
      ADD_FAILURE() << "appended";
    } catch (const std::exception& e) {
      // rfind with position 0 tests that the message starts with the expected text; the
      // broken-JSON case fixes only the line number.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    std::vector<nlohmann::json> rows = Lines(Dump(path));
    ASSERT_EQ(static_cast<int>(rows.size()), before + 1);  // the line before it, not after
    // The last record is the good line before the bad one, so nothing of the bad line or the line
    // after it was stored.
    EXPECT_EQ(rows.back()["NAME"], "ok");
  }
}

// The file ends with the end-of-file byte right behind the last record
// after every append, also when a line stops it, and also when the byte
// was another program's (an append writes its record over it).
TEST_F(DbftoolTest, AppendLeavesTheEndOfFileByteBehindTheLastRecord) {
  using namespace table_format;
  // A level 3 table with one C(5) field: each record is a status byte and 5 bytes, 6 in all.
  std::string ours = PathOf("ours.dbf");
  std::ostringstream out;
  RunCreate(ours, 3, {"NAME:C:5"}, 0, false, out);
  const char row[] = {' ', 'o', 't', 'h', 'e', 'r'};
  FileImage theirs = FileImage::Read(ours);
  // `theirs` is the same table as another program might leave it: the end-of-file byte dropped,
  // the count set to 1, one record ' other' written and a new end-of-file byte behind it.
  theirs.Truncate(theirs.Size() - 1)
      .SetLE32(kRecordCountOffset, 1).Append(std::string(row, sizeof row)).Append(1, kEndOfFile);
  const std::string other = theirs.Write(PathOf("theirs.dbf"));
  struct Case {
    std::string path;
    const char* lines;
    int records;  // in the file afterwards
  } cases[] = {
      {ours, "{\"NAME\":\"a\"}\n{\"NAME\":\"b\"}\n", 2},
      {ours, "{\"NAME\":\"c\"}\n{\"NAME\":\"too long\"}\n", 3},
      {other, "{\"NAME\":\"d\"}\n", 2},
  };
  // In the second case 'c' is stored and 'too long' stops the append, so 'a', 'b' and 'c' remain,
  // 3 records. The third case starts from one record and adds 'd', giving 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::istringstream in(c.lines);
    try {
      RunAppend(c.path, in, out);
    } catch (const std::exception&) {
      // The bad line; the records before it stay.
    }
    const std::string bytes = ReadFile(c.path);
    // Only the low byte of the header size is read. The header of a one-field table is 32 + 32 + 1
    // = 65 bytes, so that byte holds all of it.
    const size_t header = static_cast<uint8_t>(bytes[kHeaderSizeOffset]);
    // For 3 records the file must be 65 + 18 + 1 = 84 bytes.
    ASSERT_EQ(bytes.size(), header + 6u * c.records + 1);
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), kEndOfFile);
  }
}

// info says where the code page came from: the language driver, the code
// page file GDAL wrote beside its table, or the system's default.
TEST_F(DbftoolTest, InfoSaysWhereTheCodePageCameFrom) {
  // A table and its .cpg code page file from the GDAL fixtures, copied under the name towns.
  const fs::path gdal = fs::path(TESSIVO_FIXTURES) / "gdal";
  for (const char* ext : {".dbf", ".cpg"}) {
    fs::copy_file(gdal / (std::string("towns_cp1251") + ext), PathOf(std::string("towns") + ext));
  }
  std::ostringstream out;
  // Code page 0 leaves the choice to the engine. The level 4 table reports 850 from its language
  // driver, and the level 3 one reports the system default, 1252.
  RunCreate(PathOf("four.dbf"), 4, {"A:C:1"}, 0, false, out);
  RunCreate(PathOf("three.dbf"), 3, {"A:C:1"}, 0, false, out);
  struct Case {
    const char* table;
    int code_page;
    const char* source;
  } cases[] = {
      {"towns.dbf", 1251, "code page file"},
      {"four.dbf", 850, "language driver"},
      {"three.dbf", 1252, "system default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::ostringstream info;
    RunInfo(PathOf(c.table), info);
    nlohmann::json header = nlohmann::json::parse(info.str());
    EXPECT_EQ(header["code_page"], c.code_page);
    EXPECT_EQ(header["code_page_source"], c.source);
    // code_page_file appears in the info only when the code page came from such a file.
    EXPECT_EQ(header.contains("code_page_file"), c.code_page == 1251);
  }
  // The texts come out in that code page.
  EXPECT_EQ(Lines(Dump(PathOf("towns.dbf")))[0]["NAME"], "Москва");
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
      // Refused before a file is made.
      {4, {"A:C:1", "Q:I"}, "Cannot create field \"Q\": type 'I' is not defined at level 4 (dBase IV)."},
      {3, {"A:C:1", "R:F:8:2"}, "Cannot create field \"R\": type 'F' is not defined at level 3 (dBase III)."},
      {4, {"A:C:300"}, "Cannot create field \"A\": size 300 does not fit this table level (at most 255)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Raises expects the call to throw a std::exception carrying the case's message.
    EXPECT_THAT([&] { RunCreate(PathOf("bad.dbf"), c.level, c.fields, 0, false, out); },
                Raises<std::exception>(c.message));
  }
  std::string path = PathOf("keep.dbf");
  RunCreate(path, 4, {"A:C:1"}, 0, false, out);
  // A table that exists is refused unless the boolean argument before the stream is true, as the
  // next line shows.
  EXPECT_THROW(RunCreate(path, 4, {"B:C:1"}, 0, false, out), std::runtime_error);
  EXPECT_NO_THROW(RunCreate(path, 4, {"B:C:1"}, 0, true, out));
}

TEST_F(DbftoolTest, InitWorkspaceMakesWhatIsMissingAndNothingElse) {
  // init-workspace on a folder that does not exist yet: it makes the folders, the sample texts and
  // the template table.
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
    // So the samples include one that convert does not take, being beyond its limit of 8000
    // characters.
    if (fs::file_size(entry.path()) > 8000) long_one = true;
  }
  EXPECT_GE(samples, 3);
  EXPECT_TRUE(long_one);

  // The template: a dBase IV songs table with its memo file, and an exact copy.
  TDbfFile table;
  // The template is opened read-only through the engine to check its format, its empty record
  // count and its memo file.
  table.SetFileName(root + "/template/songs.dbf");
  table.SetMode(amReadOnly);
  table.Open();
  EXPECT_EQ(table.TableFormat(), tfDBase4);
  EXPECT_EQ(table.GetRecordCount(), 0);
  ASSERT_NE(table.MemoFile(), nullptr);
  // Field names and sizes, in order. LYRICS is the memo field, and its size of 10 is that of its
  // block pointer.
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
  // Database starts as a byte-for-byte copy of the template.
  for (const char* name : {"songs.dbf", "songs.dbt"}) {
    EXPECT_EQ(ReadFile(root + "/template/" + name), ReadFile(root + "/Database/" + name)) << name;
  }

  // A second run finds everything in place and touches nothing; a user's
  // own table and files stay as they are.
  WriteFile("lyrdex/Database/songs.dbf", "mine");
  // Removing a sample makes the workspace lack a file it had at first, yet the run still counts as
  // nothing to do.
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
  // Records: 1 Alpha (QTY 5), 2 beta (700), 3 Apex (900, deleted) and 4 ant (501). The mix of
  // letter cases and the deleted record let the filters tell case, wildcard and deletion apart.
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
  // Returns the _recno of each record the dump keeps under `filter`, in file order.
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
  // Traced: 'QTY > 500' keeps 2 (700) and 4 (501), while 3 (900) is deleted and shows only with
  // `deleted`. 'A*' misses 'ant' until ignore_case is set, and 'alpha' matches 'Alpha' only then.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Filtered(c.filter, c.ignore_case, c.deleted), c.recnos);
  }
}

TEST_F(DbftoolExprTest, BadExpressionsAreReportedWithTheirMessage) {
  std::ostringstream out;
  // A filter that compiles but gives a number is refused because of the kind of its result.
  EXPECT_THAT([&] { RunDump(path_, false, out, std::string("QTY"), false); },
              Raises<std::exception>("the filter must be a logical expression"));
  // Texts that do not compile: one cut short, one naming no field, one with an open bracket. Both
  // dump and eval throw on each.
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
    // BORN, a date, prints as a date and time; DTOS(BORN) prints as eight digits.
    SCOPED_TRACE(c.expression);
    std::ostringstream out;
    RunEval(path_, c.expression, out);
    std::istringstream lines(out.str());
    std::string head;
    std::getline(lines, head);
    EXPECT_EQ(head, c.head);
    // The first line gives the kind and length of the result; the lines after it are the records,
    // deleted ones included.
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
  // NAME holds 'Привет' padded to its 8 bytes, each Cyrillic letter one byte in 866. Adding 'ё'
  // gives 9 bytes: 'Привет', two spaces and 'ё'.
  RunEval(path, "NAME + 'ё'", eval);
  std::vector<nlohmann::json> rows = Lines(eval.str());
  // One head line and one record.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["length"], 9);
  EXPECT_EQ(rows[1]["value"], "Привет  ё");
}

// ---- The program from the command line ------------------------------------

// One run of the dbftool program.
struct ToolRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Declared ahead so that CliCase can hold functions that take the fixture.
class DbftoolCliTest;

// A command line and what must come of it. "{dir}" in an argument or in the
// expected message stands for the folder the program runs in.
struct CliCase {
  const char* name;
  std::function<void(DbftoolCliTest&)> setup;  // may be empty
  std::vector<std::string> args;
  std::string input;      // standard input
  int status;             // expected exit status
  std::string err;        // a part of standard error; empty: nothing may appear there
  std::function<void(DbftoolCliTest&, const ToolRun&)> effect = nullptr;  // may be empty
  Env env = {};
  int64_t file_size_limit = -1;  // RLIMIT_FSIZE of the run, as on a full disk
};

// googletest prints a parameter through PrintTo when a case fails, so a failure names the case
// instead of dumping the struct's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Each parameter is one CliCase. work/ is both the program's current folder and its HOME, and io/
// beside it holds the redirected streams, so they never appear among the files in work/.
class DbftoolCliTest : public DbftoolTest, public testing::WithParamInterface<CliCase> {
 protected:
  void SetUp() override {
    DbftoolTest::SetUp();
    fs::create_directories(PathOf("work"));
    fs::create_directories(PathOf("io"));
  }
  // The handle a setup kept open is closed before the base teardown runs.
  void TearDown() override {
    held_.reset();
    DbftoolTest::TearDown();
  }

 public:
  using TempDirTest::ReadFile;
  using TempDirTest::WriteFile;

  // The folder the program runs in, and paths below it.
  std::string Dir() const { return PathOf("work"); }
  std::string Work(const std::string& relative) const { return Dir() + "/" + relative; }

  // Replaces every {dir} in arguments and expected messages with the work folder's full path, so
  // messages that quote full paths can be matched.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, Dir());
    return text;
  }

  // Runs the program with `args` in Dir(). Its HOME is Dir(); LYRDEX_ROOT
  // and DBFTOOL_MAX_MEMO_SIZE are unset unless `env` sets them.
  ToolRun Run(const std::vector<std::string>& args, const std::string& input, const Env& env,
              int64_t file_size_limit) {
    const std::string in_path = PathOf("io/stdin"), out_path = PathOf("io/stdout"),
                      err_path = PathOf("io/stderr");
    // Standard input comes from a file written before the fork; the child creates or truncates the
    // files for the other two streams.
    WriteFile("io/stdin", input);
    std::vector<std::string> argv_text = {TESSIVO_DBFTOOL};
    for (const std::string& a : args) argv_text.push_back(Expand(a));
    std::vector<char*> argv;
    // argv points into argv_text, which lives until Run returns, so the pointers stay valid
    // through execv. Both are built before the fork, so the child does not have to build them.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = Dir();
    pid_t pid = fork();
    if (pid == 0) {
      int in = open(in_path.c_str(), O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Exit 97 marks a child that could not set up its streams or folder, and 98 an exec that
      // failed. No case expects either status, so a case fails on them.
      if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(97);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The variables are cleared so that the runner's own environment cannot steer the program.
      // The case's env is applied after this, so a case can still set them.
      unsetenv("LYRDEX_ROOT");
      unsetenv("DBFTOOL_MAX_MEMO_SIZE");
      // With HOME at Dir(), paths below it show up as '~/' in the program's messages.
      setenv("HOME", dir.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (file_size_limit >= 0) {
        // Writes past the limit then fail with EFBIG instead of a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {static_cast<rlim_t>(file_size_limit),
                               static_cast<rlim_t>(file_size_limit)};
        // The soft and hard limits are set alike, so the program cannot raise its limit back.
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execv(argv[0], argv.data());
      _exit(98);
    }
    ToolRun run;
    int status = 0;
    // run.status stays -1 when waitpid fails or the child ended by a signal.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      run.status = WEXITSTATUS(status);
    }
    // The captured streams are read whatever the status, both for the message checks and for the
    // failure output.
    run.out = ReadFile(out_path);
    run.err = ReadFile(err_path);
    return run;
  }

  // ---- Helpers for the cases' setups and effects

  void Create(const std::string& table, std::vector<std::string> fields, int level = 4,
              int code_page = 1252) {
    std::ostringstream out;
    // A level 3 table gets code page 0; the other levels get 1252 unless a case asks for another.
    RunCreate(Work(table), level, fields, level == 3 ? 0 : code_page, false, out);
  }
  void Append(const std::string& table, const std::string& lines) {
    std::istringstream in(lines);
    std::ostringstream out;
    RunAppend(Work(table), in, out);
  }
  // The records of a table below work/, as the in-process dump sees them.
  std::vector<nlohmann::json> Records(const std::string& table) { return Lines(Dump(Work(table))); }
  // Overwrites bytes of a file in place.
  void Patch(const std::string& file, size_t at, const std::string& bytes) {
    PatchFile(Work(file), at, bytes);
  }
  // A fresh converter workspace "ws": three sample lyrics and one over the
  // limit in files2convert.
  void Workspace() {
    std::ostringstream out;
    RunInitWorkspace(Work("ws"), out);
  }
  // TITLE_1 of every record convert put into converted2db, sorted by bytes so the list can be
  // compared with kSampleTitles.
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const nlohmann::json& row : Records("ws/converted2db/songs.dbf")) {
      titles.push_back(row["TITLE_1"]);
    }
    std::sort(titles.begin(), titles.end());
    return titles;
  }
  void Link(const std::string& target, const std::string& link) {
    // create_symlink fails when the name already exists, so whatever is there is removed first.
    fs::remove(Work(link));
    fs::create_symlink(target, Work(link));
  }

  std::unique_ptr<platform::File> held_;  // a handle another program keeps open
};

// `count` lines {"NAME":"record N"}.
std::string NameLines(int count) {
  // In the full-disk case, forty such lines fill 51-byte records of a C(50) field.
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "{\"NAME\":\"record " + std::to_string(i) + "\"}\n";
  return lines;
}

// In byte order, the order Titles() returns.
const std::vector<std::string> kSampleTitles = {"Abide With Me", "Amazing Grace", "Silent Night"};

std::vector<CliCase> CliCases() {
  using T = DbftoolCliTest;
  // A table whose N(5), N(8,2) and F(6,2) fields the number cases try to overflow.
  auto songs = [](T& t) {
    t.Create("t.dbf", {"NAME:C:5", "QTY:N:5", "PRICE:N:8:2", "RATE:F:6:2"});
  };
  // After a refused first line, the table must hold no record.
  auto no_records = [](T& t, const ToolRun&) { EXPECT_TRUE(t.Records("t.dbf").empty()); };
  auto memo_table = [](const std::string& lyrics) {
    // Makes m.dbf with one record whose memo holds `lyrics`. The JSON library writes the input
    // line, so the text is escaped as JSON needs.
    return [lyrics](T& t) {
      t.Create("m.dbf", {"TITLE:C:10", "LYRICS:M"});
      t.Append("m.dbf", nlohmann::json({{"TITLE", "a"}, {"LYRICS", lyrics}}).dump() + "\n");
    };
  };
  return {
      // A relative workspace root is a folder below the current one, for
      // the copy of the base table and for the table's open alike.
      {"ConvertRelativeRoot", [](T& t) { t.Workspace(); }, {"convert", "ws"}, "", 0, "",
       [](T& t, const ToolRun& run) {
         // The three samples are converted; the long one is set aside.
         EXPECT_NE(run.out.find("3 files converted"), std::string::npos) << run.out;
         EXPECT_EQ(t.Titles(), kSampleTitles);
       }},
      {"ConvertRelativeLyrdexRoot", [](T& t) { t.Workspace(); }, {"convert"}, "", 0, "",
       [](T& t, const ToolRun&) { EXPECT_EQ(t.Titles(), kSampleTitles); },
       {{"LYRDEX_ROOT", "ws"}}},
      {"ConvertDotDotRoot", [](T& t) { t.Workspace(); fs::create_directory(t.Work("sub")); },
       {"convert", "sub/../ws/"}, "", 0, "",
       [](T& t, const ToolRun&) { EXPECT_EQ(t.Titles(), kSampleTitles); }},

      // Links: the working copy replaces a link, a text set aside keeps
      // one, and neither writes to its target; links in files2convert are
      // read only when they stay inside the workspace.
      {"ConvertKeepsALinkInNotConverted",
       [](T& t) {
         t.Workspace();
         t.WriteFile("work/outside.txt", "keep");
         // A link already stands at the name the long text would take in notConverted, and it
         // points outside the workspace.
         t.Link(t.Work("outside.txt"), std::string("ws/notConverted/") + kLongMedleyName);
       },
       {"convert", "ws"}, "", 0, "",
       [](T& t, const ToolRun& run) {
         EXPECT_EQ(t.ReadFile(t.Work("outside.txt")), "keep");
         EXPECT_TRUE(fs::is_symlink(t.Work(std::string("ws/notConverted/") + kLongMedleyName)));
         // The long text goes beside the link under a new name instead, as a plain file of its
         // full length.
         const std::string moved = t.Work("ws/notConverted/Long Medley (2).txt");
         EXPECT_FALSE(fs::is_symlink(moved));
         EXPECT_GT(fs::file_size(moved), 8000u);
         EXPECT_NE(run.out.find("; named Long Medley (2).txt there, beside the earlier Long "
                                "Medley.txt"),
                   std::string::npos)
             << run.out;
       }},
      {"ConvertReplacesALinkInConverted2db",
       [](T& t) {
         t.Workspace();
         t.WriteFile("work/outside.dbf", "keep");
         t.Link(t.Work("outside.dbf"), "ws/converted2db/songs.dbf");
         // The memo link is relative and leads to nothing from where it stands; convert must
         // replace it as well.
         t.Link("../../outside.dbf", "ws/converted2db/songs.dbt");  // relative, dangling there
       },
       {"convert", "ws"}, "", 0, "",
       [](T& t, const ToolRun&) {
         EXPECT_EQ(t.ReadFile(t.Work("outside.dbf")), "keep");
         EXPECT_FALSE(fs::is_symlink(t.Work("ws/converted2db/songs.dbf")));
         EXPECT_FALSE(fs::is_symlink(t.Work("ws/converted2db/songs.dbt")));
         EXPECT_EQ(t.Titles(), kSampleTitles);
       }},
      {"ConvertSkipsLinksLeadingOutside",
       [](T& t) {
         t.Workspace();
         t.WriteFile("work/secret.txt", "not for the table");
         fs::create_directory(t.Work("ws/notes"));
         t.WriteFile("work/ws/notes/inside.txt", "kept words");
         t.Link(t.Work("secret.txt"), "ws/files2convert/secret.txt");
         // secret.txt leads outside, dangling.txt leads to nothing, and inside.txt leads to a file
         // in the workspace. That gives 3 samples + inside = 4 converted, the long one set aside
         // and 2 skipped.
         t.Link("../nowhere.txt", "ws/files2convert/dangling.txt");
         t.Link("../notes/inside.txt", "ws/files2convert/inside.txt");
       },
       {"convert", "ws"}, "", 0, "",
       [](T& t, const ToolRun& run) {
         EXPECT_NE(run.out.find("4 files converted/added to database, 1 text files were not because "
                                "text was greater than 8000 Chars; 2 files in files2convert were "
                                "skipped: symbolic links that lead outside the workspace"),
                   std::string::npos)
             << run.out;
         std::vector<std::string> titles = kSampleTitles;
         titles.push_back("inside");  // byte order: capitals first
         EXPECT_EQ(t.Titles(), titles);
         // A skipped link is left where it was.
         EXPECT_TRUE(fs::is_symlink(t.Work("ws/files2convert/secret.txt")));
       }},

      // Numbers that do not fit are refused, never cut.
      {"AppendRefusesAWideWholeNumber", songs, {"append", "t.dbf"}, "{\"QTY\":123456}\n", 1,
       "line 1: field QTY: 123456 does not fit N(5)", no_records},
      {"AppendRefusesAWideNegativeNumber", songs, {"append", "t.dbf"}, "{\"QTY\":-99999}\n", 1,
       "line 1: field QTY: -99999 does not fit N(5)", no_records},
      {"AppendRefusesTooManyIntegerDigits", songs, {"append", "t.dbf"},
       "{\"PRICE\":123456789}\n", 1, "line 1: field PRICE: 123456789 does not fit N(8,2)",
       no_records},
      {"AppendRefusesAFractionWithTooManyIntegerDigits", songs, {"append", "t.dbf"},
       "{\"PRICE\":123456.5}\n", 1, "line 1: field PRICE: 123456.5 does not fit N(8,2)",
       no_records},
      {"AppendRefusesAWideFloat", songs, {"append", "t.dbf"}, "{\"RATE\":1234.5}\n", 1,
       "line 1: field RATE: 1234.5 does not fit F(6,2)", no_records},
      {"AppendRefusesAnIntegerBeyondAllRanges", songs, {"append", "t.dbf"},
       "{\"QTY\":18446744073709551615}\n", 1,
       "line 1: field QTY: 18446744073709551615 does not fit N(5)", no_records},
      {"AppendRefusesAnIntegerOutOfA32BitField",
       [](T& t) { t.Create("t.dbf", {"ID:I"}, 7); }, {"append", "t.dbf"},
       "{\"ID\":3000000000}\n", 1, "line 1: field ID: 3000000000 does not fit I (32-bit)",
       no_records},
      {"AppendKeepsNumbersThatFitAndRoundsDecimals", songs, {"append", "t.dbf"},
       "{\"QTY\":-9999,\"PRICE\":99999.99,\"RATE\":-12.5}\n{\"QTY\":99999,\"PRICE\":1.005}\n", 0,
       "",
       [](T& t, const ToolRun&) {
         // The bounds themselves fit, each to its full width: -9999 and 99999 fill N(5), 99999.99
         // fills N(8,2) and -12.50 fills F(6,2).
         std::vector<nlohmann::json> rows = t.Records("t.dbf");
         ASSERT_EQ(rows.size(), 2u);
         EXPECT_EQ(rows[0]["QTY"], -9999);
         EXPECT_EQ(rows[0]["PRICE"], 99999.99);
         EXPECT_EQ(rows[0]["RATE"], -12.5);
         EXPECT_EQ(rows[1]["QTY"], 99999);
         EXPECT_EQ(rows[1]["PRICE"], 1.0);  // 1.005 lies just below the half
       }},

      // Memos: a damaged one is named; what one memo may read is bounded.
      {"DumpNamesADamagedMemo",
       [memo_table](T& t) {
         memo_table("hello")(t);
         // Block 1: no FF FF 08 00, no end mark.
         t.Patch("m.dbt", memo_format::kDefaultBlockSize, std::string(3000, 'x'));
       },
       {"dump", "m.dbf"}, "", 1,
       "dbftool: record 1: Damaged memo in \"{dir}/m.dbt\" at block 1: the block has no FF FF 08 "
       "00 marker, and no end mark follows before the end of the file."},
      {"DumpBoundsAMemoByTheOption", memo_table(std::string(2000, 'l')),
       {"--max-memo-size", "1KiB", "dump", "m.dbf"}, "", 1,
       "dbftool: record 1: Memo too large in \"{dir}/m.dbt\" at block 1: more than 1024 bytes, "
       "the most one memo may read."},
      {"DumpBoundsAMemoByTheEnvironment", memo_table(std::string(2000, 'l')), {"dump", "m.dbf"},
       "", 1, "more than 1024 bytes", nullptr, {{"DBFTOOL_MAX_MEMO_SIZE", "1k"}}},
      {"DumpReadsAMemoWithinTheBound", memo_table(std::string(2000, 'l')),
       {"--max-memo-size", "2000", "dump", "m.dbf"}, "", 0, "",
       [](T&, const ToolRun& run) { EXPECT_EQ(Lines(run.out).at(0)["LYRICS"], std::string(2000, 'l')); }},

      // Messages that say which file and what is wrong.
      {"InvalidTableSaysWhatIsWrong",
       [](T& t) {
         t.Create("bad.dbf", {"NAME:C:5"});
         // An unknown type letter in the first field descriptor makes the table invalid for info.
         t.Patch("bad.dbf", table_format::kFixedPart + table_format::kTypeOffset, "Q");
       },
       {"info", "bad.dbf"}, "", 1,
       "dbftool: Invalid DBF file. \"{dir}/bad.dbf\": field 1 (NAME) has the unknown type 'Q'."},
      {"FolderGivenAsATable", [](T& t) { fs::create_directory(t.Work("songs.dbf")); },
       {"dump", "songs.dbf"}, "", 1, "dbftool: Open: \"{dir}/songs.dbf\" is a folder, not a file."},
      {"FifoGivenAsATable", [](T& t) { ASSERT_EQ(mkfifo(t.Work("pipe.dbf").c_str(), 0600), 0); },
       {"info", "pipe.dbf"}, "", 1,
       "dbftool: Open: \"{dir}/pipe.dbf\" is a named pipe (FIFO), not a file."},
      {"DeviceGivenAsATable", nullptr, {"info", "/dev/null"}, "", 1,
       "dbftool: Open: \"/dev/null\" is a character device, not a file."},
      {"MissingTable", nullptr, {"info", "none.dbf"}, "", 1,
       "dbftool: Open: file not found: \"{dir}/none.dbf\"."},
      {"InfoConvertsFieldNamesFromTheCodePage",
       [](T& t) {
         t.Create("t.dbf", {"QTY:N:5"});
         t.Patch("t.dbf", 32, "\xC4");  // "ÄTY" in code page 1252
       },
       {"info", "t.dbf"}, "", 0, "",
       [](T&, const ToolRun& run) {
         // Byte C4 of code page 1252 comes out as its UTF-8 form, C3 84.
         EXPECT_EQ(nlohmann::json::parse(run.out)["fields"][0]["name"], "\xC3\x84TY");
       }},
      {"DumpAndAppendConvertFieldNames",
       [](T& t) {
         t.Create("t.dbf", {"QTY:N:5"});
         // The input names the field in UTF-8, and append must map that name back to the table's
         // byte C4.
         t.Patch("t.dbf", 32, "\xC4");
       },
       {"append", "t.dbf"}, "{\"\xC3\x84TY\":7}\n", 0, "",
       [](T& t, const ToolRun&) {
         std::vector<nlohmann::json> rows = t.Records("t.dbf");
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0]["\xC3\x84TY"], 7);
       }},
      {"InfoShowsAFileNameOfAnotherEncoding",
       [](T& t) { t.Create("\xC4.dbf", {"A:C:1", "M:M"}); },  // Latin-1, not UTF-8
       {"info", "\xC4.dbf"}, "", 0, "",
       [](T&, const ToolRun& run) {
         // The byte C4 in the file name is not UTF-8, so the memo file's path in the JSON shows
         // the replacement character EF BF BD in its place.
         EXPECT_NE(run.out.find("/\xEF\xBF\xBD.dbt\""), std::string::npos) << run.out;
       }},
      {"JsonSyntaxErrorSaysWhereInTheLine", songs, {"append", "t.dbf"},
       "{\"NAME\":\"ok\"}\n{\"NAME\":\n", 1,
       "line 2: not valid JSON at column 9 (unexpected end of input) (1 records appended before it)"},
      {"JsonNumberOverflowSaysWhichNumber", songs, {"append", "t.dbf"}, "{\"QTY\":1e400}\n", 1,
       "line 1: the number 1e400 is out of the range of a double", no_records},
      {"JsonInvalidUtf8SaysWhereInTheLine", songs, {"append", "t.dbf"},
       "{\"NAME\":\"\xFF\"}\n", 1,
       "line 1: not valid JSON at column 10 (invalid string: ill-formed UTF-8 byte)", no_records},
      {"AppendOnAFullDiskSaysHowManyWereStored",
       [](T& t) { t.Create("t.dbf", {"NAME:C:50"}, 3); },
       {"append", "t.dbf"}, NameLines(40), 1, " records were stored; line ",
       [](T& t, const ToolRun& run) {
         std::smatch m;
         // The test does not fix how many records get stored. It needs only that some were, that
         // the table holds exactly that many, and that the line after the last stored one is named
         // as where the run stopped.
         ASSERT_TRUE(std::regex_search(run.err, m, std::regex("(\\d+) records were stored; line (\\d+) ")));
         const int stored = std::stoi(m[1]);
         EXPECT_GT(stored, 0);
         EXPECT_EQ(std::stoi(m[2]), stored + 1);
         EXPECT_EQ(static_cast<int>(t.Records("t.dbf").size()), stored);
         // 'line N: ' is the form of a message about a bad line, and the full disk is not that
         // line's fault.
         EXPECT_EQ(run.err.find("line " + std::to_string(stored + 1) + ": "), std::string::npos)
             << "blames the line: " << run.err;
       },
       // A file-size limit: the header, 10 records of 51 bytes and part of the next.
       {}, table_format::kFixedPart + table_format::kDescriptorSize + 1 + 51 * 10 + 20},
      {"ConvertCopyRefusedSaysTheFileIsInUse",
       [](T& t) {
         t.Workspace();
         fs::copy_file(t.Work("ws/template/songs.dbf"), t.Work("ws/converted2db/songs.dbf"));
         // A handle is kept open on the copied table with no sharing denied, so convert's copy
         // over it finds the file in use.
         t.held_ = platform::File::Open(t.Work("ws/converted2db/songs.dbf"),
                                        platform::FileAccess::kReadWrite,
                                        platform::FileShare::kDenyNone);
       },
       {"convert", "ws"}, "", 1,
       "dbftool: Cannot create file {dir}/ws/converted2db/songs.dbf: the file is in use by "
       "another process"},
      {"ConvertCopyRefusedSaysTheTargetIsAFolder",
       [](T& t) {
         t.Workspace();
         // A folder stands where the working copy of the table goes.
         fs::create_directory(t.Work("ws/converted2db/songs.dbf"));
       },
       {"convert", "ws"}, "", 1,
       "dbftool: Cannot create file {dir}/ws/converted2db/songs.dbf: it is a folder"},
      // A workspace without a folder the run uses stops it before anything
      // is touched, naming the folder; init-workspace makes only that.
      {"ConvertNamesAMissingFolder",
       [](T& t) {
         t.Workspace();
         // Without notConverted, the run must stop before copying anything.
         fs::remove(t.Work("ws/notConverted"));
       },
       {"convert", "ws"}, "", 1,
       // The summary's paths, below HOME (here the test's folder), start "~/".
       "dbftool: The workspace ~/ws/ lacks the folder notConverted: dbftool init-workspace "
       "makes what is missing",
       [](T& t, const ToolRun&) { EXPECT_TRUE(fs::is_empty(t.Work("ws/converted2db"))); }},
      {"InitWorkspaceMakesAMissingFolderUnderItsCase",
       [](T& t) {
         t.Workspace();
         fs::remove(t.Work("ws/notConverted"));
         // The Database folder, renamed to lower case, counts as present; init-workspace must not
         // make a second one beside it.
         fs::rename(t.Work("ws/Database"), t.Work("ws/database"));
       },
       {"init-workspace", "ws"}, "", 0, "",
       [](T& t, const ToolRun& run) {
         // Only the folder it made is listed under the workspace.
         EXPECT_EQ(run.out, "workspace " + t.Work("ws/") + "\n  notConverted/\n");
         EXPECT_FALSE(fs::exists(t.Work("ws/Database")));
       }},
      // The version of the build, alone; no command needed.
      {"VersionIsTheBuildsVersion", nullptr, {"--version"}, "", 0, "",
       [](T&, const ToolRun& run) { EXPECT_EQ(run.out, "dbftool " TESSIVO_VERSION "\n"); }},
  };
}

TEST_P(DbftoolCliTest, RunsAsTheCaseSays) {
  const CliCase& c = GetParam();
  // The setup runs first, on this fixture; a case without one starts from the empty work folder.
  if (c.setup) c.setup(*this);
  ToolRun run = Run(c.args, c.input, c.env, c.file_size_limit);
  EXPECT_EQ(run.status, c.status) << run.err;
  // An empty expected err means standard error must stay empty; otherwise the expanded text must
  // appear in it.
  if (c.err.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(Expand(c.err)), std::string::npos) << run.err;
  }
  // The JSON library's own texts never reach the user.
  EXPECT_EQ(run.err.find("json.exception"), std::string::npos) << run.err;
  // The effect runs last, after the program's streams have been read.
  if (c.effect) c.effect(*this, run);
}

// Each case's name becomes its test name, so the names must be unique and fit googletest's rules
// for names.
INSTANTIATE_TEST_SUITE_P(Cases, DbftoolCliTest, testing::ValuesIn(CliCases()),
                         [](const testing::TestParamInfo<CliCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
