// The shared in-memory table with the columns the data controls' tests
// show: TITLE (string, 20), LYRICS (memo), WRITER (string, 20). Text is kept
// in the system ANSI code page, as the fields hand it over. A record never
// written is made up from its number ("Song 7").
#ifndef TESTS_CONTROLS_MEMORY_DATASET_H_
#define TESTS_CONTROLS_MEMORY_DATASET_H_

#include <cstdint>
#include <string>

#include "tests/support/mem_table.h"

class MemoryDataSet : public MemTable {
 public:
  struct Record {
    std::string title;
    std::string lyrics;
    std::string writer;
    bool deleted = false;
  };

  // `count` records titled "Song 1", "Song 2", ...
  explicit MemoryDataSet(int32_t count = 0)
      : MemTable({{"TITLE", ftString, 20, {}},
                  {"LYRICS", ftMemo, 4, {}},
                  {"WRITER", ftString, 20, {}}}) {
    if (count > 0) PutRawRecord(count, MissingRecord(count));
  }

  Record Get(int32_t rec_no) const {  // 1-based physical number
    const Image image = RawRecord(rec_no);
    return {Text(image, 0), MemoText(image, 1), Text(image, 2), image[0] == '*'};
  }
  void Put(int32_t rec_no, const Record& record) {
    Image image = BlankImage();
    image[0] = record.deleted ? '*' : ' ';
    SetText(image, 0, record.title);
    SetMemoText(image, 1, record.lyrics);
    SetText(image, 2, record.writer);
    PutRawRecord(rec_no, std::move(image));
  }

 protected:
  Image MissingRecord(int rec_no) const override {
    Image image = BlankImage();
    SetText(image, 0, "Song " + std::to_string(rec_no));
    return image;
  }
};

#endif  // TESTS_CONTROLS_MEMORY_DATASET_H_
