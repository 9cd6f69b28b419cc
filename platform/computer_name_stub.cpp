// Stand-in for the computer name until the system services land; the
// complete implementation lives in platform/system.cpp.
#include <unistd.h>

#include <cctype>

#include "platform/system.h"

namespace platform {

std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return std::string();
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace platform
