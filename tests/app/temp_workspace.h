// A throw-away workspace root for one test: a fresh folder that
// LYRDEX_ROOT points at while the test runs. The previous value of
// LYRDEX_ROOT comes back and the folder is removed afterwards.
#ifndef TESTS_APP_TEMP_WORKSPACE_H_
#define TESTS_APP_TEMP_WORKSPACE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class TempWorkspace {
 public:
  TempWorkspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lyrdex-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern + "/";
    if (const char* old = std::getenv("LYRDEX_ROOT")) saved_ = old;
    setenv("LYRDEX_ROOT", root_.c_str(), 1);
  }
  ~TempWorkspace() {
    if (saved_) {
      setenv("LYRDEX_ROOT", saved_->c_str(), 1);
    } else {
      unsetenv("LYRDEX_ROOT");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  // The root with a trailing '/'.
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + relative; }

  // Creates a folder (and its parents) below the root.
  void MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  // Writes a file below the root, creating its folder; returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content = "") const {
    std::filesystem::path path = Path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string ReadFile(const std::string& relative) const { return ReadPath(Path(relative)); }

  static std::string ReadPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string root_;
  std::optional<std::string> saved_;
};

#endif  // TESTS_APP_TEMP_WORKSPACE_H_
