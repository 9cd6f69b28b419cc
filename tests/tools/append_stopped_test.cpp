// An append to a table with index files stopped at each write it makes (the
// process ends right before the write, as a kill at that moment would leave
// the files): every record the header counts is whole and has its entry in
// every tag, and the trees still lead to every entry they held. Records past
// the count, with their keys or without, are all a check may find. Keys are
// long, so that pages hold few of them and the run splits pages on every
// level and grows new roots many times; titles come in no order, so that
// splits happen in the middle of the trees too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "dbf/dbf_file.h"
#include "platform/file.h"
#include "tests/support/child_process.h"
#include "tests/support/engine_test.h"
#include "tools/dbftool/commands.h"
#include "tools/dbftool/index_access.h"
#include "tools/dbftool/table_check.h"

namespace {

namespace fs = std::filesystem;

// Appended under the protocol, each record goes out at once: a few dozen
// make hundreds of writes. Held alone, records (of about 1 KB) go out in
// runs, each with its keys; runs of 128 KB (kRunBytes, shorter than a
// table with indexes holds by itself) make several.
constexpr int kProtocolSongs = 40;
constexpr int kHeldSongs = 400;
constexpr int64_t kRunBytes = 128 * 1024;

// 37 is prime to both counts: the titles are a permutation of 0..songs-1.
std::string Title(int song, int songs) { return "Song " + std::to_string(song * 37 % songs); }

std::string Line(int song) {
  return "{\"TITLE\":\"" + Title(song, kProtocolSongs) +
         "\",\"LYRICS\":\"la la " + std::to_string(song) + "\",\"QTY\":" + std::to_string(song) +
         "}\n";
}

std::string Lines() {
  std::string text;
  for (int song = 0; song < kProtocolSongs; ++song) text += Line(song);
  return text;
}

// Where the child stops: before its n-th write from the moment it was set.
long writes_left = 0;
void StopBeforeWrite() {
  if (--writes_left == 0) _exit(42);
}

// dbftool append while another program holds the table open (the locking
// protocol, memos included); the table held alone under a lease; and opened
// exclusively.
enum class Mode { kProtocol, kLease, kExclusive };

class AppendStoppedTest : public EngineTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::ostringstream out;
    ASSERT_EQ(RunCreate(PathOf("base.dbf"), 4, {"TITLE:C:100", "LYRICS:M", "QTY:N:5", "NOTE:C:250", "MORE:C:250", "REST:C:250"}, 0, false,
                        out),
              0);
    for (const auto& [tag, expression] :
         {std::pair{"TITLE", "TITLE"}, std::pair{"UTITLE", "UPPER(TITLE)"},
          std::pair{"QTY", "QTY"}}) {
      IndexRequest request;
      request.tag = tag;
      request.expression = expression;
      ASSERT_EQ(RunIndex(PathOf("base.dbf"), request, out), 0) << out.str();
    }
  }

  // Appends every song to a copy of the base table in a child that stops
  // before its `stop`-th write; true when the run ended before that.
  bool AppendStoppingAt(long stop) {
    for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
      fs::copy_file(PathOf(std::string("base") + ext), PathOf(std::string("run") + ext),
                    fs::copy_options::overwrite_existing);
    }
    ChildProcess child([&](ChildProcess::Channel&) {
      if (GetParam() == Mode::kProtocol) {
        // dbftool append, while another open handle keeps the system from
        // giving it a lease.
        const int other = open(PathOf("run.dbf").c_str(), O_RDONLY);
        std::istringstream in(Lines());
        std::ostringstream out;
        writes_left = stop;
        platform::SetBeforeWriteHook(StopBeforeWrite);
        RunAppend(PathOf("run.dbf"), in, out);
        close(other);
        return 0;
      }
      TDbfFile table;
      table.SetIndexedHoldBackBytes(kRunBytes);
      if (GetParam() == Mode::kLease) {
        OpenTableWithIndexes(table, PathOf("run.dbf"), amSharedOpen);
        if (!table.BeginLease()) return 43;
      } else {
        OpenTableWithIndexes(table, PathOf("run.dbf"), amExclusiveOpen);
      }
      writes_left = stop;
      platform::SetBeforeWriteHook(StopBeforeWrite);
      for (int song = 0; song < kHeldSongs; ++song) {
        std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
        table.InitRecord(record.data());
        const std::string title = Title(song, kHeldSongs);
        table.SetFieldData(0, ftString, title.c_str(), record.data());
        const double qty = song;
        table.SetFieldData(2, ftFloat, &qty, record.data());
        table.AppendRecord(record.data());
      }
      table.StampHeader();
      table.Close();
      return 0;
    });
    const int status = child.Wait();
    EXPECT_TRUE(status == 0 || status == 42)
        << "exit status " << status << ", signal " << child.Signal();
    return status == 0;
  }
};

TEST_P(AppendStoppedTest, EveryCountedRecordHasItsKeysWhereverTheRunStops) {
  const std::set<std::string> tolerated = {"uncounted", "partial-record", "no-eof",
                                           "index-uncounted"};
  long stop = 1;
  for (; stop < 100000; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop));
    const bool finished = AppendStoppingAt(stop);
    CheckReport report = CheckTable(PathOf("run.dbf"));
    CheckIndexes(PathOf("run.dbf"), {}, report);
    std::string found;
    for (const CheckFinding& f : report.findings) {
      if (tolerated.count(f.code) == 0) {
        found += f.code + " (record " + std::to_string(f.record) + "): " + f.text + "\n";
      }
    }
    ASSERT_EQ(found, "");
    if (finished) break;
  }
  // Every write had its turn, and the runs wrote several times.
  EXPECT_GT(stop, 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, AppendStoppedTest,
                         ::testing::Values(Mode::kProtocol, Mode::kLease, Mode::kExclusive),
                         [](const auto& info) {
                           return info.param == Mode::kProtocol ? "Protocol"
                                  : info.param == Mode::kLease  ? "Lease"
                                                                : "Exclusive";
                         });

}  // namespace
