// The census of the header file: every offset from the end of the
// header-info block on at which a header starts (the signature, with the
// 76-byte fixed part inside the file), in ascending order.
//
// The index is derived data; the headers are the base. The census is what
// the passes ask instead of walking the image themselves: which header lies
// nearest before an offset, which is the next one after it, which headers a
// window holds. It is one forward walk at memchr speed (a header costs one
// four-byte compare where a 'J' stands), taken when the passes first need
// it, so that a sound base, whose every message the first pass resolves,
// never pays for it. An entry is a candidate, never a proof: the fields of
// the header at an entry are read from the image and classified where they
// are used. Four bytes an entry.
//
// The census shows the headers as they were when it was taken; the repair
// writes signatures later, always at the start of a window it works
// through in order, so no later question is about such a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/base.h"

namespace basvet {

class Census {
 public:
  // Walks the whole header image.
  void Take(const Base& base);
  bool taken() const { return taken_; }

  size_t size() const { return offsets_.size(); }
  uint32_t operator[](size_t i) const { return offsets_[i]; }
  // The index of the first entry at or after `offset` (size() when none).
  size_t FirstAtOrAfter(uint64_t offset) const;
  // The nearest entry strictly before `offset`; false when there is none.
  bool Before(uint32_t offset, uint32_t* found) const;
  // The first entry strictly after `offset`; false when there is none.
  bool After(uint32_t offset, uint32_t* found) const;

 private:
  std::vector<uint32_t> offsets_;
  bool taken_ = false;
};

}  // namespace basvet
