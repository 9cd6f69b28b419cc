// dbftool convert: the converter's batch conversion without a window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/conversion.h"
#include "app/workspace.h"
#include "dataset/dbf_table.h"
#include "tools/dbftool/commands.h"

int RunConvert(const std::string& root, const std::string& limit, std::ostream& out) {
  // The workspace paths are read from LYRDEX_ROOT on every use.
  if (!root.empty()) setenv("LYRDEX_ROOT", root.c_str(), 1);
  TDbfTable table;
  app::SetUpSongsTable(table);
  const bool terminal = isatty(STDERR_FILENO) == 1;
  app::ConversionView view;
  view.limit_text = [&limit] { return limit; };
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
