// dbftool convert: the converter's batch conversion without a window.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "app/conversion.h"
#include "app/workspace.h"
#include "dataset/dbf_table.h"
#include "tools/dbftool/commands.h"

int RunConvert(const std::string& root, const std::string& limit, std::ostream& out) {
  // The workspace paths are read from LYRDEX_ROOT on every use. A relative
  // root is a folder below the current one: it goes there as an absolute
  // path, so that the copy of the base table and the table's open (which
  // would take a relative folder from the program's folder) use the same.
  if (!root.empty()) {
    setenv("LYRDEX_ROOT", std::filesystem::absolute(root).string().c_str(), 1);
  }
  TDbfTable table;
  app::SetUpSongsTable(table);
  const bool terminal = isatty(STDERR_FILENO) == 1;
  app::ConversionView view;
  view.limit_text = [&limit] { return limit; };
  view.limit_name = "--limit";
  // A terminal or a file shows every moved file, however many.
  view.summary_names = SIZE_MAX;
  view.progress = [terminal](int done, int total) {
    if (!terminal) return;
    std::fprintf(stderr, "\rconverting: %d of %d", done, total);
    if (done == total) std::fputs("\n", stderr);
    std::fflush(stderr);
  };
  view.show_message = [&out](const std::string& text) { out << text << "\n"; };
  app::ConvertFiles(table, view);
  table.Close();
  return 0;
}
