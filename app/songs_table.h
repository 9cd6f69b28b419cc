// The songs table of the lyrics-presentation application: a dBase IV table
// with a dBase memo file beside it, and these fields in this order.
#ifndef APP_SONGS_TABLE_H_
#define APP_SONGS_TABLE_H_

#include <string>

#include "dbf/new_table.h"

namespace app {

inline constexpr FieldRow kSongsFields[] = {
    {"TITLE_1", 'C', 100}, {"TITLE_2", 'C', 100},   {"LYRICS", 'M', 0},
    {"WRITER", 'C', 100},  {"COPYRIGHT", 'C', 100}, {"KEY", 'C', 20},
    {"CATEGORY", 'C', 30},
};

// Creates an empty songs table at `dbf_path` (and its .dbt beside it),
// replacing files of those names. Throws the engine's errors.
void CreateSongsTable(const std::string& dbf_path);

}  // namespace app

#endif  // APP_SONGS_TABLE_H_
