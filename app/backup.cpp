#include "app/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/file_routines.h"
#include "app/workspace.h"
#include "platform/exception.h"
#include "platform/file.h"

namespace app {

namespace {

// The start of a table file's header, as far as a backup needs it:
//
//   offset  size  meaning
//   4       4     record count (little-endian)
//   8       2     header size in bytes, field descriptors included
//   10      2     record size in bytes, the deletion flag included
constexpr size_t kCountOffset = 4;
constexpr size_t kHeaderSizeOffset = 8;
constexpr size_t kRecordSizeOffset = 10;
constexpr size_t kHeaderStart = 12;
constexpr uint32_t kSmallestHeader = 33;  // the 32-byte header and the terminator

// Companions copied with the table when they are beside it.
constexpr const char* kCompanions[] = {".dbt", ".fpt", ".mdx", ".cdx"};

constexpr size_t kStampLength = 15;  // YYYYmmdd-HHMMSS

uint32_t ReadLE16(const unsigned char* p) { return p[0] | p[1] << 8; }
uint32_t ReadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderName(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::string name = parent.filename().string();
  return name.empty() ? "table" : name;
}

std::string Stem(const std::string& path) {
  const std::string name = FileName(path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The companion of `dbf_path` with `extension` that exists, written in
// lower or upper case; empty when there is none.
std::string ExistingCompanion(const std::string& dbf_path, const std::string& extension) {
  const std::string lower = BesideTable(dbf_path, extension);
  std::error_code ec;
  if (std::filesystem::is_regular_file(lower, ec)) return lower;
  std::string upper_ext = extension;
  for (char& c : upper_ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string upper = BesideTable(dbf_path, upper_ext);
  if (std::filesystem::is_regular_file(upper, ec)) return upper;
  return std::string();
}

std::string Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

[[noreturn]] void Fail(const std::string& table, const std::string& reason) {
  throw platform::Exception("Cannot back up " + DisplayPath(table) + " before replacing it: " +
                            reason);
}

// Flushes the file or folder at `path` to the disk.
bool SyncPath(const std::string& path, bool folder) {
  const int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || (folder && errno == EINVAL);
  ::close(fd);
  return ok;
}

// A backup of one table in the backup folder: the name without extension,
// split into what orders backups (moment, then sequence).
struct Entry {
  std::string base;
  std::string stamp;
  int sequence = 1;
};

// The backups of the table whose names start with `prefix`
// ("converted2db-songs-"), one per .dbf.
std::vector<Entry> BackupsOf(const std::string& folder, const std::string& prefix) {
  std::vector<Entry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < prefix.size() + kStampLength + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".dbf") != 0) {
      continue;
    }
    Entry entry;
    entry.base = name.substr(0, name.size() - 4);
    std::string rest = entry.base.substr(prefix.size());
    entry.stamp = rest.substr(0, kStampLength);
    const bool stamp_ok =
        entry.stamp.size() == kStampLength && entry.stamp[8] == '-' &&
        std::all_of(entry.stamp.begin(), entry.stamp.end(),
                    [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    if (!stamp_ok) continue;
    rest = rest.substr(kStampLength);
    if (!rest.empty()) {
      if (rest.size() < 2 || rest[0] != '-' ||
          !std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      entry.sequence = std::atoi(rest.c_str() + 1);
    }
    entries.push_back(std::move(entry));
  }
  // Newest first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.stamp, a.sequence) > std::tie(b.stamp, b.sequence);
  });
  return entries;
}

// Removes every file of the backup `base` ("converted2db-songs-20240131-142501").
void RemoveBackup(const std::string& folder, const std::string& base) {
  std::error_code ec;
  std::vector<std::string> doomed;
  for (std::filesystem::directory_iterator it(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
        name[base.size()] == '.') {
      doomed.push_back(folder + name);
    }
  }
  for (const std::string& path : doomed) std::filesystem::remove(path, ec);
}

// Whether the files at `a` and `b` hold the same bytes (two missing files do).
bool SameBytes(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const bool a_there = std::filesystem::exists(a, ea);
  const bool b_there = std::filesystem::exists(b, eb);
  if (!a_there || !b_there) return a_there == b_there;
  if (std::filesystem::file_size(a, ea) != std::filesystem::file_size(b, eb) || ea || eb) {
    return false;
  }
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
      return false;
    }
  }
  return fa.eof() && fb.eof();
}

}  // namespace

int BackupsToKeep() {
  const char* text = std::getenv("LYRDEX_KEEP_BACKUPS");
  if (text == nullptr || *text == '\0') return kDefaultBackupsToKeep;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 1000000) return kDefaultBackupsToKeep;
  return static_cast<int>(value);
}

std::string BackupFolder() { return LocalWorkspaceRoot() + "backup/"; }

std::string BesideTable(const std::string& dbf_path, const std::string& extension) {
  const size_t slash = dbf_path.find_last_of('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = dbf_path.find_last_of('.');
  if (dot == std::string::npos || dot < name_start) return dbf_path + extension;
  return dbf_path.substr(0, dot) + extension;
}

int64_t RecordsInTableFile(const std::string& dbf_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(dbf_path, ec);
  if (ec || size == 0) return 0;
  std::ifstream in(dbf_path, std::ios::binary);
  unsigned char header[kHeaderStart];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
  const uint32_t count = ReadLE32(header + kCountOffset);
  const uint32_t header_size = ReadLE16(header + kHeaderSizeOffset);
  const uint32_t record_size = ReadLE16(header + kRecordSizeOffset);
  if (header_size < kSmallestHeader || record_size == 0) return -1;
  const int64_t whole = size > header_size ? static_cast<int64_t>((size - header_size) / record_size) : 0;
  return std::max<int64_t>(count, whole);
}

std::optional<Backup> BackUpTable(const std::string& dbf_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dbf_path, ec)) return std::nullopt;
  const int64_t records = RecordsInTableFile(dbf_path);
  if (records == 0) return std::nullopt;

  const std::string folder = BackupFolder();
  std::filesystem::create_directories(folder, ec);
  if (ec) Fail(dbf_path, "cannot create the folder " + DisplayPath(folder) + " (" + ec.message() + ")");

  const std::string prefix = FolderName(dbf_path) + "-" + Stem(dbf_path) + "-";
  // Within one second the sequence goes on from the highest there, also
  // when older ones of that second were removed: names order backups.
  const std::string stamp = Now();
  int sequence = 1;
  for (const Entry& entry : BackupsOf(folder, prefix)) {
    if (entry.stamp == stamp) sequence = std::max(sequence, entry.sequence + 1);
  }
  std::string base;
  do {
    base = prefix + stamp + (sequence > 1 ? "-" + std::to_string(sequence) : std::string());
    ++sequence;
  } while (std::filesystem::exists(folder + base + ".dbf", ec));

  std::vector<std::pair<std::string, std::string>> files = {{dbf_path, ".dbf"}};
  for (const char* extension : kCompanions) {
    std::string companion = ExistingCompanion(dbf_path, extension);
    if (!companion.empty()) files.emplace_back(companion, extension);
  }
  // Written under temporary names first: a backup that is there is whole.
  std::vector<std::string> written;
  try {
    for (const auto& [source, extension] : files) {
      const std::string temporary = folder + base + extension + ".part";
      written.push_back(temporary);
      CopyFileContents(source, temporary);
      if (!SyncPath(temporary, false)) throw platform::Exception("cannot flush " + temporary);
    }
    for (size_t i = 0; i < files.size(); ++i) {
      std::filesystem::rename(written[i], folder + base + files[i].second);
      written[i] = folder + base + files[i].second;
    }
    SyncPath(folder, true);
  } catch (const std::exception& e) {
    for (const std::string& path : written) std::filesystem::remove(path, ec);
    Fail(dbf_path, e.what());
  }

  const std::vector<Entry> backups = BackupsOf(folder, prefix);
  for (size_t i = static_cast<size_t>(BackupsToKeep()); i < backups.size(); ++i) {
    if (backups[i].base != base) RemoveBackup(folder, backups[i].base);
  }
  return Backup{dbf_path, folder + base + ".dbf", records};
}

std::optional<Backup> ReplaceTable(const std::string& source_dbf, const std::string& target_dbf) {
  const std::string source_dbt = BesideTable(source_dbf, ".dbt");
  const std::string target_dbt = BesideTable(target_dbf, ".dbt");
  // The production index goes with its table: the target's belongs to the
  // records being replaced and would give wrong answers over the new ones.
  const std::string source_mdx = ExistingCompanion(source_dbf, ".mdx");
  const std::string old_target_mdx = ExistingCompanion(target_dbf, ".mdx");
  const std::string target_mdx =
      old_target_mdx.empty() ? BesideTable(target_dbf, ".mdx") : old_target_mdx;
  std::optional<Backup> backup;
  if (!(SameBytes(source_dbf, target_dbf) && SameBytes(source_dbt, target_dbt) &&
        (source_mdx.empty() ? old_target_mdx.empty() : SameBytes(source_mdx, target_mdx)))) {
    backup = BackUpTable(target_dbf);
  }
  // The old index goes first: stopped half-way, the new table is left
  // without an index (it opens without one), never with the old table's.
  // Not while a program has it open (then it has the table open too, and
  // nothing is replaced).
  if (!old_target_mdx.empty()) {
    platform::File::Open(old_target_mdx, platform::FileAccess::kReadWrite,
                         platform::FileShare::kDenyAll, platform::FileCreate::kOpenExisting);
    std::error_code ec;
    if (!std::filesystem::remove(old_target_mdx, ec) && ec) {
      throw platform::Exception("Cannot replace " + DisplayPath(old_target_mdx) + ": " +
                                ec.message());
    }
  }
  CopyFileContents(source_dbf, target_dbf);
  CopyFileContents(source_dbt, target_dbt);
  if (!source_mdx.empty()) CopyFileContents(source_mdx, target_mdx);
  return backup;
}

std::string BackupNote(const Backup& backup) {
  std::string what;
  if (backup.records < 0) {
    what = "The table " + DisplayPath(backup.table);
  } else {
    what = "The " + std::to_string(backup.records) +
           (backup.records == 1 ? " record of " : " records of ") + DisplayPath(backup.table);
  }
  return what + (backup.records == 1 || backup.records < 0 ? " was" : " were") + " saved in " +
         DisplayPath(backup.copy) + " before it was replaced.";
}

}  // namespace app
