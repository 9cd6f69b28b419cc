// dbftool init-workspace: prepares the converter's workspace with a few
// sample lyrics (app/workspace_setup.h), and lists what it made.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/workspace.h"
#include "app/workspace_setup.h"
#include "tools/dbftool/commands.h"

int RunInitWorkspace(const std::string& root_arg, std::ostream& out) {
  std::string root = root_arg.empty() ? app::LocalWorkspaceRoot()
                                      : std::filesystem::absolute(root_arg).string();
  if (root.back() != '/') root += '/';
  out << "workspace " << root << "\n";
  const std::vector<std::string> made = app::PrepareWorkspace(root, /*with_samples=*/true);
  for (const std::string& what : made) out << "  " << what << "\n";
  if (made.empty()) out << "  (complete: nothing to do)\n";
  return 0;
}
