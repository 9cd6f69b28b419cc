// The bytes of a file, built or damaged in memory before a test writes them
// out or hands them to a memory stream: a table or memo file made by hand,
// or one the engine wrote, with a byte changed, a count overwritten, the end
// cut off.
//
//   FileImage table = FileImage::Read(path);
//   table.SetLE32(table_format::kRecordCountOffset, 10).Truncate(table.Size() - 3);
//   table.Write(path);
//
// Offsets are from the start of the file. Setting bytes past the end first
// grows the image with zero bytes up to them.
#ifndef TESTS_SUPPORT_FILE_IMAGE_H_
#define TESTS_SUPPORT_FILE_IMAGE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FileImage {
 public:
  FileImage() = default;
  explicit FileImage(std::string bytes) : bytes_(std::move(bytes)) {}
  // `size` zero bytes.
  explicit FileImage(size_t size) : bytes_(size, '\0') {}

  // The file at `path`; empty when it cannot be read.
  static FileImage Read(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return FileImage();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return FileImage(std::move(bytes));
  }

  // Writes the image to `path`, replacing the file; returns `path`.
  const std::string& Write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes_.data(), 1, bytes_.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // ---- Damage and construction; each returns the image for chaining.
  FileImage& SetByte(size_t at, uint8_t value) {
    Reach(at + 1);
    bytes_[at] = static_cast<char>(value);
    return *this;
  }
  FileImage& SetLE16(size_t at, uint16_t value) { return SetLittleEndian(at, value, 2); }
  FileImage& SetLE32(size_t at, uint32_t value) { return SetLittleEndian(at, value, 4); }
  // FoxPro memo files are big-endian.
  FileImage& SetBE16(size_t at, uint16_t value) { return SetBigEndian(at, value, 2); }
  FileImage& SetBE32(size_t at, uint32_t value) { return SetBigEndian(at, value, 4); }
  FileImage& SetBytes(size_t at, std::string_view bytes) {
    Reach(at + bytes.size());
    bytes_.replace(at, bytes.size(), bytes);
    return *this;
  }
  // Cuts the image to `size` bytes (grows it with zero bytes when longer).
  FileImage& Truncate(size_t size) {
    bytes_.resize(size, '\0');
    return *this;
  }
  FileImage& Append(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
  }
  FileImage& Append(size_t count, char fill) {
    bytes_.append(count, fill);
    return *this;
  }

  // ---- Reading
  size_t Size() const { return bytes_.size(); }
  uint8_t Byte(size_t at) const { return static_cast<uint8_t>(bytes_.at(at)); }
  uint16_t LE16(size_t at) const { return static_cast<uint16_t>(LittleEndian(at, 2)); }
  uint32_t LE32(size_t at) const { return LittleEndian(at, 4); }
  std::string Slice(size_t at, size_t length) const { return bytes_.substr(at, length); }
  const std::string& bytes() const { return bytes_; }
  std::vector<uint8_t> Vector() const { return std::vector<uint8_t>(bytes_.begin(), bytes_.end()); }

 private:
  void Reach(size_t size) {
    if (bytes_.size() < size) bytes_.resize(size, '\0');
  }
  FileImage& SetLittleEndian(size_t at, uint32_t value, int size) {
    Reach(at + static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
  FileImage& SetBigEndian(size_t at, uint32_t value, int size) {
    Reach(at + static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      bytes_[at + i] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xFF);
    }
    return *this;
  }
  uint32_t LittleEndian(size_t at, int size) const {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | Byte(at + static_cast<size_t>(i));
    return value;
  }

  std::string bytes_;
};

// The bytes of a little-endian value, for tables of patches.
inline std::string LE16(uint16_t value) { return FileImage(2).SetLE16(0, value).bytes(); }
inline std::string LE32(uint32_t value) { return FileImage(4).SetLE32(0, value).bytes(); }

// Writes `bytes` over the file at `path` from offset `at` on.
inline void PatchFile(const std::string& path, size_t at, std::string_view bytes) {
  FileImage::Read(path).SetBytes(at, bytes).Write(path);
}

#endif  // TESTS_SUPPORT_FILE_IMAGE_H_
