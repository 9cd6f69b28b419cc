// xbase_append: appends one record to a table with xbase64 3.1.2, the way a
// program built on that library would, so that tests can see what another
// writer does to our tables.
//
//   xbase_append TABLE NAME=VALUE ...
//
// Memo fields (type M) take their value through the library's memo writer,
// the others through PutField. Exit status 0 when the record was appended,
// 1 with the failing call and the library's message otherwise.
//
// On 64-bit Linux the library's readers of 4-byte integers (GetLong,
// GetULong, GetHBFULong) assemble the 4 bytes in the low half of an 8-byte
// long and return its high half as the stack left it: record counts and
// memo block numbers come out as garbage, and every append fails with a seek
// error or XB_INVALID_BLOCK_NO. The library calls them through its procedure
// linkage table, so the definitions below, which read the same bytes into a
// whole long, are the ones it uses. The rest of the library is its own.
#include <xbase64/xbase64.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

xbLong xbXBase::GetLong(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                              uint32_t{b[3]} << 24);
}

xbULong xbXBase::GetULong(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

xbULong xbXBase::GetHBFULong(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

namespace {

int Fail(const char* what, const std::string& detail, int rc) {
  std::fprintf(stderr, "xbase_append: %s %s: %s (%d)\n", what, detail.c_str(),
               xbXBase::GetErrorMessage(static_cast<xbShort>(rc)), rc);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xbase_append TABLE NAME=VALUE ...\n");
    return 2;
  }
  xbXBase base;
  xbDbf table(&base);
  xbShort rc = table.OpenDatabase(argv[1]);
  if (rc != XB_NO_ERROR) return Fail("OpenDatabase", argv[1], rc);
  table.BlankRecord();
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const char* eq = std::strchr(arg, '=');
    if (eq == nullptr) return Fail("argument", arg, 0);
    const std::string name(arg, eq);
    const char* value = eq + 1;
    const xbShort field = table.GetFieldNo(name.c_str());
    if (field < 0) return Fail("GetFieldNo", name, field);
    if (table.GetFieldType(field) == 'M') {
      rc = table.UpdateMemoData(field, static_cast<xbLong>(std::strlen(value)), value, F_SETLKW);
      if (rc != XB_NO_ERROR) return Fail("UpdateMemoData", name, rc);
    } else {
      rc = table.PutField(field, value);
      if (rc != XB_NO_ERROR) return Fail("PutField", name, rc);
    }
  }
  rc = table.AppendRecord();
  if (rc != XB_NO_ERROR) return Fail("AppendRecord", argv[1], rc);
  rc = table.CloseDatabase();
  if (rc != XB_NO_ERROR) return Fail("CloseDatabase", argv[1], rc);
  return 0;
}
