#include "platform/exception.h"

#include "platform/format.h"

namespace platform {

namespace {

// What the list holds, the index asked for (from 0), then how many it holds.
constexpr char kMsgIndexOutOfRange[] = "Internal error: asked for %s %d of %d (counted from 0).";

}  // namespace

void CheckIndex(int index, int count, const char* item) {
  if (index < 0 || index >= count) {
    throw InternalError(Format(kMsgIndexOutOfRange, item, index, count));
  }
}

}  // namespace platform
