// The engine's exceptions. EDbfError carries a text from the message table
// (dbf/messages.h); EDbfWriteError marks a record that was not written
// completely. A missing file is not an EDbfError: it raises the general
// platform::Exception, so that callers catching EDbfError let it pass.
//
//   throw EDbfError(MsgInvalidDbfFile, FileName(), "the header is cut short");
//   throw EDbfError(MsgInvalidFieldCount, count);
#ifndef DBF_ERRORS_H_
#define DBF_ERRORS_H_

#include "vocabulary/database_error.h"

class EDbfError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

#endif  // DBF_ERRORS_H_
