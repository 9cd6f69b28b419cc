#include "dbf/code_page_file.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>

#include "platform/codepage.h"
#include "platform/file.h"

namespace {

// Longer files are no code page file: only the start is looked at.
constexpr int64_t kMostRead = 256;

std::string Normalized(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != ' ' && c != '\t') out.push_back(c);
  }
  return out;
}

// `text` as a whole decimal number; 0 for anything else.
int Number(std::string_view text) {
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return 0;
  return value;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

int NamedCodePage(std::string_view name) {
  if (name == "UTF-8" || name == "UTF8") return 65001;
  if (name == "LATIN1") return 28591;
  for (std::string_view iso : {"ISO-8859-", "ISO8859-", "ISO8859", "8859-", "8859"}) {
    if (StartsWith(name, iso)) {
      const int part = Number(name.substr(iso.size()));
      return part > 0 ? 28590 + part : 0;
    }
  }
  if (const int number = Number(name); number > 0) return number;
  for (std::string_view prefix : {"WINDOWS-", "WINDOWS", "ANSI", "WIN", "CP", "IBM", "OEM"}) {
    if (StartsWith(name, prefix)) return Number(name.substr(prefix.size()));
  }
  return 0;
}

}  // namespace

int CodePageOfCodePageText(std::string_view text) {
  // ESRI writes ISO pages without a dash ("88591"): read as a number it
  // would be no code page at all, so the ISO forms are tried first.
  const int code_page = NamedCodePage(Normalized(text));
  return code_page > 0 && platform::IsCodePageKnown(code_page) ? code_page : 0;
}

std::string CodePageFileOf(const std::string& table_file) {
  const size_t slash = table_file.find_last_of("/\\");
  const size_t dot = table_file.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? table_file.substr(0, dot)
                               : table_file;
  for (const char* extension : {".cpg", ".CPG"}) {
    if (platform::FileExists(stem + extension)) return stem + extension;
  }
  return {};
}

int ReadCodePageFile(const std::string& path) {
  try {
    std::unique_ptr<platform::File> file =
        platform::File::Open(path, platform::FileAccess::kRead, platform::FileShare::kDenyNone);
    char text[kMostRead];
    const platform::IoResult read = file->ReadAt(0, text, kMostRead);
    if (read.status != platform::IoStatus::kOk) return 0;
    return CodePageOfCodePageText(std::string_view(text, static_cast<size_t>(read.bytes)));
  } catch (const std::exception&) {
    // Not there after all, or not to be read: the table keeps the default.
    return 0;
  }
}
