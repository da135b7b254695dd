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
// are used.
//
// About two bytes an entry: entries are kept in groups of at most
// kGroupMax, each group's first offset in full and every entry of it as
// its distance from that (below 64 KiB; a larger step starts a new group).
// Ten million headers thus cost 20 MB rather than 40, and the entries sit
// in a deque, which grows without moving what it holds, so that taking
// the census never needs room for two copies.
//
// The census shows the headers as they were when it was taken; the repair
// writes signatures later, always at the start of a window it works
// through in order, so no later question is about such a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/base.h"

namespace basvet {

class Census {
 public:
  // Walks the whole header image.
  void Take(const Base& base);
  bool taken() const { return taken_; }

  size_t size() const { return distance_.size(); }
  // The first entry at or after `offset`; false when there is none.
  bool AtOrAfter(uint64_t offset, uint32_t* found) const;
  // The nearest entry strictly before `offset`; false when there is none.
  bool Before(uint32_t offset, uint32_t* found) const;
  // The first entry strictly after `offset`; false when there is none.
  bool After(uint32_t offset, uint32_t* found) const;

 private:
  static constexpr size_t kGroupMax = 256;
  struct Group {
    uint32_t base;   // the offset of its first entry
    uint32_t first;  // the index of that entry in distance_
  };
  void Add(uint32_t offset);
  // The index of the first entry of group g + 1 (size() after the last).
  size_t EndOf(size_t g) const { return g + 1 < groups_.size() ? groups_[g + 1].first : distance_.size(); }
  // The index, within group g, of its first entry at or after `offset`
  // (EndOf(g) when none is). Precondition: groups_[g].base <= offset.
  size_t FirstInGroupAtOrAfter(size_t g, uint64_t offset) const;

  std::vector<Group> groups_;       // ascending bases
  std::deque<uint16_t> distance_;   // every entry, as its distance from its group's base
  bool taken_ = false;
};

}  // namespace basvet
