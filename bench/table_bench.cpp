// Throughput of the table file on the converter's songs table: a dBase IV
// table with a DBT memo file,
//
//   TITLE_1 C 100, TITLE_2 C 100, LYRICS M, WRITER C 100, COPYRIGHT C 100,
//   KEY C 20, CATEGORY C 30,
//
// appended to record by record (four character fields and a 1.5 KB lyrics
// memo each) and read back whole, every field decoded and every memo read.
//
//   build/bench/table_bench                      # all of it
//   build/bench/table_bench --benchmark_filter=Read
//   TESSIVO_BENCH_DIR=/tmp build/bench/table_bench
//
// Tables live in TESSIVO_BENCH_DIR, else /dev/shm (memory, so that the
// engine is measured rather than the disk), else /tmp; the folder in use is
// printed in the context lines and in each result's label.
//
// Counters: items_per_second is records per second; peak_rss_mb is the
// process's peak resident size so far (ru_maxrss, which only ever grows, so
// a 100k run that shows the figure of the 10k run before it allocated
// nothing more); rss_growth_kb is how much the resident size grew from a
// tenth of the way through the records to the end of the last iteration,
// which stays near 0 when memory does not grow with the table.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "platform/stream.h"

namespace {

constexpr int kLyricsBytes = 1536;

// Columns of the songs table (app::kSongsFields).
constexpr int kTitle1 = 0;
constexpr int kLyrics = 2;
constexpr int kWriter = 3;
constexpr int kCopyright = 4;
constexpr int kKey = 5;

// Resident set size now, in KiB.
int64_t CurrentRssKb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long size = 0, resident = 0;
  int got = std::fscanf(f, "%ld %ld", &size, &resident);
  std::fclose(f);
  if (got != 2) return 0;
  return static_cast<int64_t>(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

double PeakRssMb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// The lyrics of song `i`: 1.5 KB of verse whose first bytes name the song.
void MakeLyrics(std::vector<uint8_t>& lyrics, int i) {
  static const std::vector<uint8_t> kText = [] {
    static const char kVerse[] =
        "Amazing grace, how sweet the sound\r\nThat saved a wretch like me\r\n"
        "I once was lost, but now am found\r\nWas blind, but now I see\r\n";
    std::vector<uint8_t> text(kLyricsBytes);
    for (int k = 0; k < kLyricsBytes; ++k) text[k] = kVerse[k % (sizeof kVerse - 1)];
    return text;
  }();
  lyrics = kText;
  char head[16];
  int n = std::snprintf(head, sizeof head, "%010d", i);
  std::memcpy(lyrics.data(), head, static_cast<size_t>(n));
}

// Creates the songs table at `path` in `mode` (a create mode), appends
// `count` records and closes it as the table component does: header write
// (date, count, end-of-file byte), then close. Notes the resident size a
// tenth of the way through in *rss_early when that is still 0.
void BuildSongs(const std::string& path, TFileAccessMode mode, int count,
                int64_t* rss_early = nullptr) {
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(mode);
  table.SetTableFormat(tfDBase4);
  CreateTable(table, app::kSongsFields);
  TMemoFile* memo_file = table.MemoFile();

  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  platform::MemoryStream lyrics;
  char text[64];
  for (int i = 0; i < count; ++i) {
    if (rss_early != nullptr && *rss_early == 0 && i == count / 10) *rss_early = CurrentRssKb();
    table.InitRecord(record.data());
    std::snprintf(text, sizeof text, "Song number %d", i);
    table.SetFieldData(kTitle1, ftString, text, record.data());
    std::snprintf(text, sizeof text, "Writer %d", i % 997);
    table.SetFieldData(kWriter, ftString, text, record.data());
    table.SetFieldData(kCopyright, ftString, "Public domain", record.data());
    table.SetFieldData(kKey, ftString, i % 2 ? "G" : "D", record.data());
    MakeLyrics(lyrics.data(), i);
    int32_t block = 0;
    memo_file->WriteMemo(block, 0, lyrics);
    table.SetFieldData(kLyrics, ftInteger, &block, record.data());
    table.AppendRecord(record.data());
  }
  table.WriteHeader();
  table.Close();
}

void BM_Append(benchmark::State& state, TFileAccessMode mode) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = TablePath("append");
  int64_t rss_early = 0;
  for (auto _ : state) {
    BuildSongs(path, mode, count, &rss_early);
    state.PauseTiming();
    RemoveTable(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["peak_rss_mb"] = PeakRssMb();
  state.counters["rss_growth_kb"] = static_cast<double>(CurrentRssKb() - rss_early);
  SetFolderLabel(state);
}

// Tables to read, built once per record count and removed at exit.
class ReadTables {
 public:
  ~ReadTables() {
    for (const auto& [count, path] : paths_) RemoveTable(path);
  }
  const std::string& Get(int count) {
    auto it = paths_.find(count);
    if (it != paths_.end()) return it->second;
    std::string path = TablePath("read_" + std::to_string(count));
    BuildSongs(path, amExclusiveCreate, count);
    return paths_.emplace(count, path).first->second;
  }

 private:
  std::map<int, std::string> paths_;
};

ReadTables& Tables() {
  static ReadTables tables;
  return tables;
}

void BM_Read(benchmark::State& state, TFileAccessMode mode) {
  const int count = static_cast<int>(state.range(0));
  const std::string& path = Tables().Get(count);

  std::vector<std::vector<char>> text;  // one Size() + 1 buffer per column
  platform::MemoryStream memo;
  int64_t rss_early = 0;
  bool wrong = false;
  for (auto _ : state) {
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(mode);
    table.Open();
    const TDbfFieldDefs& defs = table.FieldDefs();
    const int columns = defs.Count();
    text.resize(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) text[c].resize(static_cast<size_t>(defs[c].Size()) + 1);
    TMemoFile* memo_file = table.MemoFile();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));

    const int32_t records = table.GetRecordCount();
    int64_t memo_bytes = 0;
    int64_t text_bytes = 0;
    for (int32_t n = 1; n <= records; ++n) {
      if (n == records / 10 && rss_early == 0) rss_early = CurrentRssKb();
      table.ReadRecord(n, record.data());
      for (int c = 0; c < columns; ++c) {
        if (defs[c].IsBlobType()) {
          int32_t block = 0;
          if (table.GetFieldData(c, ftInteger, &block, record.data())) {
            memo_file->ReadMemo(block, memo);
            memo_bytes += memo.Size();
          }
        } else if (table.GetFieldData(c, ftString, text[c].data(), record.data())) {
          text_bytes += static_cast<int64_t>(std::strlen(text[c].data()));
        }
      }
      benchmark::DoNotOptimize(text_bytes);
    }
    table.Close();
    if (records != count || memo_bytes != int64_t{count} * kLyricsBytes) wrong = true;
  }
  if (wrong) state.SkipWithError("the table did not read back as written");
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["peak_rss_mb"] = PeakRssMb();
  state.counters["rss_growth_kb"] = static_cast<double>(CurrentRssKb() - rss_early);
  SetFolderLabel(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Append, exclusive, amExclusiveCreate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Append, shared, amSharedCreate)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, readonly, amReadOnly)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Read, exclusive, amExclusiveOpen)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) { return RunBenchMain(argc, argv); }
