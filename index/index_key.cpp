// MDX decimal keys:
//
//   byte   content
//   0      exponent + 0x34, modulo 256 (value = +-0.d1d2...dn * 10^exponent)
//   1      ((n + 1) / 2) * 8 + 1; + 0x80 when negative
//   2..9   d1 d2 ... dn, two digits a byte, the first in the high half-byte
//   10,11  0
//
// n counts significant digits without trailing zeros (n = 0 for zero):
// 123 -> 37 11 12 30, 1200 -> 38 09 12, -2.5 -> 35 89 25, 0 -> 34 01.
#include "index/index_key.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbf/byte_order.h"
#include "index/index_format.h"

namespace fmt = index_format;

namespace {

// Packs `count` decimal digits (characters '0'..'9') with exponent `e`.
void PackDecimal(const char* digits, int count, int exponent, bool negative, uint8_t* key) {
  std::memset(key, 0, fmt::kDecimalKeyLength);
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count > fmt::kDecimalMaxDigits) count = fmt::kDecimalMaxDigits;
  if (count == 0) {
    key[0] = fmt::kDecimalExponentBias;
    key[1] = 1;
    return;
  }
  key[0] = static_cast<uint8_t>(exponent + fmt::kDecimalExponentBias);
  key[1] = static_cast<uint8_t>(((count + 1) / 2) * 8 + 1);
  if (negative) key[1] |= fmt::kDecimalNegative;
  for (int i = 0; i < count; ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    key[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

void EncodeDecimalKey(int64_t value, uint8_t* key) {
  // Digits of the magnitude; the minimum has no positive counterpart in
  // 64 bits, its magnitude does fit unsigned.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char digits[24];
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  if (count == 1 && digits[0] == '0') count = 0;
  PackDecimal(digits, count, count, value < 0, key);
}

void EncodeDecimalKey(double value, uint8_t* key) {
  if (std::isnan(value) || value == 0) {
    PackDecimal("", 0, 0, false, key);
    return;
  }
  // A whole number of at most 15 digits has exactly the digits its 15-digit
  // decimal form has: take them without formatting text.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    EncodeDecimalKey(static_cast<int64_t>(value), key);
    return;
  }
  // d.dddddddddddddde+XX: 15 significant digits.
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(value));
  char digits[20];
  int count = 0;
  const char* p = text;
  for (; *p != '\0' && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  }
  int exponent = *p == 'e' ? std::atoi(p + 1) + 1 : 0;
  PackDecimal(digits, count, exponent, value < 0, key);
}

double DecodeDecimalKey(const uint8_t* key) {
  const int count = std::min(fmt::kDecimalMaxDigits, (((key[1] & 0x7F) - 1) / 8) * 2);
  if (count <= 0) return 0;
  char text[48];
  int length = 0;
  text[length++] = '0';
  text[length++] = '.';
  for (int i = 0; i < count; ++i) {
    const uint8_t b = key[2 + i / 2];
    const int d = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
    text[length++] = static_cast<char>('0' + (d > 9 ? 9 : d));
  }
  std::snprintf(text + length, sizeof text - length, "e%d",
                static_cast<int>(key[0]) - fmt::kDecimalExponentBias);
  const double magnitude = std::strtod(text, nullptr);
  return (key[1] & fmt::kDecimalNegative) != 0 ? -magnitude : magnitude;
}

int CompareDecimalKeys(const uint8_t* p, const uint8_t* q) {
  const bool p_negative = (p[1] & fmt::kDecimalNegative) != 0;
  const bool q_negative = (q[1] & fmt::kDecimalNegative) != 0;
  if (p_negative != q_negative) return p_negative ? -1 : 1;
  int result = 0;
  if (p[0] == q[0]) {
    for (int i = 2; i < 10 && result == 0; ++i) {
      if (p[i] != q[i]) result = p[i] < q[i] ? -1 : 1;
    }
  } else if (p[0] == fmt::kDecimalExponentBias && p[1] == 1) {
    result = -1;
  } else if (q[0] == fmt::kDecimalExponentBias && q[1] == 1) {
    result = 1;
  } else {
    result = Sign(static_cast<int>(p[0]) - static_cast<int>(q[0]));
  }
  return p_negative ? -result : result;
}

void EncodeDoubleKey(double value, uint8_t* key) { WriteLE64(key, DoubleBits(value)); }

double DecodeDoubleKey(const uint8_t* key) { return BitsDouble(ReadLE64(key)); }

int CompareDoubleKeys(const uint8_t* a, const uint8_t* b) {
  const double x = DecodeDoubleKey(a);
  const double y = DecodeDoubleKey(b);
  if (x > y) return 1;
  if (x < y) return -1;
  return 0;
}

int CompareBinaryKeys(const uint8_t* a, const uint8_t* b, int length) {
  // Eight bytes at a time while they are alike and none of them is the
  // zero that ends a key. In the eight that differ, or hold a zero, the
  // first byte that differs against the first zero of `a` (the lowest
  // marked byte is a zero: a borrow only marks bytes above one).
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    const uint64_t zeros = (x - kOnes) & ~x & kHighs;
    if (x == y && zeros == 0) continue;
    if constexpr (std::endian::native == std::endian::little) {
      const int differs = x != y ? std::countr_zero(x ^ y) / 8 : 8;
      const int ends = zeros != 0 ? std::countr_zero(zeros) / 8 : 8;
      if (ends < differs) return 0;
      return a[i + differs] < b[i + differs] ? -1 : 1;
    }
    break;
  }
  for (; i < length; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

std::string KeyText(const uint8_t* key, int length, char key_type, bool decimal) {
  if (key_type == 'C') {
    int end = length;
    while (end > 0 && key[end - 1] <= ' ') --end;
    return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(end));
  }
  double value = 0;
  if (decimal && length >= fmt::kDecimalKeyLength) {
    value = DecodeDecimalKey(key);
  } else if (length >= fmt::kDoubleKeyLength) {
    value = DecodeDoubleKey(key);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}
