#include "app/file_routines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/exception.h"
#include "platform/file.h"
#include "platform/format.h"

namespace {

constexpr int64_t kCopyChunk = 64 * 1024;  // bytes moved per read/write pair

// Opens `path` for sole use, turning the platform's refusal into `message`
// (a %s text) followed by the reason, while keeping whether sharing was the
// cause.
std::unique_ptr<platform::File> OpenAlone(const std::string& path, platform::FileAccess access,
                                          platform::FileCreate create, const char* message) {
  auto text = [&](const platform::FileOpenError& e) {
    std::string full = platform::Format(message, path);
    if (!e.Reason().empty()) full += ": " + e.Reason();
    return full;
  };
  try {
    return platform::File::Open(path, access, platform::FileShare::kDenyAll, create);
  } catch (const platform::FileSharingError& e) {
    throw platform::FileSharingError(text(e), e.Reason());
  } catch (const platform::FileOpenError& e) {
    throw platform::FileOpenError(text(e), e.Reason());
  }
}

// Removes a symbolic link that stands at `path`, so that creating the file
// replaces the link instead of writing to whatever it points at. Anything
// else at `path` is left alone.
void RemoveLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  if (unlink(path.c_str()) != 0) {
    const std::string reason =
        std::string("it is a symbolic link that cannot be removed (") + std::strerror(errno) + ")";
    throw platform::FileOpenError(platform::Format("Cannot create file %s", path) + ": " + reason,
                                  reason);
  }
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence that starts at name[i]: the lead byte and
// the continuation bytes after it. A stray continuation byte counts alone.
size_t CharLength(std::string_view name, size_t i) {
  size_t end = i + 1;
  while (end < name.size() && IsContinuationByte(name[end])) ++end;
  return end - i;
}

}  // namespace

void CopyFileContents(const std::string& source, const std::string& target) {
  // Declared in this order so that unwinding closes the target first.
  std::unique_ptr<platform::File> in = OpenAlone(source, platform::FileAccess::kRead,
                                                 platform::FileCreate::kOpenExisting,
                                                 "Cannot open file %s");
  // A link at the target is replaced, never written through; one that
  // appears after its removal makes the open fail instead of being followed.
  RemoveLink(target);
  std::unique_ptr<platform::File> out = OpenAlone(target, platform::FileAccess::kReadWrite,
                                                  platform::FileCreate::kCreateNoFollow,
                                                  "Cannot create file %s");
  int64_t size = in->Size();
  if (size < 0) throw platform::Exception("Stream read error");
  std::vector<char> buffer(static_cast<size_t>(std::min(size, kCopyChunk)));
  for (int64_t offset = 0; offset < size;) {
    int64_t count = std::min(size - offset, kCopyChunk);
    platform::IoResult read = in->ReadAt(offset, buffer.data(), count);
    if (read.status != platform::IoStatus::kOk || read.bytes != count) {
      throw platform::Exception("Stream read error");
    }
    platform::IoResult written = out->WriteAt(offset, buffer.data(), count);
    if (written.status != platform::IoStatus::kOk || written.bytes != count) {
      throw platform::Exception("Stream write error");
    }
    offset += count;
  }
  out.reset();
  in.reset();
}

void ListMatchingFiles(std::vector<std::string>& list, const std::string& folder,
                       const std::string& mask) {
  list.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (app::MatchesMask(name, mask)) list.push_back(folder + name);
  }
}

namespace app {

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Greedy matching with one back-track point: the last '*' seen and the
  // name position it has swallowed up to. Linear in practice, never
  // exponential.
  size_t n = 0, m = 0;
  size_t star = std::string_view::npos;  // mask position after the last '*'
  size_t star_n = 0;                     // name position that '*' resumes from
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = ++m;
      star_n = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n += CharLength(name, n);
      ++m;
    } else if (m < mask.size() && FoldAscii(mask[m]) == FoldAscii(name[n])) {
      ++n;
      ++m;
    } else if (star != std::string_view::npos) {
      star_n += CharLength(name, star_n);
      n = star_n;
      m = star;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace app
