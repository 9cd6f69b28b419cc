// dbftool check: what a table's files claim against what they hold.
//
// The report: one line per file with what its header says, one line per
// finding ("record N: what is wrong [code]"), and a summary line that counts
// the problems by code. Exit status 0 when nothing is wrong (notes allowed),
// 1 otherwise; with --repair, 1 when something is left after the repair.
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tools/dbftool/commands.h"
#include "tools/dbftool/index_access.h"
#include "tools/dbftool/table_check.h"

namespace {

// A damaged file can have a finding on every record: past this many lines
// of one code, only their number is shown.
constexpr int kLinesPerCode = 50;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CodeCounts(const std::map<std::string, int>& counts) {
  std::string text;
  for (const auto& [code, n] : counts) {
    text += (text.empty() ? "" : ", ") + code + " " + std::to_string(n);
  }
  return text;
}

void PrintReport(const std::string& table, const CheckReport& report, const char* prefix,
                 std::ostream& out) {
  for (const std::string& fact : report.facts) out << fact << "\n";
  std::map<std::string, int> shown, problems, notes;
  for (const CheckFinding& f : report.findings) {
    const bool problem = f.severity == CheckFinding::Severity::kProblem;
    ++(problem ? problems : notes)[f.code];
    if (++shown[f.code] > kLinesPerCode) continue;
    out << "  " << prefix << (problem ? "" : "note: ");
    if (f.record > 0) out << "record " << f.record << ": ";
    out << f.text << " [" << f.code << "]\n";
  }
  for (const auto& [code, n] : shown) {
    if (n > kLinesPerCode) out << "  ... and " << n - kLinesPerCode << " more [" << code << "]\n";
  }
  const int p = report.Problems();
  const int n = report.Notes();
  out << BaseName(table) << ": ";
  if (p == 0) {
    out << "no problems";
  } else {
    out << p << (p == 1 ? " problem (" : " problems (") << CodeCounts(problems) << ")";
  }
  if (n > 0) out << ", " << n << (n == 1 ? " note (" : " notes (") << CodeCounts(notes) << ")";
  out << "\n";
}

}  // namespace

int RunCheck(const std::string& table, bool repair, std::ostream& out,
             const std::vector<std::string>& ndx_files) {
  if (!repair) {
    CheckReport report = CheckTable(table);
    CheckIndexes(table, ndx_files, report);
    PrintReport(table, report, "", out);
    return report.Problems() == 0 ? 0 : 1;
  }
  RepairResult result = RepairTable(table);
  for (const std::string& backup : result.backups) {
    out << "copied aside: " << backup << "\n";
  }
  if (result.fixed.empty()) out << "nothing to repair\n";
  for (const std::string& fix : result.fixed) out << "fixed: " << fix << "\n";
  CheckIndexes(table, ndx_files, result.after);
  PrintReport(table, result.after, "left: ", out);
  return result.after.Problems() == 0 ? 0 : 1;
}
