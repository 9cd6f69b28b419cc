// The table component on the songs table with and without company, through
// its public interface (Append, fields, Post; First, Next, every field read
// and every memo read), 100,000 records each:
//
//   BM_AppendMemo     records appended with a 1.5 KB lyrics memo each
//   BM_AppendPlain    records appended without a memo
//   BM_ReadAll        every field and memo of every record
//
// each in four ways of having the table:
//
//   exclusive         SetExclusive(true)
//   shared_alone      the default (shared), no other process on the table
//   shared_idle       shared, while a second process holds the table open
//                     and does nothing
//   shared_appending  shared, while a second process appends records (no
//                     memo) one after the other
//
// The second process is this program started again with
// --second=idle|append TABLE; it opens the table through the component,
// says so on its standard output and runs until its standard input closes.
// items_per_second is records per second of this process.
//
//   build/bench/sharing_bench
//   TESSIVO_BENCH_DIR=/tmp build/bench/sharing_bench --benchmark_filter=Read
//
// Tables live in TESSIVO_BENCH_DIR, else /dev/shm, else /tmp.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dataset/dbf_table.h"
#include "recordset/fields.h"

namespace {

// TESSIVO_BENCH_RECORDS sets another count (a small one to count system
// calls with strace -c).
const int kRecords = [] {
  const char* env = std::getenv("TESSIVO_BENCH_RECORDS");
  const int n = env != nullptr ? std::atoi(env) : 0;
  return n > 0 ? n : 100000;
}();
constexpr int kLyricsBytes = 1536;

enum class Company { kNone, kIdle, kAppending };

std::string Lyrics(int i) {
  static const char kVerse[] =
      "Amazing grace, how sweet the sound\r\nThat saved a wretch like me\r\n"
      "I once was lost, but now am found\r\nWas blind, but now I see\r\n";
  std::string text(kLyricsBytes, ' ');
  for (int k = 0; k < kLyricsBytes; ++k) text[k] = kVerse[k % (sizeof kVerse - 1)];
  const std::string head = std::to_string(i);
  text.replace(0, head.size(), head);
  return text;
}

void AppendSongs(TDbfTable& table, int count, bool memo) {
  TField& title = table.FieldByName("TITLE_1");
  TField& writer = table.FieldByName("WRITER");
  TField& key = table.FieldByName("KEY");
  TField& lyrics = table.FieldByName("LYRICS");
  for (int i = 0; i < count; ++i) {
    table.Append();
    title.SetAsString("Song number " + std::to_string(i));
    writer.SetAsString("Writer " + std::to_string(i % 997));
    key.SetAsString(i % 2 ? "G" : "D");
    if (memo) lyrics.SetAsString(Lyrics(i));
    table.Post();
  }
}

// The second process: this program again, with --second. Its standard
// input is a pipe whose closing ends it.
class SecondProcess {
 public:
  SecondProcess(Company company, const std::string& path) {
    if (company == Company::kNone) return;
    pid_ = -1;
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      const char* how = company == Company::kIdle ? "--second=idle" : "--second=append";
      execl("/proc/self/exe", "sharing_bench", how, path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_child_ = to_child[1];
    char ready = 0;
    ok_ = read(from_child[0], &ready, 1) == 1 && ready == 'o';
    close(from_child[0]);
  }
  ~SecondProcess() {
    if (pid_ <= 0) return;
    close(to_child_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // True when there is no second process to start, or it has the table.
  bool started() const { return pid_ == 0 || (pid_ > 0 && ok_); }

 private:
  pid_t pid_ = 0;  // 0: none wanted; -1: could not start
  int to_child_ = -1;
  bool ok_ = false;
};

int RunSecond(const char* how, const char* path) {
  TDbfTable table;
  table.SetTableName(path);
  table.Open();
  table.First();
  if (std::fwrite("o", 1, 1, stdout) != 1 || std::fflush(stdout) != 0) return 1;
  if (std::strcmp(how, "--second=append") == 0) {
    // Appends until the first process closes our standard input.
    TField& title = table.FieldByName("TITLE_1");
    for (int i = 0;; ++i) {
      fd_set in;
      FD_ZERO(&in);
      FD_SET(0, &in);
      struct timeval now = {0, 0};
      if (select(1, &in, nullptr, nullptr, &now) != 0) break;
      table.Append();
      title.SetAsString("Second " + std::to_string(i));
      table.Post();
    }
  } else {
    char c;
    while (read(0, &c, 1) == 1) {
    }
  }
  table.Close();
  return 0;
}

void BM_Append(benchmark::State& state, bool exclusive, Company company, bool memo) {
  const std::string path = TablePath("append");
  bool wrong = false;
  for (auto _ : state) {
    state.PauseTiming();
    app::CreateSongsTable(path);
    {
      SecondProcess second(company, path);
      if (!second.started()) wrong = true;
      state.ResumeTiming();
      TDbfTable table;
      table.SetExclusive(exclusive);
      table.SetTableName(path);
      table.Open();
      AppendSongs(table, kRecords, memo);
      table.Close();
      state.PauseTiming();
    }
    RemoveTable(path);
    state.ResumeTiming();
  }
  if (wrong) state.SkipWithError("the second process did not start");
  state.SetItemsProcessed(state.iterations() * kRecords);
  SetFolderLabel(state);
}

// The table to read, built once and removed at exit.
const std::string& ReadTable() {
  struct Table {
    std::string path = TablePath("read");
    Table() {
      app::CreateSongsTable(path);
      TDbfTable table;
      table.SetExclusive(true);
      table.SetTableName(path);
      table.Open();
      AppendSongs(table, kRecords, /*memo=*/true);
      table.Close();
    }
    ~Table() { RemoveTable(path); }
  };
  static Table table;
  return table.path;
}

void BM_ReadAll(benchmark::State& state, bool exclusive, Company company) {
  const std::string& path = ReadTable();
  bool wrong = false;
  SecondProcess second(company, path);
  if (!second.started()) wrong = true;
  for (auto _ : state) {
    TDbfTable table;
    table.SetExclusive(exclusive);
    table.SetTableName(path);
    table.Open();
    const int columns = table.FieldCount();
    int64_t bytes = 0;
    int records = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      for (int c = 0; c < columns; ++c) bytes += static_cast<int64_t>(table.Fields()[c].AsString().size());
      ++records;
    }
    benchmark::DoNotOptimize(bytes);
    table.Close();
    if (records < kRecords || bytes < int64_t{kRecords} * kLyricsBytes) wrong = true;
  }
  if (wrong) state.SkipWithError("the table did not read back as written");
  state.SetItemsProcessed(state.iterations() * kRecords);
  SetFolderLabel(state);
}

void Once(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

#define SHARING_ROWS(work, ...)                                                              \
  BENCHMARK_CAPTURE(work, exclusive, true, Company::kNone __VA_ARGS__)->Apply(Once);         \
  BENCHMARK_CAPTURE(work, shared_alone, false, Company::kNone __VA_ARGS__)->Apply(Once);     \
  BENCHMARK_CAPTURE(work, shared_idle, false, Company::kIdle __VA_ARGS__)->Apply(Once);      \
  BENCHMARK_CAPTURE(work, shared_appending, false, Company::kAppending __VA_ARGS__)->Apply(Once)

void BM_AppendMemo(benchmark::State& state, bool exclusive, Company company) {
  BM_Append(state, exclusive, company, /*memo=*/true);
}
void BM_AppendPlain(benchmark::State& state, bool exclusive, Company company) {
  BM_Append(state, exclusive, company, /*memo=*/false);
}

SHARING_ROWS(BM_AppendMemo);
SHARING_ROWS(BM_AppendPlain);
SHARING_ROWS(BM_ReadAll);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--second=", 9) == 0) return RunSecond(argv[1], argv[2]);
  return RunBenchMain(argc, argv);
}
