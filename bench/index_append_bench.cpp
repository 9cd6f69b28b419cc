// What keeping index tags costs an append, at the table file: the songs
// table (app::kSongsFields, a 1.5 KB lyrics memo each record) appended to
// record by record with 0, 1 or 3 tags of its production index kept up to
// date, as the converter's run that holds the table alone appends; shared
// with a lease (as dbftool append and the window do when nobody else has
// the table open), and shared under the locking protocol.
//
//   build/bench/index_append_bench
//   build/bench/index_append_bench --benchmark_filter=exclusive/1
//
// The tags: TITLE (UPPER(TITLE_1), 100 bytes, collated by the table's
// language driver), WRITER (WRITER, 100 bytes), and KEYCAT (KEY+CATEGORY,
// 50 bytes); the byte_order runs give the table no language driver, so
// that they compare byte by byte. Titles arrive in no key order ("Song 1", "Song 10", ...), as
// files of a folder do. items_per_second is records per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dbf/dbf_file.h"
#include "dbf/memo_file.h"
#include "dbf/new_table.h"
#include "index/index_file.h"
#include "platform/stream.h"

namespace {

constexpr int kLyricsBytes = 1536;
constexpr int kTitle1 = 0;
constexpr int kLyrics = 2;
constexpr int kWriter = 3;
constexpr int kCopyright = 4;
constexpr int kKey = 5;
constexpr int kCategory = 6;

struct Tag {
  const char* name;
  const char* expression;
};
constexpr Tag kTags[] = {
    {"TITLE", "UPPER(TITLE_1)"}, {"WRITER", "WRITER"}, {"KEYCAT", "KEY+CATEGORY"}};

void RemoveFiles(const std::string& path) {
  RemoveTable(path);
  std::remove((path.substr(0, path.size() - 4) + ".mdx").c_str());
}

// A new songs table with `tags` tags, closed; then `count` appends in
// `mode`, a header write and close, as the table component does. With
// `byte_order`, the table names no language driver and its character keys
// compare byte by byte; with `lease`, the shared table is held alone.
void AppendSongs(const std::string& path, TFileAccessMode mode, int count, int tags,
                 bool byte_order, bool lease, benchmark::State& state) {
  state.PauseTiming();
  RemoveFiles(path);
  {
    TDbfFile table;
    table.SetFileName(path);
    table.SetMode(amExclusiveCreate);
    table.SetTableFormat(tfDBase4);
    CreateTable(table, app::kSongsFields);
    if (byte_order) {
      table.Header()[29] = 0;  // the language driver
      table.WriteHeader();
    }
    table.Close();
  }
  if (tags > 0) {
    TDbfFile table;
    table.SetIndexFactory(MakeIndexFile);
    table.SetFileName(path);
    table.SetMode(amExclusiveOpen);
    table.Open();
    for (int t = 0; t < tags; ++t) table.OpenIndex(kTags[t].name, kTags[t].expression, {}, true);
    if (!table.IndexError().empty()) state.SkipWithError(table.IndexError().c_str());
    table.Close();
  }
  state.ResumeTiming();

  TDbfFile table;
  table.SetIndexFactory(MakeIndexFile);
  table.SetFileName(path);
  table.SetMode(mode);
  table.Open();
  if (lease && !table.BeginLease()) state.SkipWithError("no lease");
  TMemoFile* memo_file = table.MemoFile();
  std::vector<uint8_t> record(static_cast<size_t>(table.RecordSize()));
  platform::MemoryStream lyrics;
  lyrics.data().assign(kLyricsBytes, 'a');
  char text[64];
  for (int i = 0; i < count; ++i) {
    table.InitRecord(record.data());
    std::snprintf(text, sizeof text, "Song %d", i);
    table.SetFieldData(kTitle1, ftString, text, record.data());
    std::snprintf(text, sizeof text, "Writer %d", (i * 7919) % 997);
    table.SetFieldData(kWriter, ftString, text, record.data());
    table.SetFieldData(kCopyright, ftString, "Public domain", record.data());
    table.SetFieldData(kKey, ftString, i % 2 ? "G" : "D", record.data());
    table.SetFieldData(kCategory, ftString, i % 3 ? "Hymn" : "Carol", record.data());
    std::snprintf(text, sizeof text, "%010d", i);
    std::memcpy(lyrics.data().data(), text, 10);
    int32_t block = 0;
    memo_file->WriteMemo(block, 0, lyrics);
    table.SetFieldData(kLyrics, ftInteger, &block, record.data());
    table.AppendRecord(record.data());
  }
  table.WriteHeader();
  table.Close();
}

void BM_AppendWithTags(benchmark::State& state, TFileAccessMode mode, bool byte_order,
                       bool lease = false) {
  const int tags = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const std::string path = TablePath("index_append");
  for (auto _ : state) AppendSongs(path, mode, count, tags, byte_order, lease, state);
  RemoveFiles(path);
  state.SetItemsProcessed(state.iterations() * count);
  SetFolderLabel(state);
}

BENCHMARK_CAPTURE(BM_AppendWithTags, exclusive, amExclusiveOpen, false)
    ->ArgsProduct({{0, 1, 3}, {100000}})
    ->ArgNames({"tags", "records"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AppendWithTags, exclusive_byte_order, amExclusiveOpen, true)
    ->ArgsProduct({{1, 3}, {100000}})
    ->ArgNames({"tags", "records"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AppendWithTags, shared_alone, amSharedOpen, false, true)
    ->ArgsProduct({{0, 1, 3}, {100000}})
    ->ArgNames({"tags", "records"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AppendWithTags, shared, amSharedOpen, false)
    ->ArgsProduct({{0, 1, 3}, {10000}})
    ->ArgNames({"tags", "records"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return RunBenchMain(argc, argv); }
