// A read-only view of a file's bytes in the page cache, for reading many
// small pieces at random places (records in the order of an index) without
// a system call for each.
//
//   std::unique_ptr<MappedView> view = file.MapForReading(1 << 20);
//   if (view && view->CopyOut(offset, record, size)) ...  // else read it
//
// The view is the file itself, not a copy: bytes written through any handle
// are seen at once. It may be longer than the file; only bytes the file
// holds may be asked for. When another program cuts the file short under
// the view, reading what is gone would stop the process with a bus error:
// CopyOut catches that and returns false, so that the caller reads through
// the file (and learns that the bytes are gone) instead.
#ifndef PLATFORM_MAPPED_VIEW_H_
#define PLATFORM_MAPPED_VIEW_H_

#include <cstdint>
#include <vector>

namespace platform {

class MappedView {
 public:
  // Maps `length` bytes of `fd` from offset 0. Valid() is false when the
  // system refused.
  MappedView(int fd, int64_t length);
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  bool Valid() const { return base_ != nullptr; }
  int64_t Length() const { return length_; }
  // Copies [offset, offset + length) to `out`. False when the range lies
  // outside the view, or the file no longer holds those bytes (`out` may
  // then hold some of them).
  bool CopyOut(int64_t offset, void* out, int64_t length) const;
  // Asks the processor to bring [offset, offset + length) into its caches
  // ahead of a CopyOut; nothing when the range lies outside the view. Never
  // faults, even where the file no longer holds the bytes.
  void Prefetch(int64_t offset, int64_t length) const;

 private:
  static constexpr int kRegionShift = 18;  // 256 KiB regions (see Populate)
  void Populate(int64_t offset, int64_t length) const;

  mutable std::vector<bool> populated_;  // regions whose pages are mapped
  const uint8_t* base_ = nullptr;
  int64_t length_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_MAPPED_VIEW_H_
