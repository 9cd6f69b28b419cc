// Where benchmarks put their files: TESSIVO_BENCH_DIR, else /dev/shm (memory,
// so that the engine is measured rather than the disk), else /tmp; and the
// pieces the table benchmarks share around that folder.
#ifndef BENCH_BENCH_FOLDER_H_
#define BENCH_BENCH_FOLDER_H_

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/file.h"

inline std::string BenchFolder() {
  const char* env = std::getenv("TESSIVO_BENCH_DIR");
  if (env != nullptr && *env != '\0') return env;
  if (platform::FolderExists("/dev/shm")) return "/dev/shm";
  return "/tmp";
}

// A table file in the bench folder named after the process and `tag`, so
// that runs side by side do not meet.
inline std::string TablePath(const std::string& tag) {
  return BenchFolder() + "/tessivo_bench_" + std::to_string(getpid()) + "_" + tag + ".dbf";
}

// Removes the table at `path` (ending in ".dbf") and its memo file.
inline void RemoveTable(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path.substr(0, path.size() - 4) + ".dbt").c_str());
}

// Names the folder in use in a result's label.
inline void SetFolderLabel(benchmark::State& state) { state.SetLabel(BenchFolder()); }

// The main() of a table benchmark: the folder in use in the context lines.
inline int RunBenchMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("table folder", BenchFolder());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#endif  // BENCH_BENCH_FOLDER_H_
