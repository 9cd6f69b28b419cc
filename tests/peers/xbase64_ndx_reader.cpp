// Reads an NDX with Debian's xbase64 3.1.2 and prints the record numbers in
// the order that library walks the index, one per line.
//
//   xbase64_ndx_reader TABLE.dbf INDEX.ndx
//
// Exit status 0 when the whole index was read, 2 when the library refused
// the table or the index, or stopped before the end (its return code on
// standard error).
//
// The installed headers do not match the library's build on this platform:
// its objects are larger than the headers declare (made on the stack they
// overwrite their neighbours), and its own copies of the functions the
// headers define inline misread index nodes. The objects are made in ample
// static storage, and this program is built without optimisation or
// inlining, so that the header's inline functions exist here and take the
// library's calls. Otherwise the walk ends in seek errors after a key or two.
#include <xbase64/xbase64.h>

#include <cstdio>
#include <new>

namespace {

alignas(64) char base_storage[1 << 20];
alignas(64) char table_storage[1 << 20];
alignas(64) char index_storage[1 << 20];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE.dbf INDEX.ndx\n", argv[0]);
    return 1;
  }
  auto* base = new (base_storage) xbXBase;
  auto* table = new (table_storage) xbDbf(base);
  xbShort rc = table->OpenDatabase(argv[1]);
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "OpenDatabase: %d\n", rc);
    return 2;
  }
  auto* index = new (index_storage) xbNdx(table);
  rc = index->OpenIndex(argv[2]);
  if (rc != XB_NO_ERROR) {
    std::fprintf(stderr, "OpenIndex: %d\n", rc);
    return 2;
  }
  for (rc = index->GetFirstKey(); rc == XB_NO_ERROR; rc = index->GetNextKey()) {
    std::printf("%lu\n", static_cast<unsigned long>(index->GetCurDbfRec()));
  }
  if (rc != XB_EOF) {
    std::fprintf(stderr, "walk: %d\n", rc);
    return 2;
  }
  table->CloseDatabase();
  return 0;
}
