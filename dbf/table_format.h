// Table formats. The ordinals are fixed: tables of the formats compare by
// them and index files derive their version from them.
#ifndef DBF_TABLE_FORMAT_H_
#define DBF_TABLE_FORMAT_H_

enum TTableFormat {
  tfUnknown = 0,
  tfDBase3 = 2,
  tfDBase4 = 3,
  tfFoxPro = 5,
  tfDBase7 = 6,
};

#endif  // DBF_TABLE_FORMAT_H_
