// How the text of a lyric file reaches the songs table: the file's encoding
// as today's desktop text editors decide it, then the characters the table
// can hold.
//
// Encoding. A byte-order mark decides (EF BB BF: UTF-8; FF FE: UTF-16
// little-endian; FE FF: UTF-16 big-endian). Without one, bytes that are
// valid UTF-8 and include at least one byte above 0x7F are UTF-8; anything
// else (plain ASCII included) is the system ANSI code page.
//
// Characters. Text reaches a table's fields in the ANSI code page and is
// stored in the table's own (TDataSet::ConvertText), so a character is kept
// only when it crosses both unchanged. Typographic punctuation that does
// not cross becomes its plain form (PlainForm); any other character that
// does not cross is reported, never turned into '?' without a word.
#ifndef APP_LYRIC_TEXT_H_
#define APP_LYRIC_TEXT_H_

#include <string>
#include <string_view>
#include <unordered_map>

class TDataSet;

namespace app {

enum class TextEncoding { kAnsi, kUtf8, kUtf8WithBom, kUtf16LeWithBom, kUtf16BeWithBom };

// The encoding of a lyric file's bytes (see the top of this file).
TextEncoding DetectTextEncoding(std::string_view bytes);

// Whether every byte of `text` is below 0x80.
bool IsAscii(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The text of `bytes` in `encoding` as UTF-8, without the byte-order mark.
// ANSI text is read in `ansi_code_page`; a UTF-16 unit that is half of a
// surrogate pair without its other half, and an odd last byte, become
// U+FFFD.
std::string DecodeText(std::string bytes, TextEncoding encoding, int ansi_code_page);

// The characters of a file name: its bytes when they are valid UTF-8 (the
// file system's own encoding), else read in `ansi_code_page`.
std::string DecodeFileName(std::string_view name, int ansi_code_page);

// The plain ASCII form of a typographic character, used where a table's
// code page lacks the character; null for a character without one. An
// empty text drops the character (zero-width spaces). The table:
//   U+2018 U+2019 U+201A U+201B U+2032 U+2039 U+203A U+02BC  '
//   U+201C U+201D U+201E U+201F U+2033 U+00AB U+00BB         "
//   U+2010 U+2011 U+2012 U+2013 U+2212                       -
//   U+2014 U+2015                                            --
//   U+2026                                                   ...
//   U+00A0 U+2002-U+200A U+202F U+205F U+3000                space
//   U+00AD U+200B U+2060 U+FEFF                              (dropped)
const char* PlainForm(char32_t c);

// Which characters the table behind `table` keeps: those that come back
// unchanged from the ANSI code page and from the table's own. Remembers
// every answer, so a run asks the code pages once per character.
// REQUIRES: `table` is open while Holds() is asked (its ConvertText knows
// the table's code page only then); it outlives this object.
class TableCharacters {
 public:
  explicit TableCharacters(TDataSet& table) : table_(table) {}
  TableCharacters(const TableCharacters&) = delete;
  TableCharacters& operator=(const TableCharacters&) = delete;

  // The bytes of `c` (not ASCII) in the ANSI code page when the table holds
  // it; null when it does not. The pointer stays valid while this object
  // lives.
  const std::string* Bytes(char32_t c);
  bool Holds(char32_t c) { return c < 0x80 ? c != 0 : Bytes(c) != nullptr; }

 private:
  std::string Ask(char32_t c);

  TDataSet& table_;
  std::unordered_map<char32_t, std::string> known_;  // empty: not held
};

// A text made ready for the fields of a table.
struct TableText {
  std::string ansi;      // in the ANSI code page; a lost character is '?'
  std::u32string lost;   // characters the table cannot hold, each once, in order
  bool Exact() const { return lost.empty(); }
};

// `utf8` as the table will hold it: composed (NFC), typographic characters
// the table lacks replaced by their plain forms, in the ANSI code page.
// Plain ASCII text is returned as it is without further work.
TableText ForTable(std::string utf8, TableCharacters& characters);

// "К, а, л, и, н": the characters, comma-separated, at most `most` of them
// (then ", ..."); control and blank characters are written U+XXXX.
std::string CharacterList(const std::u32string& characters, size_t most = 12);

}  // namespace app

#endif  // APP_LYRIC_TEXT_H_
