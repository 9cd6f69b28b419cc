// The batch conversion of 10,000 lyric files of about 1.5 KB through the
// same code path as the window's Convert button (app::ConvertFiles on a
// TDbfTable with the songs fields: encoding detection, the characters the
// table holds, the backup check), beside the limit: a plain loop that
// opens and reads every file and writes as many bytes to two output files
// as the conversion writes to the table and its memo file.
//
//   build/bench/convert_bench
//   TESSIVO_BENCH_DIR=/tmp build/bench/convert_bench
//   TESSIVO_BENCH_UTF8=1 build/bench/convert_bench   (lyrics in UTF-8)
//
// BM_Convert/3 and /4 run as /0 does on a songs table whose production
// index (songs.mdx beside it) holds one tag (UPPER(TITLE_1)) or three (and
// UPPER(WRITER), CATEGORY), which the conversion keeps up to date.
//
// The workspace lives in TESSIVO_BENCH_DIR, else /dev/shm, else /tmp.
// items_per_second is files per second; the ratio of the two times is
// printed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/conversion.h"
#include "app/songs_table.h"
#include "bench/bench_folder.h"
#include "dataset/dbf_table.h"
#include "dbf/dbf_file.h"
#include "index/index_file.h"

namespace {

constexpr int kFiles = 10000;
constexpr size_t kLyricBytes = 1500;

// A workspace with the blank songs table as base copy and kFiles lyrics;
// `tags` tags in the base copy's production index.
class Workspace {
 public:
  explicit Workspace(int tags = 0) {
    std::string pattern = BenchFolder() + "/lyrdex-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern + "/";
    for (const char* folder :
         {"Database", "converted2db", "files2convert", "notConverted", "plain"}) {
      std::filesystem::create_directories(root_ + folder);
    }
    app::CreateSongsTable(root_ + "Database/songs.dbf");
    if (tags > 0) {
      TDbfFile table;
      table.SetIndexFactory(MakeIndexFile);
      table.SetFileName(root_ + "Database/songs.dbf");
      table.SetMode(amExclusiveOpen);
      table.Open();
      const char* kTags[][2] = {
          {"TITLE", "UPPER(TITLE_1)"}, {"WRITER", "UPPER(WRITER)"}, {"CATEGORY", "CATEGORY"}};
      for (int i = 0; i < tags && i < 3; ++i) table.OpenIndex(kTags[i][0], kTags[i][1], {}, true);
      table.Close();
    }
    // TESSIVO_BENCH_UTF8=1: lyrics in UTF-8 with accents, curly quotes and
    // dashes, which take the way through decoding and the table's code page.
    const char* utf8 = std::getenv("TESSIVO_BENCH_UTF8");
    const std::string verse =
        utf8 != nullptr && *utf8 == '1'
            ? "Amazing grace, how sweet the sound\nThat saved a wretch like me\n"
              "“Café” au lait — déjà vu, it’s…\nWas blind, but now I see\n"
            : "Amazing grace, how sweet the sound\nThat saved a wretch like me\n"
              "I once was lost, but now am found\nWas blind, but now I see\n";
    std::string text;
    while (text.size() < kLyricBytes) text += verse;
    text.resize(kLyricBytes);
    for (int i = 0; i < kFiles; ++i) {
      std::ofstream(root_ + "files2convert/Song " + std::to_string(i) + ".txt",
                    std::ios::binary)
          << text;
    }
    setenv("LYRDEX_ROOT", root_.c_str(), 1);
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

Workspace& TheWorkspace(int tags = 0) {
  static Workspace plain;
  if (tags == 0) return plain;
  static Workspace one(1);
  static Workspace three(3);
  return tags == 1 ? one : three;
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

double g_convert_seconds = 0;
double g_limit_seconds = 0;
double g_exclusive_seconds = 0;
double g_shared_seconds = 0;
double g_one_tag_seconds = 0;
double g_three_tags_seconds = 0;
int64_t g_table_bytes = 0;
int64_t g_memo_bytes = 0;

// state.range(0): 0 runs as the window does (the run holds the fresh
// working copy alone: no locks, appends written in large pieces); 1 opens
// the table exclusively from the start (the same, for comparison); 2 runs
// on another table that a second handle keeps open, so that the run
// appends in shared mode (record and header locks, the header re-read and
// written for every record). Case 2 appends to a table that grows with
// every iteration.
void BM_Convert(benchmark::State& state) {
  const int tags = state.range(0) == 3 ? 1 : state.range(0) == 4 ? 3 : 0;
  Workspace& workspace = TheWorkspace(tags);
  setenv("LYRDEX_ROOT", workspace.root().c_str(), 1);
  const bool held_elsewhere = state.range(0) == 2;
  const std::string other = workspace.root() + "plain/songs.dbf";
  if (held_elsewhere && !std::filesystem::exists(other)) app::CreateSongsTable(other);
  int converted = 0;
  for (auto _ : state) {
    // Every iteration starts from a working copy without records, as a
    // first run does: one that holds the last iteration's would be backed
    // up first (a copy of the table and memo file), which is not what this
    // measures.
    state.PauseTiming();
    for (const char* name : {"songs.dbf", "songs.dbt", "songs.mdx"}) {
      if (!std::filesystem::exists(workspace.root() + "Database/" + name)) continue;
      std::filesystem::copy_file(workspace.root() + "Database/" + name,
                                 workspace.root() + "converted2db/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    state.ResumeTiming();
    TDbfTable holder;
    if (held_elsewhere) {
      holder.SetTableName(other);
      holder.Open();
    }
    TDbfTable table;
    app::SetUpSongsTable(table);
    table.SetExclusive(state.range(0) == 1);
    if (held_elsewhere) {
      table.SetFilePath(workspace.root() + "plain/");
      table.SetTableName("songs.dbf");
    }
    app::ConversionView view;
    view.converted = [&converted](int n) { converted = n; };
    app::ConvertFiles(table, view);
    table.Close();
  }
  if (converted != kFiles) state.SkipWithError("not every file was converted");
  if (held_elsewhere) return;
  state.SetItemsProcessed(state.iterations() * kFiles);
  if (tags > 0) {
    state.counters["mdx_kb"] =
        static_cast<double>(FileSize(workspace.root() + "converted2db/songs.mdx")) / 1024;
    return;
  }
  g_table_bytes = FileSize(workspace.root() + "converted2db/songs.dbf") -
                  FileSize(workspace.root() + "Database/songs.dbf");
  g_memo_bytes = FileSize(workspace.root() + "converted2db/songs.dbt") -
                 FileSize(workspace.root() + "Database/songs.dbt");
  state.counters["table_kb"] = static_cast<double>(g_table_bytes) / 1024;
  state.counters["memo_kb"] = static_cast<double>(g_memo_bytes) / 1024;
}

// The limit: read every file once (open, read, close), write the table's
// and the memo file's share of bytes per file to two files.
void BM_PlainLoop(benchmark::State& state) {
  Workspace& workspace = TheWorkspace();
  if (g_table_bytes == 0) {
    state.SkipWithError("run BM_Convert first");
    return;
  }
  const std::string inbox = workspace.root() + "files2convert/";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    files.push_back(entry.path().string());
  }
  const size_t record_share = static_cast<size_t>(g_table_bytes) / files.size();
  const size_t memo_share = static_cast<size_t>(g_memo_bytes) / files.size();
  std::vector<char> buffer(1 << 16);
  std::string record(record_share, ' ');
  for (auto _ : state) {
    FILE* table = std::fopen((workspace.root() + "plain/table").c_str(), "wb");
    FILE* memo = std::fopen((workspace.root() + "plain/memo").c_str(), "wb");
    for (const std::string& path : files) {
      FILE* in = std::fopen(path.c_str(), "rb");
      size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
      std::fclose(in);
      std::string block(buffer.data(), std::min(n, memo_share));
      block.resize(memo_share, '\0');
      std::fwrite(block.data(), 1, block.size(), memo);
      std::fwrite(record.data(), 1, record.size(), table);
    }
    std::fclose(memo);
    std::fclose(table);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      double seconds = run.GetAdjustedRealTime() / 1e3;  // ms -> s (Unit set below)
      if (run.benchmark_name().find("BM_Convert/0") == 0) g_convert_seconds = seconds;
      if (run.benchmark_name().find("BM_Convert/1") == 0) g_exclusive_seconds = seconds;
      if (run.benchmark_name().find("BM_Convert/2") == 0) g_shared_seconds = seconds;
      if (run.benchmark_name().find("BM_Convert/3") == 0) g_one_tag_seconds = seconds;
      if (run.benchmark_name().find("BM_Convert/4") == 0) g_three_tags_seconds = seconds;
      if (run.benchmark_name().find("BM_PlainLoop") == 0) g_limit_seconds = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_Convert)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_limit_seconds > 0) {
    const std::pair<const char*, double> runs[] = {
        {"conversion", g_convert_seconds},
        {"opened exclusively: conversion", g_exclusive_seconds},
        {"table open in another handle (shared appends): conversion", g_shared_seconds},
        {"songs.mdx with one tag: conversion", g_one_tag_seconds},
        {"songs.mdx with three tags: conversion", g_three_tags_seconds},
    };
    for (const auto& [label, seconds] : runs) {
      if (seconds <= 0) continue;
      std::printf("%s %.3f s, plain loop %.3f s: %.2fx the limit\n", label, seconds,
                  g_limit_seconds, seconds / g_limit_seconds);
    }
  }
  benchmark::Shutdown();
  return 0;
}
