// The songs table of the lyrics-presentation application: a dBase IV table
// with a dBase memo file beside it, and these fields in this order.
#ifndef APP_SONGS_TABLE_H_
#define APP_SONGS_TABLE_H_

#include <cstdint>
#include <string>

#include "dbf/new_table.h"

namespace app {

inline constexpr FieldRow kSongsFields[] = {
    {"TITLE_1", 'C', 100}, {"TITLE_2", 'C', 100},   {"LYRICS", 'M', 0},
    {"WRITER", 'C', 100},  {"COPYRIGHT", 'C', 100}, {"KEY", 'C', 20},
    {"CATEGORY", 'C', 30},
};

// Creates an empty songs table at `dbf_path` (and its .dbt beside it),
// replacing files of those names. Its language driver is the one of the
// system's ANSI code page (1252 on Western systems, 1251 on Russian ones):
// the code page the desktop's own text is in, so that typographic quotes
// and dashes fit; `code_page` other than 0 chooses another. Throws the
// engine's errors.
void CreateSongsTable(const std::string& dbf_path, int code_page = 0);

// The language driver a new songs table gets for `code_page`: the one the
// user's locale chooses for it, else the first dBase-style driver of that
// code page; 0 when none has it.
uint8_t SongsLanguageId(int code_page);

// Checks that the table at `dbf_path` has every field of kSongsFields with
// its type and size (other fields may be there too). Throws
// platform::Exception naming the file and what is missing:
//   "contacts.dbf is not a songs table: it has no field TITLE_1"
//   "contacts.dbf is not a songs table: its field KEY is not a text field of 20 characters"
// and the engine's error for a file that is no table.
void CheckSongsTable(const std::string& dbf_path);

}  // namespace app

#endif  // APP_SONGS_TABLE_H_
