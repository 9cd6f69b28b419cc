// The syntax error of the expression language: raised while an expression
// text is compiled, carrying only its message.
#ifndef EXPR_PARSER_EXCEPTION_H_
#define EXPR_PARSER_EXCEPTION_H_

#include "platform/exception.h"

class EParserException : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

#endif  // EXPR_PARSER_EXCEPTION_H_
