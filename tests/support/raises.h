// One matcher for "this call raises this error with this text":
//
//   EXPECT_THAT([&] { table.Open(); },
//               Raises<EDbfError>("Invalid field count: 0 (must be between 1 and 4095)."));
//
// The call must throw an exception of type E (or derived from it) whose
// what() is exactly `message`; anything else (no exception, another kind,
// another text) fails with what happened instead.
#ifndef TESTS_SUPPORT_RAISES_H_
#define TESTS_SUPPORT_RAISES_H_

#include <gmock/gmock.h>

#include <string>

template <typename E>
auto Raises(const std::string& message) {
  return ::testing::ThrowsMessage<E>(::testing::StrEq(message));
}

#endif  // TESTS_SUPPORT_RAISES_H_
