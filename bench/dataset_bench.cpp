// The table component over the converter's songs table (dBase IV, seven
// fields, memo references left empty), in three measurements:
//
//   BM_OpenFirstRows/N/R open a table of N records and show its first R
//                        rows (1: the record set alone; 25: a grid), then
//                        close. Counters: reads_at_open and bytes_at_open
//                        are the read system calls and bytes read by the
//                        open and the first rows (from /proc/self/io), which
//                        must not grow with N.
//   BM_WalkFile          every record read with the table file alone
//                        (ReadRecord, then TITLE_1 decoded).
//   BM_WalkTable         every record through the record set (First, then
//                        Next until Eof, TITLE_1 read as text).
//
// The walks run on 1,000,000 records in the component's default shared
// mode and in exclusive mode, for a table in code page 850 (the default
// language driver of an English system, so every text is converted) and in
// 1252 (the system's own: copied). items_per_second is records per second;
// the component's walk should stay within 3x of the table file's.
//
//   build/bench/dataset_bench
//   TESSIVO_BENCH_DIR=/tmp build/bench/dataset_bench --benchmark_filter=Open
//
// Tables live in TESSIVO_BENCH_DIR, else /dev/shm, else /tmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "dbf/new_table.h"
#include "recordset/data_source.h"

namespace {

constexpr int kTitle1 = 0;
constexpr int kWalkRecords = 1000000;
constexpr uint8_t kLangId850 = 0x37;
constexpr uint8_t kLangId1252 = 0x03;

struct IoCounts {
  int64_t reads = 0;  // read system calls
  int64_t bytes = 0;  // bytes read
};

IoCounts ReadIoCounts() {
  IoCounts counts;
  FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return counts;
  char line[128];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long value = 0;
    if (std::sscanf(line, "syscr: %lld", &value) == 1) counts.reads = value;
    if (std::sscanf(line, "rchar: %lld", &value) == 1) counts.bytes = value;
  }
  std::fclose(f);
  return counts;
}

// Builds the songs table with `count` records (titles "Song number N").
void BuildSongs(const std::string& path, int count, uint8_t lang_id) {
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(amExclusiveCreate);
  table.SetTableFormat(tfDBase4);
  table.SetFileLangId(lang_id);
  CreateTable(table, app::kSongsFields);
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  char text[64];
  for (int i = 0; i < count; ++i) {
    table.InitRecord(record.data());
    std::snprintf(text, sizeof text, "Song number %d", i);
    table.SetFieldData(kTitle1, ftString, text, record.data());
    table.SetFieldData(3, ftString, "Writer", record.data());
    table.SetFieldData(5, ftString, i % 2 ? "G" : "D", record.data());
    table.AppendRecord(record.data());
  }
  table.WriteHeader();
  table.Close();
}

// Tables built once per (count, code page) and removed at exit.
class Tables {
 public:
  ~Tables() {
    for (const auto& [key, path] : paths_) RemoveTable(path);
  }
  const std::string& Get(int count, uint8_t lang_id) {
    const auto key = std::make_pair(count, lang_id);
    auto it = paths_.find(key);
    if (it != paths_.end()) return it->second;
    std::string path =
        TablePath("dataset_" + std::to_string(count) + "_" + std::to_string(lang_id));
    BuildSongs(path, count, lang_id);
    return paths_.emplace(key, path).first->second;
  }

 private:
  std::map<std::pair<int, uint8_t>, std::string> paths_;
};

Tables& BenchTables() {
  static Tables tables;
  return tables;
}

void BM_OpenFirstRows(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  const std::string& path = BenchTables().Get(count, kLangId850);
  IoCounts total;
  bool wrong = false;
  for (auto _ : state) {
    TDbfTable table;
    TDataSource source;
    TDataLink grid;  // a grid's rows: the data set keeps this many buffers filled
    grid.SetBufferCount(rows);
    grid.SetDataSource(&source);
    source.SetDataSet(&table);
    table.SetTableName(path);
    const IoCounts before = ReadIoCounts();
    table.Open();
    const IoCounts after = ReadIoCounts();
    total.reads += after.reads - before.reads;
    total.bytes += after.bytes - before.bytes;
    if (grid.RecordCount() != rows || table.FieldByName("TITLE_1").AsString() != "Song number 0") {
      wrong = true;
    }
    state.PauseTiming();
    table.Close();
    state.ResumeTiming();
  }
  if (wrong) state.SkipWithError("the first rows were not shown");
  const double n = static_cast<double>(state.iterations());
  state.counters["reads_at_open"] = static_cast<double>(total.reads) / n;
  state.counters["bytes_at_open"] = static_cast<double>(total.bytes) / n;
  SetFolderLabel(state);
}

void BM_WalkFile(benchmark::State& state, TFileAccessMode mode, uint8_t lang_id) {
  const std::string& path = BenchTables().Get(kWalkRecords, lang_id);
  bool wrong = false;
  for (auto _ : state) {
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(mode);
    table.Open();
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    std::vector<char> title(static_cast<size_t>(table.FieldDefs()[kTitle1].Size()) + 1);
    const int32_t records = table.GetRecordCount();
    int64_t bytes = 0;
    for (int32_t n = 1; n <= records; ++n) {
      table.ReadRecord(n, record.data());
      table.GetFieldData(kTitle1, ftString, title.data(), record.data());
      bytes += static_cast<int64_t>(std::strlen(title.data()));
    }
    benchmark::DoNotOptimize(bytes);
    table.Close();
    if (records != kWalkRecords) wrong = true;
  }
  if (wrong) state.SkipWithError("wrong record count");
  state.SetItemsProcessed(state.iterations() * kWalkRecords);
  SetFolderLabel(state);
}

void BM_WalkTable(benchmark::State& state, bool exclusive, uint8_t lang_id) {
  const std::string& path = BenchTables().Get(kWalkRecords, lang_id);
  bool wrong = false;
  for (auto _ : state) {
    TDbfTable table;
    table.SetExclusive(exclusive);
    table.SetTableName(path);
    table.Open();
    TField& title = table.FieldByName("TITLE_1");
    int64_t bytes = 0;
    int records = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      bytes += static_cast<int64_t>(title.AsString().size());
      ++records;
    }
    benchmark::DoNotOptimize(bytes);
    table.Close();
    if (records != kWalkRecords) wrong = true;
  }
  if (wrong) state.SkipWithError("wrong record count");
  state.SetItemsProcessed(state.iterations() * kWalkRecords);
  SetFolderLabel(state);
}

void Walk(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OpenFirstRows)
    ->ArgsProduct({{1000, 100000, 1000000}, {1, 25}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WalkFile, shared_cp850, amSharedOpen, kLangId850)->Apply(Walk);
BENCHMARK_CAPTURE(BM_WalkTable, shared_cp850, false, kLangId850)->Apply(Walk);
BENCHMARK_CAPTURE(BM_WalkFile, exclusive_cp850, amExclusiveOpen, kLangId850)->Apply(Walk);
BENCHMARK_CAPTURE(BM_WalkTable, exclusive_cp850, true, kLangId850)->Apply(Walk);
BENCHMARK_CAPTURE(BM_WalkFile, exclusive_cp1252, amExclusiveOpen, kLangId1252)->Apply(Walk);
BENCHMARK_CAPTURE(BM_WalkTable, exclusive_cp1252, true, kLangId1252)->Apply(Walk);

}  // namespace

int main(int argc, char** argv) { return RunBenchMain(argc, argv); }
