// A table with its indexes, as dbftool's commands open it: the production
// index that the header names, and NDX files named on the command line
// (an NDX names no table, so the table cannot know of it). Names of indexes
// are tag names of the production index or NDX file names (with their
// extension), found without regard to case.
#ifndef TOOLS_DBFTOOL_INDEX_ACCESS_H_
#define TOOLS_DBFTOOL_INDEX_ACCESS_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/paged_file.h"

class TDbfFile;
class TIndexFile;
struct CheckReport;

// Opens `path` with its production index and the NDX files `ndx_files`
// (paths, or names beside the table), each kept up to date by what the
// table is given. Throws the engine's error for an NDX that cannot be
// opened, and "Index "%s" does not exist." for one that is not there.
void OpenTableWithIndexes(TDbfFile& table, const std::string& path, TFileAccessMode mode,
                          const std::vector<std::string>& ndx_files = {});

// The index named `name` with its tag selected: a tag of the production
// index, or an NDX file (opened here when it is not open yet). Throws
// "Index "%s" does not exist.", or why the production index could not be
// opened when it holds the tag.
TIndexFile& FindIndex(TDbfFile& table, const std::string& name);

// `text` (UTF-8) as a key of the selected tag of `index`, in stored form:
// a character key in the table's code page, cut to the key length or filled
// with blanks; a number in the file's numeric form. Throws for text that
// is no number for a numeric key, or characters the table cannot hold.
// `length` gets the bytes the text gave before any blank filling.
std::vector<uint8_t> KeyFromText(TIndexFile& index, TDbfFile& table, const std::string& text,
                                 int32_t* length = nullptr);

// The key of the selected tag at the index's position, as stored.
std::vector<uint8_t> CurrentKey(TIndexFile& index);

// Each open index file of `table` and its tags (name, expression, key type
// and length, flags, keys per page, depth), for `dbftool info`.
nlohmann::ordered_json IndexesJson(TDbfFile& table);

// Adds to `report` what is wrong with the indexes of the table at `path`
// (its production index and `ndx_files`): a file that cannot be used, and
// every tag checked against the records (index/index_check.h), with a fact
// line for each file and tag. Nothing when the table cannot be opened.
void CheckIndexes(const std::string& path, const std::vector<std::string>& ndx_files,
                  CheckReport& report);

#endif  // TOOLS_DBFTOOL_INDEX_ACCESS_H_
