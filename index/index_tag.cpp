/*
 * Reads and writes the fields of one tag descriptor at the byte offsets of the layout that the
 * subclass's Layout() returns. Every access goes through Byte, SetByte or a four-byte bounds
 * check, so a detached view or a field past the slot's size reads as zero and is not written. Page
 * numbers are stored little-endian.
 */
#include "index/index_tag.h"

#include <algorithm>

#include "dbf/byte_order.h"

// Only the upper end is checked: offsets come from the layout and are taken to be non-negative.
uint8_t TIndexTag::Byte(int offset) const {
  return tag_ != nullptr && offset < size_ ? tag_[offset] : 0;
}

void TIndexTag::SetByte(int offset, uint8_t value) {
  if (tag_ != nullptr && offset < size_) tag_[offset] = value;
}

int32_t TIndexTag::GetHeaderPageNo() const {
  const int at = Layout().header_page;
  // All four bytes must lie inside the slot; a slot that ends partway through the field reads 0,
  // never a partial number.
  if (tag_ == nullptr || at + 4 > size_) return 0;
  return static_cast<int32_t>(ReadLE32(tag_ + at));
}

std::string TIndexTag::GetTagName() const {
  const index_format::DescriptorLayout& layout = Layout();
  // Up to the capacity and the zero byte's place, stopping at a zero byte.
  int length = 0;
  while (length <= layout.name_capacity && Byte(layout.name + length) != 0) ++length;
  // An empty name returns before tag_ is dereferenced, since tag_ may be null; any nonzero length
  // means Byte found each byte inside the slot.
  if (length == 0) return {};
  return std::string(reinterpret_cast<const char*>(tag_ + layout.name),
                     static_cast<size_t>(length));
}

uint8_t TIndexTag::GetKeyFormat() const { return Byte(Layout().key_format); }
uint8_t TIndexTag::GetForwardTag1() const { return Byte(Layout().byte16); }
uint8_t TIndexTag::GetForwardTag2() const { return Byte(Layout().byte16 + 1); }
uint8_t TIndexTag::GetBackwardTag() const { return Byte(Layout().byte16 + 2); }
uint8_t TIndexTag::GetReserved() const { return Byte(Layout().byte16 + 3); }
char TIndexTag::GetKeyType() const { return static_cast<char>(Byte(Layout().key_type)); }

void TIndexTag::SetHeaderPageNo(int32_t page) {
  const int at = Layout().header_page;
  if (tag_ != nullptr && at + 4 <= size_) WriteLE32(tag_ + at, static_cast<uint32_t>(page));
}

void TIndexTag::SetTagName(const std::string& name) {
  const index_format::DescriptorLayout& layout = Layout();
  // Example with a capacity of 10: "CUSTOMER_NAME" stores its first 10 bytes and a zero at
  // name+10. A shorter name gets a zero right after it, and the bytes past that zero keep their
  // old contents.
  const int length = std::min<int>(static_cast<int>(name.size()), layout.name_capacity);
  for (int i = 0; i < length; ++i) SetByte(layout.name + i, static_cast<uint8_t>(name[i]));
  SetByte(layout.name + length, 0);
}

void TIndexTag::SetKeyFormat(uint8_t format) { SetByte(Layout().key_format, format); }
void TIndexTag::SetForwardTag1(uint8_t value) { SetByte(Layout().byte16, value); }
void TIndexTag::SetForwardTag2(uint8_t value) { SetByte(Layout().byte16 + 1, value); }
void TIndexTag::SetBackwardTag(uint8_t value) { SetByte(Layout().byte16 + 2, value); }
void TIndexTag::SetReserved(uint8_t value) { SetByte(Layout().byte16 + 3, value); }
void TIndexTag::SetKeyType(char type) { SetByte(Layout().key_type, static_cast<uint8_t>(type)); }
