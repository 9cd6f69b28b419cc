// Records as JSON objects, for dbftool's dump and append.
//
// A record becomes {"_recno": 1, "_deleted": false, "TITLE": "...", ...}
// with every field that is not a system field, by name in field order:
// text and memo fields as UTF-8 strings (trailing blanks dropped), numbers
// as numbers, dates as "YYYY-MM-DD", date-times as "YYYY-MM-DDTHH:MM:SS",
// logicals as booleans, and null for NULL, blank numbers, dates and
// logicals. Text and field names are converted between the table's code
// page and UTF-8.
//
// Numbers must fit their field: a whole number wider than an N field, a
// number whose integer digits do not fit N(8,2), or one out of the range of
// an I field is refused ("field QTY: 123456 does not fit N(5)"), never cut.
// Decimals beyond the field's are rounded to the nearest (ties to even, of
// the number as a binary double: 1.005 into two decimals gives 1.00).
#ifndef TOOLS_DBFTOOL_TABLE_JSON_H_
#define TOOLS_DBFTOOL_TABLE_JSON_H_

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

class TDbfFile;

class RecordJson {
 public:
  // `table` must stay open while this object is used.
  explicit RecordJson(TDbfFile& table);

  nlohmann::ordered_json ToJson(int32_t rec_no, const uint8_t* record);

  // Fills `record` (already made blank with InitRecord) from `object`.
  // Throws std::runtime_error with a message naming the field for an
  // unknown field, a value of the wrong kind, text that does not fit, or a
  // date that does not exist. Nothing is written to the memo file until
  // every value has been checked; a memo that cannot be written throws
  // EDbfWriteError.
  void FromJson(const nlohmann::json& object, uint8_t* record);

 private:
  TDbfFile& table_;
  std::vector<std::string> names_;  // field names in UTF-8, by column
  platform::MemoryStream memo_;     // reused for every memo read or written
};

// "YYYY-MM-DD" / "YYYY-MM-DDTHH:MM:SS" of a TDateTime.
std::string FormatIsoDate(double date);
std::string FormatIsoDateTime(double date_time);

#endif  // TOOLS_DBFTOOL_TABLE_JSON_H_
