// Which 4 KiB pages of an image have been written to since it was loaded.
//
// Every write into the two images goes through a setter that marks the
// pages its bytes lie in, so that at the end of a run only the marked pages
// need to be compared with the file to learn exactly what a repair changed.
// A mark means "written", not "different": a write that puts back the value
// a byte had is found out by that comparison. One bit per page: a 2 GiB
// image costs 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace basvet {

class PageMap {
 public:
  static constexpr uint32_t kPageSize = 4096;

  // An image of `image_size` bytes, no page written yet.
  void Reset(uint64_t image_size) {
    pages_ = static_cast<uint32_t>((image_size + kPageSize - 1) / kPageSize);
    bits_.assign((pages_ + 63) / 64, 0);
  }

  // The image grew (or shrank) to `image_size` bytes; the marks of the
  // pages it keeps stay.
  void Resize(uint64_t image_size) {
    pages_ = static_cast<uint32_t>((image_size + kPageSize - 1) / kPageSize);
    bits_.resize((pages_ + 63) / 64, 0);
  }

  // Marks the pages of the `length` bytes from `offset` on (length >= 1, all
  // inside the image).
  void Mark(uint32_t offset, uint32_t length) {
    const uint64_t last = (uint64_t{offset} + length - 1) / kPageSize;  // 64 bits: no wrap
    for (uint64_t page = offset / kPageSize; page <= last; ++page) bits_[page >> 6] |= uint64_t{1} << (page & 63);
  }

  bool Written(uint32_t page) const { return (bits_[page >> 6] >> (page & 63)) & 1u; }

  // The first run of marked pages at or after `page`, at most `max` pages
  // long (max >= 1): pages [*first, *end). False when none is marked.
  bool NextRun(uint32_t page, uint32_t max, uint32_t* first, uint32_t* end) const {
    while (page < pages_ && !Written(page)) ++page;
    if (page >= pages_) return false;
    uint32_t e = page + 1;
    while (e < pages_ && e - page < max && Written(e)) ++e;
    *first = page;
    *end = e;
    return true;
  }
  uint32_t pages() const { return pages_; }

 private:
  uint32_t pages_ = 0;
  std::vector<uint64_t> bits_;
};

}  // namespace basvet
