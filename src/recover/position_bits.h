// A fixed set of index positions, a bit each, that answers "the first
// member at or after p" and "the last member at or before p" in a few word
// operations however far apart the members lie.
//
// Above the bits sit summary levels: bit i of a level is set when word i of
// the level below holds a member, up to a level of one word. A search looks
// in its own word first and climbs only as far as it must to skip the empty
// words, so its cost is bounded by the number of levels (five for four
// billion positions), not by the gap it crosses. The levels cost a
// sixty-third of the bits.
//
// The set is built from a list of bits and never changes afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace basvet {

class PositionBits {
 public:
  static constexpr uint64_t kNone = UINT64_MAX;

  PositionBits() = default;
  // The positions p with member[p] set.
  explicit PositionBits(const std::vector<bool>& member);

  uint64_t universe() const { return universe_; }  // positions 0 .. universe() - 1
  uint64_t count() const { return count_; }
  bool Has(uint64_t p) const { return p < universe_ && ((levels_[0][p >> 6] >> (p & 63)) & 1) != 0; }
  // The first member at or after p; kNone when there is none.
  uint64_t AtOrAfter(uint64_t p) const { return p >= universe_ ? kNone : Up(0, p); }
  // The last member at or before p (p past the universe: the last member);
  // kNone when there is none.
  uint64_t AtOrBefore(uint64_t p) const;

 private:
  uint64_t Up(size_t level, uint64_t p) const;
  uint64_t Down(size_t level, uint64_t p) const;

  std::vector<std::vector<uint64_t>> levels_;  // [0]: the members; each next: its words that are not zero
  uint64_t universe_ = 0;
  uint64_t count_ = 0;
};

}  // namespace basvet
