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
// Ten million headers thus cost 20 MB rather than 40. The distances sit in
// chunks of kChunk entries, which the census adds as it grows without
// moving what it holds, so that taking it never needs room for two copies;
// a chunk's border also starts a group, so every group lies in one chunk
// and is searched as one plain array.
//
// Taken beside the sound core (TakeBeside), it lists every header start but
// the core's headers, which the core knows already: in a base of sound
// messages that is most of them, and ten million headers then cost a few
// MB. Before and After still answer for every header start, asking the
// core for its own; the listed entries (ListedAtOrAfter, ForEachListed)
// are what the lost-header searches walk, and no sound header is lost: its
// record leads to it. The core's headers stay where they are for the rest
// of the run, so the answers are those of a census of every header start.
//
// The census shows the headers as they were when it was taken; the repair
// writes signatures later, always at the start of a window it works
// through in order, so no later question is about such a header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/base.h"

namespace basvet {

class SoundCore;

class Census {
 public:
  // Walks the whole header image. `visit(offset)` is called for every
  // header start as it is listed, in ascending order, while its bytes are
  // fresh in the cache: a search that needs the same starts shares the walk.
  template <typename Visit>
  void Take(const Base& base, Visit visit);
  void Take(const Base& base) {
    Take(base, [](uint32_t) {});
  }
  // The same, listing no header of `sound`, which must be decided for the
  // rest of the run and outlive the census.
  void TakeBeside(const Base& base, const SoundCore& sound);
  bool taken() const { return taken_; }
  // Calls `visit(offset)` for every listed entry, in ascending order.
  template <typename Visit>
  void ForEachListed(Visit visit) const {
    for (size_t g = 0; g < groups_.size(); ++g)
      for (size_t i = groups_[g].first; i < EndOf(g); ++i) visit(groups_[g].base + Distance(i));
  }

  // The same, asking the processor for the header at each entry a few
  // entries ahead (Base::PrefetchHeaderAt): a walk that reads a field of
  // every header would otherwise wait for memory at each.
  template <typename Visit>
  void ForEachListedHeader(const Base& base, Visit visit) const {
    constexpr size_t kAhead = 16;
    for (size_t g = 0; g < groups_.size(); ++g) {
      const size_t end = EndOf(g);
      for (size_t i = groups_[g].first; i < end; ++i) {
        if (i + kAhead < end) base.PrefetchHeaderAt(groups_[g].base + Distance(i + kAhead));
        visit(groups_[g].base + Distance(i));
      }
    }
  }

  size_t listed() const { return size_; }
  // The first listed entry at or after `offset`; false when there is none.
  bool ListedAtOrAfter(uint64_t offset, uint32_t* found) const;
  // The nearest header start strictly before `offset`, and the first one
  // strictly after it, listed or the sound core's; false when there is none.
  bool Before(uint32_t offset, uint32_t* found) const;
  bool After(uint32_t offset, uint32_t* found) const;

 private:
  static constexpr size_t kGroupMax = 256;
  static constexpr size_t kChunkBits = 16;
  static constexpr size_t kChunk = size_t{1} << kChunkBits;  // entries in a chunk
  struct Group {
    uint32_t base;   // the offset of its first entry
    uint32_t first;  // the index of that entry among all entries
  };
  void Clear();  // no entry, taken
  void Add(uint32_t offset);
  bool ListedBefore(uint32_t offset, uint32_t* found) const;
  // Entry i's distance from its group's base, and where it is stored.
  const uint16_t* DistanceAt(size_t i) const { return &chunks_[i >> kChunkBits][i & (kChunk - 1)]; }
  uint16_t Distance(size_t i) const { return *DistanceAt(i); }
  // The index of the first entry of group g + 1 (size() after the last).
  size_t EndOf(size_t g) const { return g + 1 < groups_.size() ? groups_[g + 1].first : size_; }
  // How many groups start at or before `offset`, and whether that is g.
  size_t GroupsAtOrBefore(uint64_t offset) const;
  bool EndsGroupsAtOrBefore(size_t g, uint64_t offset) const;
  // The index, within group g, of its first entry at or after `offset`
  // (EndOf(g) when none is). Precondition: groups_[g].base <= offset.
  size_t FirstInGroupAtOrAfter(size_t g, uint64_t offset) const;

  std::vector<Group> groups_;                        // ascending bases
  std::vector<std::unique_ptr<uint16_t[]>> chunks_;  // every entry, as its distance from its group's base
  size_t size_ = 0;
  // The last answers of GroupsAtOrBefore and FirstInGroupAtOrAfter: guesses
  // tried first, never needed for a right answer.
  mutable size_t hint_ = 0;
  mutable size_t entry_hint_ = 0;
  bool taken_ = false;
  const SoundCore* sound_ = nullptr;  // taken beside it: the core answers for its headers
};

template <typename Visit>
void Census::Take(const Base& base, Visit visit) {
  Clear();
  if (base.jhr_size < kHeaderInfoSize + kHeaderSize) return;
  // The last offset whose fixed part ends inside the file.
  const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
  for (uint64_t p = NextSignature(base, kHeaderInfoSize, last); p <= last; p = NextSignature(base, p + 1, last)) {
    Add(static_cast<uint32_t>(p));
    visit(static_cast<uint32_t>(p));
  }
}

}  // namespace basvet
