/*
 * Carries out the system services on a POSIX system: the host name through gethostname, local time
 * through clock_gettime and localtime_r, pauses through nanosleep, the program's folder through
 * /proc/self/exe, and path expansion by text. CurrentFolder and ExecutableFolder grow their buffer
 * until the path fits and throw Exception on any other failure. ComputerName gives an empty name
 * when the host name cannot be read. The functions share no state.
 */
#include "platform/system.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/exception.h"
#include "platform/format.h"

namespace platform {

namespace {

constexpr size_t kMaxComputerName = 15;

// The current folder, without a trailing '/' unless it is the root.
std::string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  // getcwd fails with ERANGE while the buffer is too short; the buffer then doubles (4096, 8192,
  // ...) and the call is retried. Any other error throws.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      throw Exception(Format("Cannot read the current folder: %s.", std::strerror(errno)));
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

std::string ComputerName() {
  char buffer[HOST_NAME_MAX + 1];
  if (gethostname(buffer, sizeof buffer) != 0) return "";
  // gethostname need not end a cut-short name with a NUL, so the last byte is forced to one.
  buffer[HOST_NAME_MAX] = '\0';
  std::string name(buffer);
  // With no '.', find gives npos and substr keeps the whole name; "node.lan" becomes "node".
  name = name.substr(0, name.find('.'));
  if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
  for (char& c : name) {
    // Only ASCII lower-case letters are raised; other bytes stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

LocalDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm;
  localtime_r(&seconds, &tm);
  LocalDateTime now;
  now.year = tm.tm_year + 1900;
  now.month = tm.tm_mon + 1;
  now.day = tm.tm_mday;
  now.hour = tm.tm_hour;
  now.minute = tm.tm_min;
  // A leap second shows as 60 in struct tm; the desktop clock has none.
  now.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return now;
}

void SleepMs(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep stores the time still to go in `left`, so a sleep cut short by a signal resumes for
  // only the rest. Any other error ends the pause early.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

std::string ExecutableFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      throw Exception(Format("Cannot find the program's folder: %s.", std::strerror(errno)));
    }
    // readlink adds no NUL and returns the bytes it stored; a count equal to the buffer size may
    // mean the path was cut short, so only a smaller count is trusted.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // Keeps everything up to and including the last '/': "/opt/app/bin/run" gives
      // "/opt/app/bin/".
      return path.substr(0, path.rfind('/') + 1);
    }
    buffer.resize(buffer.size() * 2);  // the link may have been cut short
  }
}

std::string ExpandFileName(const std::string& path) {
  if (path.empty()) return "";
  std::string text = path;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text[0] != '/') text = CurrentFolder() + "/" + text;

  // Walk the names; "." vanishes, ".." drops the name before it (and stays
  // at the root), empty names from repeated separators vanish.
  std::vector<std::string_view> names;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    // Without another '/', this name is the last one and the walk ends.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string full;
  for (std::string_view name : names) {
    full += '/';
    full += name;
  }
  // The trailing separator is judged on the caller's path, not on the resolved one. An empty
  // result means the root, as for "/..", which gives "/".
  char last = path.back();
  if (full.empty() || last == '/' || last == '\\') full += '/';
  return full;
}

}  // namespace platform
