// Index keys as stored: the numeric encodings of both file kinds and the
// comparisons of stored keys that involve no collation.
//
//   uint8_t key[12];
//   EncodeDecimalKey(123, key);      // 37 11 12 30 00 00 00 00 00 00 00 00
//   CompareDecimalKeys(a, b);        // < 0, 0 or > 0
//
// Comparisons return a negative number when the first key sorts first, 0
// when the keys are equal, a positive number otherwise.
#ifndef INDEX_INDEX_KEY_H_
#define INDEX_INDEX_KEY_H_

#include <cstdint>
#include <string>

// ---- MDX numeric keys (12 bytes, see index/index_format.h)

// An integer from its exact decimal digits (at most 16 are kept).
void EncodeDecimalKey(int64_t value, uint8_t* key);
// A double from its 15-digit decimal form. NaN and zero give the zero key.
void EncodeDecimalKey(double value, uint8_t* key);
// The value a decimal key stands for (digits beyond the count are ignored).
double DecodeDecimalKey(const uint8_t* key);
int CompareDecimalKeys(const uint8_t* p, const uint8_t* q);

// ---- NDX numeric keys (8-byte little-endian doubles)
void EncodeDoubleKey(double value, uint8_t* key);
double DecodeDoubleKey(const uint8_t* key);
int CompareDoubleKeys(const uint8_t* a, const uint8_t* b);

// ---- Character keys in byte order: unsigned bytes over `length` bytes; a
// zero byte both keys share ends the comparison as equal.
int CompareBinaryKeys(const uint8_t* a, const uint8_t* b, int length);

// A key as a person reads it in a message: a character key without its
// trailing blanks and control characters, a numeric key as its number.
std::string KeyText(const uint8_t* key, int length, char key_type, bool decimal);

#endif  // INDEX_INDEX_KEY_H_
