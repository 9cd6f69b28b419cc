// Printf-style formatting of message texts, type-checked at run time.
//
// The engine's message table uses %s (text), %d (decimal integer) and %x
// (hexadecimal integer, lower case), plus %% for a percent sign. Format()
// substitutes the arguments in order. A placeholder without an argument, or
// an argument of the wrong kind for its placeholder, is written as the
// placeholder itself followed by "?" instead of invoking undefined behaviour.
#ifndef PLATFORM_FORMAT_H_
#define PLATFORM_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// One argument of Format(): either a text or an integer.
class FormatArg {
 public:
  FormatArg(const char* s) : is_text_(true), text_(s ? s : "") {}
  FormatArg(std::string_view s) : is_text_(true), text_(s) {}
  FormatArg(const std::string& s) : is_text_(true), text_(s) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  FormatArg(T v) : is_text_(false), number_(static_cast<int64_t>(v)) {}

  bool is_text() const { return is_text_; }
  std::string_view text() const { return text_; }
  int64_t number() const { return number_; }

 private:
  bool is_text_;
  std::string_view text_;
  int64_t number_ = 0;
};

std::string FormatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  return FormatArgs(fmt, std::vector<FormatArg>{FormatArg(args)...});
}

}  // namespace platform

#endif  // PLATFORM_FORMAT_H_
