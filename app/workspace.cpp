#include "app/workspace.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace app {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The part of `path` after the workspace root, or nothing when `path` does
// not lie under it. "C:\lyrdex" without the separator is the root itself.
std::optional<std::string_view> BelowRoot(std::string_view path) {
  constexpr std::string_view kRoot = "c:\\lyrdex";
  if (path.size() < kRoot.size()) return std::nullopt;
  for (size_t i = 0; i < kRoot.size(); ++i) {
    char c = FoldAscii(path[i]);
    if (IsSeparator(kRoot[i]) ? !IsSeparator(c) : c != kRoot[i]) return std::nullopt;
  }
  std::string_view rest = path.substr(kRoot.size());
  if (!rest.empty() && !IsSeparator(rest.front())) return std::nullopt;  // "C:\lyrdexfoo"
  return rest;
}

// The current folder with a trailing '/'; "/" when it cannot be read.
std::string CurrentFolder() {
  std::error_code ec;
  std::string folder = std::filesystem::current_path(ec).string();
  if (ec || folder.empty()) return "/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/";
}

}  // namespace

std::string LocalWorkspaceRoot() {
  const char* root = std::getenv("LYRDEX_ROOT");
  std::string result;
  if (root != nullptr && *root != '\0') {
    result = root;
    // A relative root means a folder below the current one, as every path
    // given to a command-line program does. Made absolute here, so that the
    // table component (which would resolve it against the program's folder)
    // and the file routines see the same folder.
    if (result.front() != '/') result = CurrentFolder() + result;
  } else {
    result = HomeFolder();
    if (result.back() != '/') result += '/';
    result += "lyrdex";
  }
  if (result.back() != '/') result += '/';
  return result;
}

std::string EntryName(const std::string& folder, std::string_view name) {
  std::error_code ec;
  std::string exact = folder + std::string(name);
  if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found &&
      !ec) {
    return std::string(name);
  }
  std::optional<std::string> best;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualsIgnoringCase(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best ? *best : std::string(name);
}

std::string DisplayPath(const std::string& path) {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr || *home_env == '\0') return path;
  std::string home = home_env;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/" || path.size() <= home.size() || path.compare(0, home.size(), home) != 0 ||
      path[home.size()] != '/') {
    return path;
  }
  return "~" + path.substr(home.size());
}

std::string LocalPath(std::string_view path) {
  std::optional<std::string_view> rest = BelowRoot(path);
  if (!rest) return std::string(path);

  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= rest->size()) {
    size_t end = start;
    while (end < rest->size() && !IsSeparator((*rest)[end])) ++end;
    if (end > start) names.push_back(rest->substr(start, end - start));
    start = end + 1;
  }
  bool trailing_separator = !rest->empty() && IsSeparator(rest->back());

  std::string local = LocalWorkspaceRoot();
  for (size_t i = 0; i < names.size(); ++i) {
    local += EntryName(local, names[i]);
    if (i + 1 < names.size() || trailing_separator) local += '/';
  }
  return local;
}

}  // namespace app
