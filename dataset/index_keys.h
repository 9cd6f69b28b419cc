// Keys of an index tag made from values that the record set's users give
// (Locate, a master's record, a key range), in the form the tag stores
// them:
//
//   key type   stored form                                  length
//   'C'        text, cut to the key length, blanks after it  the tag's key length
//   'N', 'F'   NDX: 8-byte double; MDX: 12-byte decimal key  8 or 12
//
// A character key built here is in the table's code page; a search compares
// it after TIndexFile::TranslateKey has put it into the collation's.
#ifndef DATASET_INDEX_KEYS_H_
#define DATASET_INDEX_KEYS_H_

#include <array>
#include <cstdint>
#include <string>

#include "index/index_format.h"
#include "recordset/dataset_types.h"

class TIndexFile;

// A key buffer long enough for every key, and the zero byte behind it.
using IndexKeyBuffer = std::array<uint8_t, index_format::kMaxKeyLength + 1>;

// The key type of the selected tag as its keys are used: 'C', 'N' (also for
// an 'F' tag) or 'D'. An NDX of the older kind keeps no letter in its
// header; its numeric flag decides.
// REQUIRES: a tag is selected.
char IndexKeyType(const TIndexFile& index);

// The text a variant stands for: numbers as digits (up to 15 significant
// ones), booleans as True and False, nothing as an empty text.
std::string VariantText(const TVariant& value);

// `value` as a key of the selected tag, into `buffer`: for a numeric tag the
// value as a number (a text must hold one, else EDbfError "'x' is not a
// valid floating point value"), in the file's numeric key form; for any
// other tag the value's text, at most the key length of it, then blanks up
// to the key length (no zero byte is added).
// REQUIRES: a tag is selected.
void VariantToIndexKey(TIndexFile& index, const TVariant& value, uint8_t* buffer);

#endif  // DATASET_INDEX_KEYS_H_
