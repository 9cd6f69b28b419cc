// The table component in index order, over the converter's songs table
// (dBase IV, seven fields, a memo file; language driver 0x37, so that the
// title tag collates by its locale):
//
//   BM_Walk/{physical,key}/{exclusive,shared}
//       every record of 1,000,000 through the record set (First, then Next
//       until Eof, TITLE_1 read as text), in the order of the records and
//       in the order of the tag TITLE (UPPER(TITLE_1), 100-byte keys, the
//       titles in another order than the records). The key-order walk
//       should stay within 3x the physical one.
//   BM_Seek/{exclusive,shared}
//       SeekIndexValue of a random title in that tag: the record found
//       made the active one (index_bench measures the tag's own search).
//   BM_Append/{0,1,3}/{exclusive,shared}
//       100,000 songs records appended through the record set, each with a
//       1.5 KB lyric, to a table whose production index has no tag, one
//       (TITLE: UPPER(TITLE_1)) or three (and WRITER: UPPER(WRITER),
//       CATEGORY), all kept up to date. Exclusive as the converter's run
//       (the table held alone); shared as beside another program. With one
//       tag an exclusive append should cost at most 1.5x one without.
//
//   build/bench/order_bench
//   ORDER_BENCH_RECORDS=100000 build/bench/order_bench --benchmark_filter=Walk
//
// Tables live in TESSIVO_BENCH_DIR, else /dev/shm, else /tmp.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/conversion.h"
#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "dbf/new_table.h"
#include "index/index_file.h"
#include "recordset/fields.h"

namespace {

constexpr int kTitle1 = 0;
constexpr int kWriter = 3;
constexpr int kCategory = 6;
constexpr uint8_t kLangId850 = 0x37;
constexpr int kAppends = 100000;
constexpr size_t kLyricBytes = 1500;

int WalkRecords() {
  const char* env = std::getenv("ORDER_BENCH_RECORDS");
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 1000000;
}

// Titles in another order than the records: record i holds the number
// (i * 7919) mod n, which visits every number once for n prime to 7919.
std::string TitleOf(int i, int n) {
  char text[48];
  std::snprintf(text, sizeof text, "Song number %07lld",
                static_cast<long long>(static_cast<int64_t>(i) * 7919 % n));
  return text;
}

const char* kTagNames[] = {"TITLE", "WRITER", "CATEGORY"};
const char* kTagExpressions[] = {"UPPER(TITLE_1)", "UPPER(WRITER)", "CATEGORY"};

void AddTags(const std::string& path, int tags) {
  TDbfFile table;
  table.SetIndexFactory(MakeIndexFile);
  table.SetFileName(path);
  table.SetMode(amExclusiveOpen);
  table.Open();
  for (int i = 0; i < tags; ++i) table.OpenIndex(kTagNames[i], kTagExpressions[i], {}, true);
  if (!table.IndexError().empty()) std::fprintf(stderr, "%s\n", table.IndexError().c_str());
  table.Close();
}

void RemoveAll(const std::string& path) {
  RemoveTable(path);
  std::remove((path.substr(0, path.size() - 4) + ".mdx").c_str());
}

// The songs table of WalkRecords() records with its TITLE tag, built once.
const std::string& WalkTable() {
  static const std::string path = [] {
    const std::string p = TablePath("order_walk");
    const int n = WalkRecords();
    TDbfFile table;
    table.SetFileName(p);
    table.SetMode(amExclusiveCreate);
    table.SetTableFormat(tfDBase4);
    table.SetFileLangId(kLangId850);
    CreateTable(table, app::kSongsFields);
    std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
    for (int i = 0; i < n; ++i) {
      table.InitRecord(record.data());
      table.SetFieldData(kTitle1, ftString, TitleOf(i, n).c_str(), record.data());
      table.SetFieldData(kWriter, ftString, "Writer", record.data());
      table.AppendRecord(record.data());
    }
    table.WriteHeader();
    table.Close();
    AddTags(p, 1);
    return p;
  }();
  return path;
}

struct Cleanup {
  ~Cleanup() {
    for (const std::string& path : paths) RemoveAll(path);
  }
  std::vector<std::string> paths;
};

Cleanup& Files() {
  static Cleanup cleanup;
  return cleanup;
}

void BM_Walk(benchmark::State& state, bool key_order, bool exclusive) {
  const std::string& path = WalkTable();
  Files().paths.push_back(path);
  const int n = WalkRecords();
  bool wrong = false;
  for (auto _ : state) {
    TDbfTable table;
    table.SetExclusive(exclusive);
    table.SetTableName(path);
    if (key_order) table.SetIndexName("TITLE");
    table.Open();
    TField& title = table.FieldByName("TITLE_1");
    int64_t bytes = 0;
    int records = 0;
    std::string last;
    for (table.First(); !table.Eof(); table.Next()) {
      std::string text = title.AsString();
      if (key_order && text < last) wrong = true;
      bytes += static_cast<int64_t>(text.size());
      last = std::move(text);
      ++records;
    }
    benchmark::DoNotOptimize(bytes);
    table.Close();
    if (records != n) wrong = true;
  }
  if (wrong) state.SkipWithError("not every record, or not in key order");
  state.SetItemsProcessed(state.iterations() * n);
  SetFolderLabel(state);
}

void BM_Seek(benchmark::State& state, bool exclusive) {
  const std::string& path = WalkTable();
  const int n = WalkRecords();
  TDbfTable table;
  table.SetExclusive(exclusive);
  table.SetTableName(path);
  table.SetIndexName("TITLE");
  table.Open();
  std::mt19937 random(7);
  bool wrong = false;
  for (auto _ : state) {
    // The tag's key is the title in capitals.
    std::string title = TitleOf(static_cast<int>(random() % static_cast<unsigned>(n)), n);
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!table.SeekIndexValue(title, false)) wrong = true;
  }
  table.Close();
  if (wrong) state.SkipWithError("a title was not found");
  state.SetItemsProcessed(state.iterations());
}

void BM_Append(benchmark::State& state, bool exclusive) {
  const int tags = static_cast<int>(state.range(0));
  const std::string path = TablePath("order_append_" + std::to_string(tags));
  Files().paths.push_back(path);
  std::string lyric;
  while (lyric.size() < kLyricBytes) lyric += "Amazing grace, how sweet the sound\r\n";
  lyric.resize(kLyricBytes);
  std::mt19937 random(11);
  for (auto _ : state) {
    state.PauseTiming();
    RemoveAll(path);
    app::CreateSongsTable(path);
    if (tags > 0) AddTags(path, tags);
    TDbfTable other;  // shared: another handle has the table open
    if (!exclusive) {
      other.SetTableName(path);
      other.Open();
    }
    state.ResumeTiming();
    TDbfTable table;
    app::SetUpSongsTable(table);
    table.SetTableName(path);
    table.SetExclusive(exclusive);
    table.Open();
    TField& title = table.FieldByName("TITLE_1");
    TField& lyrics = table.FieldByName("LYRICS");
    TField& writer = table.FieldByName("WRITER");
    TField& category = table.FieldByName("CATEGORY");
    for (int i = 0; i < kAppends; ++i) {
      table.Append();
      title.SetAsString("Song " + std::to_string(random() % 1000000));
      lyrics.SetAsString(lyric);
      writer.SetAsString("Writer " + std::to_string(random() % 300));
      category.SetAsString(i % 3 == 0 ? "Hymn" : "Chorus");
      table.Post();
    }
    table.Close();
    state.PauseTiming();
    if (!exclusive) other.Close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
  SetFolderLabel(state);
}

void Once(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}

BENCHMARK_CAPTURE(BM_Walk, physical_exclusive, false, true)->Apply(Once);
BENCHMARK_CAPTURE(BM_Walk, key_exclusive, true, true)->Apply(Once);
BENCHMARK_CAPTURE(BM_Walk, physical_shared, false, false)->Apply(Once);
BENCHMARK_CAPTURE(BM_Walk, key_shared, true, false)->Apply(Once);
BENCHMARK_CAPTURE(BM_Seek, exclusive, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Seek, shared, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Append, exclusive, true)->Arg(0)->Arg(1)->Arg(3)->Apply(Once);
BENCHMARK_CAPTURE(BM_Append, shared, false)->Arg(0)->Arg(1)->Arg(3)->Apply(Once);

}  // namespace

int main(int argc, char** argv) { return RunBenchMain(argc, argv); }
