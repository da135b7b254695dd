// Sets of offsets and of index positions, kept small for the sizes the
// passes meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/base.h"

namespace basvet {

// A set of 32-bit values (offsets of the .jhr, index positions), four
// bytes each, in sorted runs: a pass
// adds them mostly in ascending order, and each such one goes at the end of
// the newest run. One that does not starts a new run, and the newest runs
// are merged while the newest is at least half the size of the one before
// it, so the runs' sizes at least halve from the oldest to the newest: at
// most about log2 of the count, whatever the order. A question asks every
// run.
class OffsetSet {
 public:
  void Insert(uint32_t offset);
  bool Contains(uint32_t offset) const;
  // The greatest offset in the set below `offset`: *below, true; false when
  // none is.
  bool Below(uint32_t offset, uint32_t* below) const;
  // Gives back the room the runs grew into beyond their members.
  void ShrinkToFit() {
    for (std::vector<uint32_t>& run : runs_) run.shrink_to_fit();
  }
  // Calls `visit(offset)` for every member, in no set order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const std::vector<uint32_t>& run : runs_)
      for (const uint32_t v : run) visit(v);
  }

 private:
  std::vector<std::vector<uint32_t>> runs_;  // each ascending
};

// A set of index positions that is most often small: listed (an
// OffsetSet, about four bytes a member) while that takes less room than a
// bit for every position, and a bit each from the insertion that would
// make it take more. At ten million messages with 10% damage, 12,000 are
// resolved out of place and 200,000 records were wiped at the start, where
// a bit each took 1.25 MB a set; with every record shuffled, nearly every
// message is resolved out of place, and the set turns into bits early on.
class PositionSet {
 public:
  PositionSet() = default;
  // An empty set over the positions below `universe`.
  explicit PositionSet(size_t universe) : universe_(universe) {}
  void Reset(size_t universe) { *this = PositionSet(universe); }
  // Precondition: n < universe(). Inserting a member again costs nothing
  // but room: the set turns into bits a little sooner.
  void Insert(MsgPos n);
  bool Contains(MsgPos n) const { return as_bits_ ? bits_[n] : listed_.Contains(n); }
  // Gives back the room the list grew into, for a set that is complete.
  void ShrinkToFit() { listed_.ShrinkToFit(); }
  size_t universe() const { return universe_; }

 private:
  // Listed, a member costs about 32 times its bit.
  bool ListedTakesMore(size_t members) const { return members > universe_ / 32; }
  size_t universe_ = 0;
  size_t inserted_ = 0;  // insertions while listed
  bool as_bits_ = false;
  OffsetSet listed_;
  std::vector<bool> bits_;
};

}  // namespace basvet
