// Where benchmarks put their files: TESSIVO_BENCH_DIR, else /dev/shm (memory,
// so that the engine is measured rather than the disk), else /tmp.
#ifndef BENCH_BENCH_FOLDER_H_
#define BENCH_BENCH_FOLDER_H_

#include <cstdlib>
#include <string>

#include "platform/file.h"

inline std::string BenchFolder() {
  const char* env = std::getenv("TESSIVO_BENCH_DIR");
  if (env != nullptr && *env != '\0') return env;
  if (platform::FolderExists("/dev/shm")) return "/dev/shm";
  return "/tmp";
}

#endif  // BENCH_BENCH_FOLDER_H_
