/*
 * Holds one set of process-wide engine settings, made when first asked for: the system ANSI code
 * page and the language id derived from it with the user's locale, the currency-as-BCD flag, the
 * installed code pages as numbers, the computer name cut to 15 characters, and the maximum memo
 * size. DbfGlobals creates it and FreeDbfGlobals destroys it.
 */
#include "dbf/globals.h"

#include <algorithm>
#include <memory>

#include "dbf/lang_id.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace {

// The system reports a computer name of at most 15 characters (a buffer of 16
// with its terminator).
constexpr size_t kMaxComputerName = 15;

std::unique_ptr<TDbfGlobals>& Instance() {
  static std::unique_ptr<TDbfGlobals> instance;
  return instance;
}

// A listed code page: decimal digits, or -1.
int CodePageNumber(const std::string& text) {
  // Nine digits or fewer cannot overflow an int; an empty name, a longer one or any non-digit
  // gives -1, while "1252" gives 1252.
  if (text.empty() || text.size() > 9) return -1;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

TDbfGlobals::TDbfGlobals() : max_memo_size_(kDefaultMaxMemoSize) {
  default_code_page_ = platform::AnsiCodePage();
  SetDefaultLangId(default_code_page_);
  currency_as_bcd_ = true;
  for (const std::string& name : platform::InstalledCodePages()) {
    // A name that is not a plain number is stored as -1, so CodePageInstalled(-1) is true when
    // such a name was listed.
    code_pages_.push_back(CodePageNumber(name));
  }
  computer_name_ = platform::ComputerName();
  if (computer_name_.size() > kMaxComputerName) computer_name_.resize(kMaxComputerName);
  computer_name_length_ = static_cast<int32_t>(computer_name_.size());
}

void TDbfGlobals::SetDefaultLangId(int code_page) {
  default_lang_id_ =
      LangIdFromCodePageLocale(code_page, platform::UserDefaultLocale(), /*fox_style=*/false);
}

void TDbfGlobals::SetMaxMemoSize(int64_t bytes) {
  // Zero or a negative size restores the default rather than being stored.
  max_memo_size_ = bytes > 0 ? bytes : kDefaultMaxMemoSize;
}

bool TDbfGlobals::CodePageInstalled(int code_page) const {
  return std::find(code_pages_.begin(), code_pages_.end(), code_page) != code_pages_.end();
}

TDbfGlobals& DbfGlobals() {
  std::unique_ptr<TDbfGlobals>& instance = Instance();
  // After FreeDbfGlobals the next call builds a fresh instance, which reads the system settings
  // again; references taken before the reset no longer point to a live object.
  if (!instance) instance = std::make_unique<TDbfGlobals>();
  return *instance;
}

void FreeDbfGlobals() { Instance().reset(); }
