// Small system services: computer name, local time, pauses, where the
// program lives, and full-path expansion.
#ifndef PLATFORM_SYSTEM_H_
#define PLATFORM_SYSTEM_H_

#include <cstdint>
#include <string>

namespace platform {

// The computer's name as a desktop OS reports it: the host name up to its
// first '.', in upper case, at most 15 characters.
std::string ComputerName();

struct LocalDateTime {
  int year = 0, month = 0, day = 0;          // month and day 1-based
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalDateTime Now();

void SleepMs(int milliseconds);

// The folder of the running program, with a trailing '/'.
std::string ExecutableFolder();

// The full form of `path` against the current folder, with "." and ".."
// resolved by text alone (the path need not exist). '\' counts as '/', and
// the result uses '/'. A trailing separator is kept; an empty path gives an
// empty result.
std::string ExpandFileName(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_H_
