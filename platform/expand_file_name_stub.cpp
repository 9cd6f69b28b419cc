// Minimal stand-ins for ExpandFileName and Now until system.cpp provides
// them; delete this file when it does.
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/system.h"

namespace platform {

// Makes `path` absolute by prefixing the working directory to a relative path, turning backslashes
// into slashes and dropping empty parts, "." and the part before each "..". A trailing slash
// stays: with working directory "/home/u", "a\\..\\b/" gives "/home/u/b/".
std::string ExpandFileName(const std::string& path) {
  std::string full;
  if (path.empty() || (path[0] != '/' && path[0] != '\\')) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) full = buf;
    full += '/';
  }
  full += path;
  for (char& c : full) {
    if (c == '\\') c = '/';
  }
  const bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  // The `<=` also takes the part after the last slash, which is empty when the text ends in one.
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += '/' + part;
  // No parts left means the root, "/".
  if (result.empty() || trailing) result += '/';
  return result;
}

LocalDateTime Now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  const time_t seconds = tv.tv_sec;
  tm local;
  localtime_r(&seconds, &local);
  LocalDateTime now;
  // tm counts years from 1900 and months from 0.
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  now.millisecond = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

}  // namespace platform
