// dbftool's index commands, called as the program calls them: index (tags
// and NDX files, made and dropped), info and check of the indexes, dump in
// an index's order, seek, reindex, and append keeping every tag.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_test.h"
#include "tests/support/file_image.h"
#include "tools/dbftool/commands.h"

namespace {

namespace fs = std::filesystem;

// Declared ahead because the case struct's callbacks take the fixture by reference, and the
// fixture's parameter type is the case struct.
class IndexCommandsTest;

// A command and what must come of it: its exit status and a part of its
// output, or the message it fails with.
struct IndexCommandCase {
  // Also the gtest name of the case, through the generator passed to INSTANTIATE_TEST_SUITE_P, so
  // each name must be a valid test-name identifier.
  const char* name;
  // Null means no setup; the test body calls it only when set.
  std::function<void(IndexCommandsTest&)> setup;  // after the table of five songs
  // Returns the command's exit status; if it throws instead, the test body counts status 1 and
  // keeps `what()` as the message.
  std::function<int(IndexCommandsTest&, std::ostream&)> run;
  int status;
  std::string output;  // a part of what it prints; with `error`, of the message
  bool error = false;  // it throws, and `output` is part of the message
  // Runs last, on the files the command left, whether or not the status and output checks passed.
  std::function<void(IndexCommandsTest&)> effect = nullptr;
};

// gtest finds this overload by argument-dependent lookup and prints a failing parameter by its
// name instead of its raw bytes.
void PrintTo(const IndexCommandCase& c, std::ostream* os) { *os << c.name; }

// Each case gets a fresh fixture, and so a fresh t.dbf built by Songs(). The using-declaration
// makes PathOf public, so the case lambdas, which live outside the class, can call `t.PathOf`.
class IndexCommandsTest : public EngineTest, public testing::WithParamInterface<IndexCommandCase> {
 public:
  using TempDirTest::PathOf;
  // Every helper below works on this one table in the fixture's directory.
  std::string Table() const { return PathOf("t.dbf"); }

  // t.dbf (dBase IV, or `level`): five songs, record 3 deleted.
  void Songs(int level = 4) {
    // A level-3 table is created with code page 0 and any other level with 1252; the unique-tag
    // case relies on 1252's byte order.
    std::ostringstream out;
    RunCreate(Table(), level, {"TITLE:C:20", "QTY:N:6:1", "CODE:C:4"}, level == 3 ? 0 : 1252,
              true, out);
    // The lines become records 1 to 5 in order. Records 1 and 5 share a title, record 2 starts in
    // lower case and has a negative QTY, and record 3 is marked deleted, which is what the
    // expected orders below depend on.
    Append(
        "{\"TITLE\":\"Silent Night\",\"QTY\":3,\"CODE\":\"S1\"}\n"
        "{\"TITLE\":\"amazing Grace\",\"QTY\":-1.5,\"CODE\":\"A1\"}\n"
        "{\"TITLE\":\"Gone\",\"QTY\":0,\"CODE\":\"G1\",\"_deleted\":true}\n"
        "{\"TITLE\":\"Abide With Me\",\"QTY\":12,\"CODE\":\"A2\"}\n"
        "{\"TITLE\":\"Silent Night\",\"QTY\":7,\"CODE\":\"S2\"}\n");
  }
  // The command's report is dropped; `ndx` names NDX files to keep up to date beside the
  // production tags.
  void Append(const std::string& lines, const std::vector<std::string>& ndx = {}) {
    std::istringstream in(lines);
    std::ostringstream out;
    RunAppend(Table(), in, out, ndx);
  }
  // Sets a tag name and no file, so the key goes into the table's production MDX.
  void Index(const std::string& tag, const std::string& expression, bool distinct = false) {
    IndexRequest request;
    request.tag = tag;
    request.expression = expression;
    request.distinct = distinct;
    std::ostringstream out;
    RunIndex(Table(), request, out);
  }
  // Sets a file and no tag, so the command writes a standalone NDX.
  void Ndx(const std::string& file, const std::string& expression) {
    IndexRequest request;
    request.file = file;
    request.expression = expression;
    std::ostringstream out;
    RunIndex(Table(), request, out);
  }
  // Record numbers of a dump, in its order.
  std::vector<int> Order(const std::string& index, const std::string& from = "",
                         const std::string& to = "", bool deleted = false) {
    // Dumps the table walking `index` between the keys `from` and `to`, then keeps only each
    // line's `_recno`. Without `deleted`, deleted records are left out of the walk.
    std::ostringstream out;
    RunDump(Table(), deleted, out, std::nullopt, false, IndexOrder{index, from, to});
    std::vector<int> order;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      // Each dump line must be one JSON object carrying `_recno`; anything else makes parse throw
      // and fails the case.
      order.push_back(nlohmann::json::parse(line)["_recno"].get<int>());
    }
    return order;
  }
  int Check(std::string* report = nullptr, const std::vector<std::string>& ndx = {}) {
    std::ostringstream out;
    // Status 0 means a clean report and 1 means problems were found; `ndx` adds NDX files to the
    // check.
    const int status = RunCheck(Table(), false, out, ndx);
    if (report != nullptr) *report = out.str();
    return status;
  }
  nlohmann::json Info(const std::vector<std::string>& ndx = {}) {
    std::ostringstream out;
    RunInfo(Table(), out, ndx);
    // The whole output must be a single JSON document. The cases read its `indexes` array, with
    // one entry per index file.
    return nlohmann::json::parse(out.str());
  }
  // The first leaf entry's key byte `k` of tag `tag_number` (0-based) in
  // t.mdx, changed to `value`.
  void DamageMdxKey(int tag_number, int k, char value) {
    FileImage mdx = FileImage::Read(PathOf("t.mdx"));
    // The 32-byte tag entry at 544 + 32 * tag_number starts with the page of the tag's header.
    // Pages are 512 bytes, so page numbers are multiplied by 512 to get byte offsets.
    const uint32_t header_page = mdx.LE32(544 + 32 * static_cast<size_t>(tag_number));
    // The header page's first four bytes give the root page. With five records the root is the
    // only leaf (depth 1 in Info).
    const uint32_t root = mdx.LE32(static_cast<size_t>(header_page) * 512);
    // The key bytes start 12 bytes into the page. In the TITLE byte-order tag the first entry is
    // record 4's 'Abide With Me', so k 0 set to 'Z' gives 'Zbide With Me'.
    mdx.SetByte(static_cast<size_t>(root) * 512 + 8 + 4 + static_cast<size_t>(k),
                static_cast<uint8_t>(value));
    mdx.Write(PathOf("t.mdx"));
  }
  void DamageMdxCount(int tag_number, uint32_t count) {
    FileImage mdx = FileImage::Read(PathOf("t.mdx"));
    const uint32_t header_page = mdx.LE32(544 + 32 * static_cast<size_t>(tag_number));
    const uint32_t root = mdx.LE32(static_cast<size_t>(header_page) * 512);
    // Overwrites the root page's first four bytes; the case writes 5000 there, far more than the
    // five records, and check then reports that t.mdx cannot be used.
    mdx.SetLE32(static_cast<size_t>(root) * 512, count);
    mdx.Write(PathOf("t.mdx"));
  }
};

using T = IndexCommandsTest;
using Order = std::vector<int>;

// A tag with an empty file means an MDX tag, and a file with an empty tag means an NDX; the flags
// follow in a fixed order.
IndexRequest Request(const std::string& tag, const std::string& file, const std::string& expression,
                     bool unique = false, bool distinct = false, bool descending = false) {
  IndexRequest request;
  request.tag = tag;
  request.file = file;
  request.expression = expression;
  request.unique = unique;
  request.distinct = distinct;
  request.descending = descending;
  return request;
}

// Every case starts from the five-song dBase IV table unless its setup rebuilds it.
const IndexCommandCase kCases[] = {
    // ---- index
    {"TagIsMadeAndWalkedInKeyOrder", nullptr,
     [](T& t, std::ostream& out) {
       return RunIndex(t.Table(), Request("TITLE", "", "UPPER(TITLE)"), out);
     },
     0, "created tag TITLE in t.mdx: UPPER(TITLE) (C 20), 5 records",
     false,
     [](T& t) {
       // UPPER keys: ABIDE (4) < AMAZING (2) < GONE (3, deleted) < SILENT (1) = SILENT (5), with
       // equal keys in record order; the next line shows the tag name matched without regard to
       // case.
       EXPECT_EQ(t.Order("TITLE"), (Order{4, 2, 1, 5}));
       EXPECT_EQ(t.Order("title", "", "", /*deleted=*/true), (Order{4, 2, 3, 1, 5}));
       EXPECT_EQ(t.Check(), 0);
     }},
    {"DescendingNumericTag", nullptr,
     [](T& t, std::ostream& out) {
       // Descending: 12 (4), 7 (5), 3 (1), -1.5 (2); deleted record 3 stays out of the dump.
       return RunIndex(t.Table(), Request("QTY", "", "QTY", false, false, true), out);
     },
     0, "QTY (N 12, descending)", false,
     [](T& t) { EXPECT_EQ(t.Order("QTY"), (Order{4, 5, 1, 2})); }},
    {"DistinctTagRefusedByRepeatedKeys", nullptr,
     [](T& t, std::ostream& out) {
       // Records 1 and 5 both give 'Silent Night', so a distinct tag fails, and the effect checks
       // that no t.mdx is left behind.
       return RunIndex(t.Table(), Request("TITLE", "", "TITLE", false, true), out);
     },
     1, "Key violation. (Key already present in file).\r\nIndex: TITLE\r\nRecord=1 Key='Silent Night'.",
     true,
     [](T& t) {
       EXPECT_FALSE(fs::exists(t.PathOf("t.mdx")));
       EXPECT_TRUE(t.Info()["indexes"].empty());
     }},
    {"UniqueTagKeepsTheFirstRecordOfAKey", nullptr,
     [](T& t, std::ostream& out) {
       return RunIndex(t.Table(), Request("ONCE", "", "TITLE", true), out);
     },
     0, "TITLE (C 20, unique)", false,
     // A table of code page 1252 (driver 0x57, no locale): byte order.
     [](T& t) { EXPECT_EQ(t.Order("ONCE"), (Order{4, 1, 2})); }},
    {"LogicalKeyRefused", nullptr,
     [](T& t, std::ostream& out) {
       // The expression yields a logical value, which no tag takes.
       return RunIndex(t.Table(), Request("D", "", "QTY > 1"), out);
     },
     1, "Invalid index type: can only be string or float.", true},
    {"UnknownFieldRefused", nullptr,
     [](T& t, std::ostream& out) { return RunIndex(t.Table(), Request("X", "", "NOPE"), out); },
     1, "NOPE", true},
    {"TagNameTooLong", nullptr,
     [](T& t, std::ostream& out) {
       // Eleven characters, one more than allowed.
       return RunIndex(t.Table(), Request("ELEVENCHARS", "", "TITLE"), out);
     },
     1, "a tag name has 1 to 10 characters", true},
    {"DBase3TableTakesNoTag", [](T& t) { t.Songs(3); },
     [](T& t, std::ostream& out) { return RunIndex(t.Table(), Request("T", "", "TITLE"), out); },
     1, "only dBase IV and 7 tables keep a production index (MDX): give --file NAME.ndx", true},
    {"NdxFileForADBase3Table", [](T& t) { t.Songs(3); },
     [](T& t, std::ostream& out) { return RunIndex(t.Table(), Request("", "t.ndx", "QTY"), out); },
     0, "created t.ndx: QTY (N 8), 5 records", false,
     [](T& t) {
       EXPECT_EQ(t.Order("t.ndx"), (Order{2, 1, 5, 4}));
       EXPECT_EQ(t.Info({"t.ndx"})["indexes"][0]["kind"], "NDX");
       EXPECT_EQ(t.Check(nullptr, {"t.ndx"}), 0);
     }},
    {"NdxThatExistsIsKeptUnlessReplaced", [](T& t) { t.Ndx("t.ndx", "TITLE"); },
     [](T& t, std::ostream& out) { return RunIndex(t.Table(), Request("", "t.ndx", "QTY"), out); },
     1, "t.ndx already exists", true},
    {"NdxReplaced", [](T& t) { t.Ndx("t.ndx", "TITLE"); },
     [](T& t, std::ostream& out) {
       IndexRequest request = Request("", "t.ndx", "QTY");
       request.replace = true;
       return RunIndex(t.Table(), request, out);
     },
     0, "created t.ndx: QTY", false,
     [](T& t) { EXPECT_EQ(t.Order("t.ndx"), (Order{2, 1, 5, 4})); }},
    {"TagDropped",
     [](T& t) {
       t.Index("TITLE", "TITLE");
       t.Index("QTY", "QTY");
     },
     [](T& t, std::ostream& out) { return RunDropIndex(t.Table(), "qty", out); }, 0,
     "dropped tag qty from t.mdx", false,
     [](T& t) {
       const nlohmann::json tags = t.Info()["indexes"][0]["tags"];
       ASSERT_EQ(tags.size(), 1u);
       EXPECT_EQ(tags[0]["name"], "TITLE");
       EXPECT_EQ(t.Check(), 0);
     }},
    {"LastTagDroppedTakesTheFile", [](T& t) { t.Index("TITLE", "TITLE"); },
     [](T& t, std::ostream& out) { return RunDropIndex(t.Table(), "TITLE", out); }, 0,
     "removed t.mdx, which holds no tag now", false,
     [](T& t) {
       EXPECT_FALSE(fs::exists(t.PathOf("t.mdx")));
       // With no tag left, the table's header byte 28 is expected to be 0, so the header no longer
       // names t.mdx and check passes; compare MissingProductionIndexIsAProblem.
       EXPECT_EQ(FileImage::Read(t.Table()).Byte(28), 0);
       EXPECT_EQ(t.Check(), 0);
     }},
    {"DropOfNoSuchTag", [](T& t) { t.Index("TITLE", "TITLE"); },
     [](T& t, std::ostream& out) { return RunDropIndex(t.Table(), "NOPE", out); }, 1,
     "Index \"NOPE\" does not exist.", true},

    // ---- info and check
    {"InfoListsFilesAndTags",
     [](T& t) {
       t.Index("TITLE", "UPPER(TITLE)");
       t.Index("CODE", "CODE", /*distinct=*/true);
     },
     [](T& t, std::ostream&) {
       const nlohmann::json indexes = t.Info()["indexes"];
       EXPECT_EQ(indexes[0]["file"], "t.mdx");
       EXPECT_EQ(indexes[0]["production"], true);
       // Tags are listed in creation order, so CODE is second.
       EXPECT_EQ(indexes[0]["tags"][1],
                 nlohmann::json::parse("{\"name\":\"CODE\",\"expression\":\"CODE\",\"key_type\":\"C\","
                 "\"key_length\":4,\"unique\":false,\"distinct\":true,\"descending\":false,"
                 "\"keys_per_page\":127,\"depth\":1}"));
       return 0;
     },
     0, ""},
    {"CheckFindsAKeyChangedBehindTheTablesBack", [](T& t) {
       t.Index("TITLE", "TITLE");
       // Tag 0 is TITLE. The changed key makes check report the entry against the value the
       // expression gives.
       t.DamageMdxKey(0, 0, 'Z');
     },
     [](T& t, std::ostream& out) {
       std::string report;
       const int status = t.Check(&report);
       out << report;
       return status;
     },
     1, "t.mdx, tag TITLE, record 4: its entry holds 'Zbide With Me', but TITLE gives 'Abide With Me' [index-key]",
     false,
     [](T& t) {
       std::ostringstream out;
       // A named tag rebuilds just that tag, from all five records, deleted one included.
       EXPECT_EQ(RunReindex(t.Table(), "TITLE", {}, out), 0);
       EXPECT_EQ(out.str(), "rebuilt tag TITLE of t.mdx from 5 records\n");
       EXPECT_EQ(t.Check(), 0);
     }},
    {"DamagedIndexIsLeftOutThenRebuilt", [](T& t) {
       t.Index("TITLE", "TITLE");
       t.Index("QTY", "QTY");
       // Tag 1 is QTY; the damage makes the whole file unusable, not just one tag.
       t.DamageMdxCount(1, 5000);
     },
     [](T& t, std::ostream& out) {
       std::string report;
       const int status = t.Check(&report);
       out << report;
       return status;
     },
     1, "t.mdx cannot be used: Index file", false,
     [](T& t) {
       std::ostringstream out;
       // An empty tag name rebuilds every tag of the file.
       EXPECT_EQ(RunReindex(t.Table(), "", {}, out), 0);
       EXPECT_EQ(out.str(), "rebuilt t.mdx (2 tags) from 5 records\n");
       EXPECT_EQ(t.Check(), 0);
       EXPECT_EQ(t.Order("QTY"), (Order{2, 1, 5, 4}));
     }},
    {"MissingProductionIndexIsAProblem", [](T& t) {
       t.Index("TITLE", "TITLE");
       fs::remove(t.PathOf("t.mdx"));
     },
     [](T& t, std::ostream& out) {
       std::string report;
       const int status = t.Check(&report);
       out << report;
       return status;
     },
     1, "the header names a production index, t.mdx, which is not there [index-file]"},

    // ---- dump in an index's order, seek
    {"DumpFromTo", [](T& t) { t.Index("TITLE", "UPPER(TITLE)"); },
     [](T& t, std::ostream&) {
       // The bounds compare as prefixes: "S" still admits SILENT NIGHT, and "AMA" shuts out ABIDE.
       // Between "B" and "R" lies only GONE, whose record is deleted.
       EXPECT_EQ(t.Order("TITLE", "AMA", "S"), (Order{2, 1, 5}));
       EXPECT_EQ(t.Order("TITLE", "B", "R"), Order{});
       EXPECT_EQ(t.Order("TITLE", "", "ABIDE"), Order{4});
       return 0;
     },
     0, ""},
    {"DumpOfNoSuchIndex", nullptr,
     [](T& t, std::ostream& out) {
       return RunDump(t.Table(), false, out, std::nullopt, false, IndexOrder{"NOPE", "", ""});
     },
     1, "Index \"NOPE\" does not exist.", true},
    {"SeekFindsTheKey", [](T& t) { t.Index("TITLE", "UPPER(TITLE)"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "TITLE", "SILENT NIGHT", SeekMode::kExact, out); },
     0, "{\"_recno\":1,\"_deleted\":false,\"TITLE\":\"Silent Night\""},
    {"SeekSaysNone", [](T& t) { t.Index("TITLE", "UPPER(TITLE)"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "TITLE", "SIL", SeekMode::kExact, out); },
     1, "no record with the key 'SIL' in TITLE"},
    {"SeekNearest", [](T& t) { t.Index("TITLE", "UPPER(TITLE)"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "TITLE", "SIL", SeekMode::kNearest, out); },
     0, "{\"_recno\":1,"},
    {"SeekAfterEqualKeys", [](T& t) { t.Index("TITLE", "UPPER(TITLE)"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "TITLE", "GONE", SeekMode::kAfter, out); },
     0, "{\"_recno\":1,"},
    {"SeekANumber", [](T& t) { t.Index("QTY", "QTY"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "QTY", "7", SeekMode::kExact, out); },
     0, "{\"_recno\":5,"},
    {"SeekTextInANumberTag", [](T& t) { t.Index("QTY", "QTY"); },
     [](T& t, std::ostream& out) { return RunSeek(t.Table(), "QTY", "seven", SeekMode::kExact, out); },
     1, "'seven' is no number, and the index's keys are numbers", true},

    // ---- append keeps every tag
    {"AppendKeepsEveryTag", [](T& t) {
       t.Index("TITLE", "UPPER(TITLE)");
       t.Index("CODE", "CODE", /*distinct=*/true);
       t.Ndx("q.ndx", "QTY");
     },
     [](T& t, std::ostream& out) {
       std::istringstream in("{\"TITLE\":\"Zebra\",\"QTY\":-9,\"CODE\":\"Z1\"}\n"
                             "{\"TITLE\":\"Be Thou\",\"QTY\":1,\"CODE\":\"B1\"}\n");
       // The new rows become records 6 and 7; the MDX tags follow on their own, and q.ndx only
       // because it is named.
       return RunAppend(t.Table(), in, out, {"q.ndx"});
     },
     0, "appended 2 records", false,
     [](T& t) {
       // ABIDE, AMAZING, BE THOU (7), SILENT (1, 5), ZEBRA (6); q.ndx: -9 (6), -1.5 (2), 1 (7), 3
       // (1), 7 (5), 12 (4).
       EXPECT_EQ(t.Order("TITLE"), (Order{4, 2, 7, 1, 5, 6}));
       EXPECT_EQ(t.Order("q.ndx"), (Order{6, 2, 7, 1, 5, 4}));
       EXPECT_EQ(t.Check(nullptr, {"q.ndx"}), 0);
     }},
    {"AppendStopsAtAKeyViolation", [](T& t) { t.Index("CODE", "CODE", /*distinct=*/true); },
     [](T& t, std::ostream& out) {
       std::istringstream in("{\"TITLE\":\"New\",\"CODE\":\"N1\"}\n"
                             "{\"TITLE\":\"Again\",\"CODE\":\"A1\"}\n");
       return RunAppend(t.Table(), in, out);
     },
     1, "line 2: Key violation. (Key already present in file).\r\nIndex: CODE\r\nRecord=2 Key='A1'.",
     true,
     [](T& t) {
       EXPECT_EQ(t.Order("CODE").size(), 5u);
       EXPECT_EQ(t.Check(), 0);
     }},
};

TEST_P(IndexCommandsTest, RunsAsTheCaseSays) {
  const IndexCommandCase& c = GetParam();
  Songs();
  if (c.setup) c.setup(*this);
  std::ostringstream out;
  // Overwritten on both paths, by the return value or by the catch.
  int status = -1;
  std::string message;
  try {
    status = c.run(*this, out);
  } catch (const std::exception& e) {
    status = 1;
    message = e.what();
  }
  // The message and output are streamed with the failure so a wrong status shows why.
  EXPECT_EQ(status, c.status) << message << out.str();
  if (c.error) {
    EXPECT_NE(message.find(c.output), std::string::npos) << message;
  } else {
    EXPECT_EQ(message, "");
    // An empty expected text is always found, so those cases check only status and effect.
    EXPECT_NE(out.str().find(c.output), std::string::npos) << out.str();
  }
  if (c.effect) c.effect(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexCommandsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<IndexCommandCase>& info) {
                           return std::string(info.param.name);
                         });

// Index files another program wrote: what it wrote wrong, and a collation
// other than the tree's order, named as what they are.
class IndexCommandsFixtureTest : public EngineTest {};

TEST_F(IndexCommandsFixtureTest, CheckNamesAnotherWritersDefects) {
  const fs::path folder = fs::path(TESSIVO_FIXTURES) / "xbase64-4";
  for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
    // Copied as m.* so the fixtures stay untouched and the report names m.mdx.
    fs::copy_file(folder / (std::string("mdx_types") + ext), PathOf(std::string("m") + ext));
  }
  std::ostringstream out;
  // Status 1 since the file has defects; each expected line below must appear somewhere in the
  // report.
  EXPECT_EQ(RunCheck(PathOf("m.dbf"), false, out), 1);
  const std::string report = out.str();
  for (const char* line : {
           "m.mdx, tag TITLE: its keys are in byte order, not in the order of the table's "
           "language driver (locale 0x0409)",
           "m.mdx, tag BORNS, record 8: its entry holds '13917040'",
           "m.mdx, tag AMOUNT, record 7: its entry holds 35 05 51 00 00 00 00 00 00 00 00 00, "
           "the number 5 with a digit beyond its digit count that is not 0",
           "m.mdx, tag AMOUNT, record 5: its entry holds 0.051, but AMOUNT gives 0.05 [index-key]",
           "note: m.mdx, tag BORN: its keys are dates in another program's form",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
}

}  // namespace
