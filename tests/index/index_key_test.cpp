// Key encodings of both index kinds and the comparisons that need no
// collation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index_key.h"

namespace {

// Writes each byte as two lowercase hex digits separated by spaces; {0x37, 0x11} gives "37 11".
std::string Hex(const uint8_t* bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// integer picks the int64_t overload of the encoder; otherwise the double overload.
struct DecimalCase {
  const char* name;
  bool integer;
  double value;
  const char* hex;
};

TEST(DecimalKeyTest, EncodesTheDigitsExponentAndSign) {
  const DecimalCase cases[] = {
      {"integer 123", true, 123, "37 11 12 30 00 00 00 00 00 00 00 00"},
      {"integer 1200 drops trailing zeros", true, 1200, "38 09 12 00 00 00 00 00 00 00 00 00"},
      {"float -2.5", false, -2.5, "35 89 25 00 00 00 00 00 00 00 00 00"},
      {"zero", true, 0, "34 01 00 00 00 00 00 00 00 00 00 00"},
      {"float zero", false, 0.0, "34 01 00 00 00 00 00 00 00 00 00 00"},
      {"float 0.05", false, 0.05, "33 09 50 00 00 00 00 00 00 00 00 00"},
      {"float 5", false, 5, "35 09 50 00 00 00 00 00 00 00 00 00"},
      {"integer -7", true, -7, "35 89 70 00 00 00 00 00 00 00 00 00"},
      {"float 12.5", false, 12.5, "36 11 12 50 00 00 00 00 00 00 00 00"},
      {"float 1/3 keeps 15 digits", false, 1.0 / 3,
       "34 41 33 33 33 33 33 33 33 30 00 00"},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t key[12];
    // Every byte is filled beforehand, so a byte the encoder leaves unwritten shows up as "aa" in
    // the hex and fails the comparison.
    std::fill(key, key + 12, 0xAA);
    if (c.integer) {
      EncodeDecimalKey(static_cast<int64_t>(c.value), key);
    } else {
      EncodeDecimalKey(c.value, key);
    }
    EXPECT_EQ(Hex(key, 12), c.hex);
    // 15 significant digits survive.
    EXPECT_NEAR(DecodeDecimalKey(key), c.value, 1e-14 * std::max(1.0, std::abs(c.value)));
  }
}

TEST(DecimalKeyTest, LargeIntegersKeepSixteenDigits) {
  uint8_t key[12];
  EncodeDecimalKey(INT64_MIN, key);  // -9223372036854775808: 19 digits
  EXPECT_EQ(Hex(key, 12), "47 c1 92 23 37 20 36 85 47 75 00 00");
}

// Every ordered pair is checked, each key against itself included: 11 values give 121 comparisons.
TEST(DecimalKeyTest, SortsAsTheNumbers) {
  const double values[] = {5, 0.05, -0.05, 0, -3, -2, 1200, 123, -1e10, 1e-5, 99.5};
  std::vector<std::vector<uint8_t>> keys;
  for (double v : values) {
    std::vector<uint8_t> key(12);
    EncodeDecimalKey(v, key.data());
    keys.push_back(key);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      SCOPED_TRACE(std::to_string(values[i]) + " vs " + std::to_string(values[j]));
      const int expected = values[i] < values[j] ? -1 : (values[i] > values[j] ? 1 : 0);
      const int c = CompareDecimalKeys(keys[i].data(), keys[j].data());
      // Only the sign of the result is checked, not its size.
      EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), expected);
    }
  }
}

TEST(DoubleKeyTest, IsALittleEndianDoubleComparedAsNumber) {
  uint8_t a[8], b[8], c[8];
  EncodeDoubleKey(1.0, a);
  EXPECT_EQ(Hex(a, 8), "00 00 00 00 00 00 f0 3f");
  EncodeDoubleKey(-2.0, b);
  EncodeDoubleKey(1.0, c);
  EXPECT_EQ(CompareDoubleKeys(a, b), 1);
  EXPECT_EQ(CompareDoubleKeys(b, a), -1);
  EXPECT_EQ(CompareDoubleKeys(a, c), 0);
}

TEST(BinaryKeyTest, ComparesUnsignedBytesUpToASharedZero) {
  // Casts the char literals to bytes; only the first n are compared.
  auto cmp = [](const char* a, const char* b, int n) {
    return CompareBinaryKeys(reinterpret_cast<const uint8_t*>(a),
                             reinterpret_cast<const uint8_t*>(b), n);
  };
  EXPECT_LT(cmp("Zebra", "apple", 5), 0);  // every capital before every small letter
  // As unsigned, 0xE9 is above 'z' (0x7A), although as a signed char it would be negative.
  EXPECT_GT(cmp("\xE9t\xE9", "zzz", 3), 0);
  // Bytes after a zero that both keys hold at the same place do not count: "ab\0x" equals "ab\0y".
  EXPECT_EQ(cmp("ab\0x", "ab\0y", 4), 0);
  // A zero in only one key compares as the lowest byte, below 'c'.
  EXPECT_LT(cmp("ab\0x", "abcx", 4), 0);
  // Keys longer than a word: what differs, or ends them, in the first
  // word, a later one or the bytes after the last whole word.
  struct Case {
    const char* a;
    const char* b;
    int length;
    int sign;
  };
  const Case cases[] = {
      {"SONG 1234567 xyz", "SONG 1234567 xya", 16, 1},
      {"SONG 12\0Xbcdefghij", "SONG 12\0Ybcdefghij", 18, 0},
      {"abcdefghij\0XYZWVUTS", "abcdefghij\0ABCDEFGH", 20, 0},
      {"abcdefgh\x7F", "abcdefgh\xFF", 9, -1},
      {"\xFF\xFF" "abcdefghijklmnopq", "\xFF\xFF" "abcdefghijklmnopq", 19, 0},
      {"\xFF\xFF" "abcdefghijklmnopq", "\xFF\xFE" "abcdefghijklmnopq", 19, 1},
      {"abcdefghijklmnopqrstuvw1", "abcdefghijklmnopqrstuvw2", 24, -1},
      {"abcdefghijklmnopqrstu\0w1", "abcdefghijklmnopqrstu\0w2", 24, 0},
  };
  for (const Case& c : cases) {
    const int got = cmp(c.a, c.b, c.length);
    // (got > 0) - (got < 0) maps any result to -1, 0 or 1, and the swapped call must give the
    // opposite sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a;
    const int back = cmp(c.b, c.a, c.length);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.a;
  }
}

TEST(KeyTextTest, ShowsKeysAsAPersonReadsThem) {
  const uint8_t text[] = {'A', 'b', 'c', ' ', ' ', '\r', 0};
  // Trailing spaces, the carriage return and the zero byte are dropped from a character key,
  // leaving "Abc".
  EXPECT_EQ(KeyText(text, 7, 'C', false), "Abc");
  uint8_t key[12];
  EncodeDecimalKey(-2.5, key);
  // With true, a 12-byte 'N' key is read in the decimal encoding; with false, an 8-byte key is
  // read as a double.
  EXPECT_EQ(KeyText(key, 12, 'N', true), "-2.5");
  EncodeDoubleKey(42, key);
  EXPECT_EQ(KeyText(key, 8, 'N', false), "42");
}

}  // namespace
