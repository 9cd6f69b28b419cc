// The platform's exception family. Every failure the engine raises derives
// from platform::Exception, the general exception class; callers that only
// care about "something failed" catch that, callers that care about the
// kind catch a subclass.
#ifndef PLATFORM_EXCEPTION_H_
#define PLATFORM_EXCEPTION_H_

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// The general exception: carries one message text and nothing else.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// The system refused to open a file: missing, access denied, or (subclass
// FileSharingError) another open handle does not let us in.
class FileOpenError : public Exception {
 public:
  explicit FileOpenError(const std::string& message, std::string reason = std::string())
      : Exception(message), reason_(std::move(reason)) {}
  // Why, in words that can follow a colon ("the file is in use by another
  // process", "it is a folder"); empty when the thrower gave none.
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// Another open handle, of this process or another, holds the file with a
// sharing mode that conflicts with the requested access or sharing mode.
class FileSharingError : public FileOpenError {
 public:
  using FileOpenError::FileOpenError;
};

// A caller broke the contract of what it called (an index past the end of
// a list): a fault of the program, never of the data it reads. Raised where
// going on would be undefined behaviour, so that it ends the operation and
// reaches the same error display as any other failure. It is no database
// error: a data set's error handlers never see it, so none can retry it.
class InternalError : public Exception {
 public:
  using Exception::Exception;
};

// Raises InternalError unless 0 <= index < count; `item` names what the
// list holds ("field", "field definition").
void CheckIndex(int index, int count, const char* item);

}  // namespace platform

#endif  // PLATFORM_EXCEPTION_H_
