// The database error: the base of every failure that the table engine and
// the record-set framework raise with a message text.
#ifndef VOCABULARY_DATABASE_ERROR_H_
#define VOCABULARY_DATABASE_ERROR_H_

#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/format.h"

class EDatabaseError : public platform::Exception {
 public:
  // The message as it stands.
  explicit EDatabaseError(const std::string& message) : platform::Exception(message) {}
  // The message formatted from a message-table text and its arguments.
  template <typename Arg, typename... Args>
  EDatabaseError(std::string_view fmt, const Arg& arg, const Args&... args)
      : platform::Exception(platform::Format(fmt, arg, args...)) {}
};

// A silent failure: abandons the operation under way without a message (an
// error handler of a data set that answered daAbort). An application's
// error display passes over it.
class EAbort : public platform::Exception {
 public:
  EAbort() : platform::Exception("Operation aborted") {}
};

#endif  // VOCABULARY_DATABASE_ERROR_H_
