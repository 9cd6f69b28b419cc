// A fixture that gives each test a fresh folder of its own, removed after.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Gives each test its own folder under the system temp directory, named from the process id, suite
// and test name, emptied before the test and removed after it; PathOf, WriteFile and SizeOf work
// on paths in it. SetUp must run first, since dir_ is empty until then.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized names hold '/', which would otherwise make nested folders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("tessivo_" + std::to_string(getpid()) + "_" + name);
    // Clears whatever an earlier run with the same process id and test name left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Writes `bytes` to a new file `name` and returns its path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::string path = PathOf(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    // If the file cannot be opened, nothing is written, yet the path is still returned.
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  static std::string ReadFile(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A missing file reads as empty, the same as an empty file.
    if (f == nullptr) return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
  }

  static int64_t SizeOf(const std::string& path) {
    // std::filesystem::file_size throws filesystem_error when the file is missing.
    return static_cast<int64_t>(std::filesystem::file_size(path));
  }

  std::filesystem::path dir_;
};

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
