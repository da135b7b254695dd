#include "recover/census.h"

#include <algorithm>
#include <cstring>

namespace basvet {

void Census::Take(const Base& base) {
  offsets_.clear();
  taken_ = true;
  if (base.JHRSize < kHeaderInfoSize + kHeaderSize) return;
  const uint8_t* const image = base.jhr.data();
  // The last offset whose fixed part ends inside the file.
  const uint64_t last = uint64_t{base.JHRSize} - kHeaderSize;
  uint64_t p = kHeaderInfoSize;
  // Invariant: every header start below p is listed.
  while (p <= last) {
    const void* hit = std::memchr(image + p, 'J', static_cast<size_t>(last - p + 1));
    if (hit == nullptr) break;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image);
    if (IsSignature(image + p)) offsets_.push_back(static_cast<uint32_t>(p));
    ++p;
  }
}

size_t Census::FirstAtOrAfter(uint64_t offset) const {
  return static_cast<size_t>(std::lower_bound(offsets_.begin(), offsets_.end(), offset,
                                              [](uint32_t e, uint64_t o) { return e < o; }) -
                             offsets_.begin());
}

bool Census::Before(uint32_t offset, uint32_t* found) const {
  const size_t i = FirstAtOrAfter(offset);
  if (i == 0) return false;
  *found = offsets_[i - 1];
  return true;
}

bool Census::After(uint32_t offset, uint32_t* found) const {
  const size_t i = FirstAtOrAfter(uint64_t{offset} + 1);
  if (i == offsets_.size()) return false;
  *found = offsets_[i];
  return true;
}

}  // namespace basvet
