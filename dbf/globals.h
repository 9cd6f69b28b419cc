// The engine's process-wide state: the system's code pages and the defaults
// given to new tables. One instance per process, made on first use by the
// first table component and freed when the engine shuts down.
#ifndef DBF_GLOBALS_H_
#define DBF_GLOBALS_H_

#include <cstdint>
#include <string>
#include <vector>

// 16 MiB: far beyond any text a person types, small enough that a damaged
// memo file cannot make one read take gigabytes.
inline constexpr int64_t kDefaultMaxMemoSize = int64_t{16} << 20;

class TDbfGlobals {
 public:
  // Reads the system's ANSI code page, the installed code pages and the
  // computer name, and picks the default language driver for new tables.
  TDbfGlobals();
  TDbfGlobals(const TDbfGlobals&) = delete;
  TDbfGlobals& operator=(const TDbfGlobals&) = delete;

  // DefaultLangId := the dBase-style driver of `code_page` and the user's
  // default locale.
  void SetDefaultLangId(int code_page);
  // `code_page` is one of CodePages().
  bool CodePageInstalled(int code_page) const;

  // The installed code pages in the order the system lists them; -1 for a
  // listed name that is not a number.
  const std::vector<int>& CodePages() const { return code_pages_; }
  bool CurrencyAsBCD() const { return currency_as_bcd_; }
  // The system's ANSI code page at start-up: the code page of tables whose
  // language driver names none.
  int32_t DefaultCodePage() const { return default_code_page_; }
  // The language-driver id given to new tables.
  uint8_t DefaultLangId() const { return default_lang_id_; }
  // The most bytes one memo may read (TMemoFile::MaxMemoSize), for memo
  // files that set no bound of their own. Default kDefaultMaxMemoSize.
  int64_t MaxMemoSize() const { return max_memo_size_; }
  // `bytes` < 1 restores the default.
  void SetMaxMemoSize(int64_t bytes);

  // At most 15 characters.
  const std::string& ComputerName() const { return computer_name_; }
  int32_t ComputerNameLength() const { return computer_name_length_; }

 private:
  std::vector<int> code_pages_;
  bool currency_as_bcd_ = true;  // 'Y' fields are BCD fields
  int32_t default_code_page_ = 0;
  uint8_t default_lang_id_ = 0;
  std::string computer_name_;
  int32_t computer_name_length_ = 0;
  int64_t max_memo_size_;
};


// The process's instance, made on first call. The reference stays valid
// until FreeDbfGlobals().
TDbfGlobals& DbfGlobals();
// Frees the instance at engine shutdown; the next DbfGlobals() makes a new one.
void FreeDbfGlobals();

#endif  // DBF_GLOBALS_H_
