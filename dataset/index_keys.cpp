/*
 * Turns record-set values into keys of the selected tag. IndexKeyType decides whether keys are
 * numeric, VariantText renders any variant as text, and VariantToIndexKey writes either a number
 * or blank-padded text into the caller's buffer. A numeric key starts as a host double; for an MDX
 * the index file converts it and the result is copied back.
 */
#include "dataset/index_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <variant>

#include "dbf/byte_order.h"
#include "expr/expr_word.h"
#include "index/index_file.h"
#include "platform/locale_format.h"

namespace fmt = index_format;

char IndexKeyType(const TIndexFile& index) {
  const uint8_t* header = index.CurrentTagHeader();
  const char type = index.GetKeyType();
  if (type == 'C' || type == 'D') return type;
  if (type == 'N' || type == 'F') return 'N';
  // An NDX of the older kind: bytes 8..11 hold other data.
  return header != nullptr && ReadLE16(header + fmt::kTagNumericNdxOffset) == 1 ? 'N' : 'C';
}

std::string VariantText(const TVariant& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return std::string(); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char text[32];
      // %.15g gives at most 15 significant digits, so 0.1 prints as 0.1 rather than as a longer
      // binary expansion.
      std::snprintf(text, sizeof text, "%.15g", d);
      return text;
    }
    std::string operator()(const std::string& s) const { return s; }
  };
  return std::visit(Visitor{}, value);
}

void VariantToIndexKey(TIndexFile& index, const TVariant& value, uint8_t* buffer) {
  // Clamping keeps the padding within 0..kMaxKeyLength whatever length the tag reports.
  const int32_t length = std::clamp(index.GetKeyLength(), 0, fmt::kMaxKeyLength);
  if (IndexKeyType(index) == 'N') {
    struct Visitor {
      double operator()(std::monostate) const { return 0; }
      double operator()(bool b) const { return b ? 1 : 0; }
      double operator()(int64_t i) const { return static_cast<double>(i); }
      double operator()(double d) const { return d; }
      double operator()(const std::string& s) const { return platform::StrToFloat(s); }
    };
    const double number = std::visit(Visitor{}, value);
    std::memcpy(buffer, &number, sizeof number);
    if (index.IsMdx()) {
      // The decimal form is built in the index file's own buffer.
      const uint8_t* key = index.ConvertToIndexKey(reinterpret_cast<const char*>(buffer), vkFloat);
      std::memmove(buffer, key, static_cast<size_t>(length));
    }
    return;
  }
  const std::string text = VariantText(value);
  // Example: with key length 10, "ABC" becomes ABC followed by seven blanks, and a 12-character
  // text is cut to its first 10.
  const size_t taken = std::min(text.size(), static_cast<size_t>(length));
  std::memcpy(buffer, text.data(), taken);
  std::fill(buffer + taken, buffer + length, ' ');
}
