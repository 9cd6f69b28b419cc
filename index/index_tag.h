// Views of one MDX tag descriptor inside the MDX header buffer: TMdx4Tag for
// the dBase IV layout, TMdx7Tag for the dBase 7 layout (see
// index/index_format.h). A view owns nothing; whoever uses it points it at a
// descriptor with SetTag(). A descriptor slot may be shorter than the fields
// of its layout (the slot size comes from the file): fields that do not fit
// read as zero and are not written.
#ifndef INDEX_INDEX_TAG_H_
#define INDEX_INDEX_TAG_H_

#include <cstdint>
#include <string>

#include "index/index_format.h"

class TIndexTag {
 public:
  TIndexTag() = default;
  virtual ~TIndexTag() = default;
  TIndexTag(const TIndexTag&) = delete;
  TIndexTag& operator=(const TIndexTag&) = delete;

  // `tag` points at `size` bytes of a descriptor slot; null detaches.
  void SetTag(uint8_t* tag, int32_t size) {
    tag_ = tag;
    size_ = size;
  }
  uint8_t* Tag() const { return tag_; }

  // In slot order: getters, then setters of the same eight fields.
  virtual int32_t GetHeaderPageNo() const;
  virtual std::string GetTagName() const;
  virtual uint8_t GetKeyFormat() const;
  virtual uint8_t GetForwardTag1() const;   // dBase IV offset 16
  virtual uint8_t GetForwardTag2() const;   // 17
  virtual uint8_t GetBackwardTag() const;   // 18
  virtual uint8_t GetReserved() const;      // 19
  virtual char GetKeyType() const;
  virtual void SetHeaderPageNo(int32_t page);
  // Copies at most the layout's capacity (10 or 32 characters) and a zero
  // byte after them.
  virtual void SetTagName(const std::string& name);
  virtual void SetKeyFormat(uint8_t format);
  virtual void SetForwardTag1(uint8_t value);
  virtual void SetForwardTag2(uint8_t value);
  virtual void SetBackwardTag(uint8_t value);
  virtual void SetReserved(uint8_t value);
  virtual void SetKeyType(char type);

  virtual const index_format::DescriptorLayout& Layout() const = 0;

 private:
  uint8_t Byte(int offset) const;
  void SetByte(int offset, uint8_t value);

  uint8_t* tag_ = nullptr;
  int32_t size_ = 0;
};

class TMdx4Tag : public TIndexTag {
 public:
  const index_format::DescriptorLayout& Layout() const override {
    return index_format::kMdx4Descriptor;
  }
};

class TMdx7Tag : public TIndexTag {
 public:
  const index_format::DescriptorLayout& Layout() const override {
    return index_format::kMdx7Descriptor;
  }
};

#endif  // INDEX_INDEX_TAG_H_
