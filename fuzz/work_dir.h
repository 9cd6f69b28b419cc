// The folder a fuzz target writes its input files to: the engine opens its
// files by name. Made once at start, under /dev/shm when it exists (else
// $TMPDIR or /tmp), and removed at exit.
//
//   extern "C" int LLVMFuzzerInitialize(int*, char***) {
//     fuzz::MakeWorkDir("tessivo-fuzz");
//     return 0;
//   }
//   ...
//   fuzz::WriteFile(fuzz::WorkDir() + "/t.dbf", data, size);
#ifndef FUZZ_WORK_DIR_H_
#define FUZZ_WORK_DIR_H_

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

inline std::string& WorkDir() {
  static std::string dir;
  return dir;
}

inline void RemoveWorkDir() {
  std::error_code ignored;
  if (!WorkDir().empty()) std::filesystem::remove_all(WorkDir(), ignored);
}

// `name` starts the folder's name; a unique suffix follows.
inline void MakeWorkDir(const std::string& name) {
  std::string base = "/dev/shm";
  if (!std::filesystem::is_directory(base)) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  WorkDir() = pattern;
  std::atexit(RemoveWorkDir);
}

// Writes `data` as the whole of file `path`; aborts when it cannot.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace fuzz

#endif  // FUZZ_WORK_DIR_H_
