/*
 * Scans the format once, copying plain text and replacing each %s, %d or %x with the next argument
 * in order; other conversions are copied through and take no argument.
 */
#include "platform/format.h"

#include <cstdio>

namespace platform {

std::string FormatArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A '%' that ends the format is copied as is.
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char conversion = fmt[++i];
    if (conversion == '%') {
      out += '%';
      continue;
    }
    if (conversion != 's' && conversion != 'd' && conversion != 'x') {
      out += '%';
      out += conversion;
      continue;
    }
    const FormatArg* arg = next < args.size() ? &args[next] : nullptr;
    // A mismatched argument is still used up, so later placeholders keep their pairing: "%d %s"
    // with ("a", "b") gives "%d? b".
    ++next;
    if (arg == nullptr || arg->is_text() != (conversion == 's')) {
      out += '%';
      out += conversion;
      out += '?';
      continue;
    }
    if (conversion == 's') {
      out += arg->text();
    } else {
      char buf[32];
      if (conversion == 'd') {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(arg->number()));
      } else {
        // %x shows the two's-complement bits of a 32-bit value when the
        // number fits 32 bits, as the engine's messages expect.
        uint64_t bits = static_cast<uint64_t>(arg->number());
        // -1 prints "ffffffff"; 5000000000 lies outside the range and keeps all its bits.
        if (arg->number() >= INT32_MIN && arg->number() <= UINT32_MAX) bits &= 0xFFFFFFFFu;
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(bits));
      }
      out += buf;
    }
  }
  return out;
}

}  // namespace platform
