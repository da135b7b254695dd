// Chains of unresolved messages and the windows they must lie in.
//
// In a well-formed base headers and texts lie in message-number order, so
// every message found sound bounds its unresolved neighbours: those below it
// must lie before it, those above it after it, in both files. A chain is a
// run of consecutive unresolved index positions with the .jhr and .jdt byte
// windows (inclusive bounds, compared unsigned) in which their headers and
// texts must lie. The list holds the chains in ascending message order
// behind a head record that has the shape of a chain, so every walk holds a
// previous record and unlinks or inserts behind it the same way.
//
// Chains live in a pool and are named by 32-bit ids. Most chains of a
// damaged base lie between two sound messages, and their windows are the
// bytes between those messages' headers and texts: their bounds are read
// from the two sound headers, which no pass moves or resizes while the
// chains are in use. Most of those hold a single message (a damaged one
// between two sound ones), and the first pass, which makes them, hands out
// their ids in list order. Such a chain, when the next chain is the next
// live slot (a few slots on at most), keeps only its message: 4 bytes, the
// whole cost of a chain for most damaged bases. Any other keeps its message
// range and its link beside (16 bytes more), and one whose bounds no sound
// neighbours set its four bounds as well (16 more). An id stays the
// chain's while the chain changes between these forms. Slots are handed
// out in order and never reused; a block of them is given back once every
// chain in it is gone, so the pool shrinks as the repair works through the
// list. Finding the chain of a message starts from a finger left by the
// last search or change when that finger lies before the message, so the
// passes, which move forward through the list, find each chain in
// amortised constant time instead of walking from the head every time.
//
// The primitives the passes share live here too: the start chain over the
// whole base, the split that takes a resolved message out of its chain, and
// freeing the list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/base.h"

namespace basvet {

using ChainId = uint32_t;
inline constexpr ChainId kHead = 0;
inline constexpr ChainId kNil = 0xFFFFFFFFu;

struct Chain {
  MsgPos msg_from = 0;    // first index position of the run (inclusive)
  MsgPos msg_to = 0;      // last index position (inclusive); below msg_from when the run is empty
  uint32_t jhr_from = 0;  // first .jhr byte a header of the run may occupy
  uint32_t jhr_to = 0;    // last .jhr byte a header of the run may occupy
  uint32_t jdt_from = 0;  // first .jdt byte a text of the run may occupy
  uint32_t jdt_to = 0;    // last .jdt byte a text of the run may occupy
  ChainId next = kNil;
};

// Whether the chain's windows leave no room for a message: a header window
// shorter than one fixed part, an empty text window, or no message at all.
inline bool HasNoRoom(const Chain& c) {
  return uint64_t{c.jhr_from} + 75 > c.jhr_to || c.jdt_from > c.jdt_to || c.msg_from > c.msg_to;
}

class SoundCore;

class ChainList {
 public:
  // A list whose chains keep every bound they are given.
  ChainList();
  // A list that reads the bounds a sound neighbour sets from that
  // neighbour's header. Both must outlive the list, and the sound core must
  // not change while it holds chains.
  ChainList(const Base& base, const SoundCore& sound);

  // The chain `id` (the head: an empty chain) with its bounds.
  Chain operator[](ChainId id) const {
    const uint32_t r = records_[id];
    if (IsSingle(r)) return WithNeighboursBounds(id, r, r, Next(id));
    const Range& e = RangeOf(r);
    if (e.bounds == kFromNeighbours) return WithNeighboursBounds(id, e.msg_from, e.msg_to, e.next);
    const Bounds& b = bounds_[e.bounds];
    return Chain{e.msg_from, e.msg_to, b.jhr_from, b.jhr_to, b.jdt_from, b.jdt_to, e.next};
  }
  ChainId Next(ChainId id) const {
    const uint32_t r = records_[id];
    if (!IsSingle(r)) return RangeOf(r).next;
    return id == pending_ ? pending_next_ : LiveAfter(id);
  }
  MsgPos MsgFrom(ChainId id) const {
    const uint32_t r = records_[id];
    return IsSingle(r) ? r : RangeOf(r).msg_from;
  }
  MsgPos MsgTo(ChainId id) const {
    const uint32_t r = records_[id];
    return IsSingle(r) ? r : RangeOf(r).msg_to;
  }
  ChainId First() const { return Next(kHead); }

  // Gives chain `id` the range and bounds of `c`; its place in the list
  // stays (c.next is not read).
  void Set(ChainId id, const Chain& c);
  // Inserts a copy of `c` behind `prev` and returns its id.
  ChainId InsertAfter(ChainId prev, const Chain& c);
  // Unlinks and frees the chain that follows `prev`.
  void RemoveAfter(ChainId prev);
  // The chain that holds index position n, and the record before it;
  // chain is kNil when no chain holds n.
  struct Found {
    ChainId prev;
    ChainId chain;
  };
  Found Find(MsgPos n);
  // Frees every chain; the list is empty afterwards.
  void Clear();

  size_t live() const { return live_; }

 private:
  struct Bounds {
    uint32_t jhr_from, jhr_to, jdt_from, jdt_to;
  };
  static constexpr uint32_t kFromNeighbours = 0xFFFFFFFFu;
  // A chain's record is one word. It is the chain's one message when the
  // chain holds one, its sound neighbours set its bounds, and the next chain
  // is the first live slot after it (at most kNear slots on) or the chain is
  // pending_ (below); otherwise it is kHasRange with the index of the
  // chain's Range. A freed slot holds kFreed. Index positions stay below 2^28 (a record is 8 bytes of a .jdx
  // below 2 GiB, and the run adds fewer records than a .jhr below 2 GiB
  // holds headers), so neither word hides one. The head is always a Range:
  // it holds no message.
  static constexpr uint32_t kHasRange = 0x80000000u;
  static constexpr uint32_t kFreed = 0x7FFFFFFFu;
  static constexpr uint32_t kNear = 16;
  struct Range {
    MsgPos msg_from;
    MsgPos msg_to;
    uint32_t bounds;  // kFromNeighbours, or the index of the kept bounds
    ChainId next;
  };

  // Slots in blocks of kBlockSize, handed out in order; a block is freed
  // when its last slot is, unless slots are still being handed out from it.
  template <typename T>
  class Pool {
   public:
    T& operator[](uint32_t id) const { return blocks_[id >> kBlockBits][id & (kBlockSize - 1)]; }
    uint32_t Allocate();
    void Free(uint32_t id);
    // Slot `id`, or null when it was never handed out or its block is gone.
    const T* Peek(uint32_t id) const {
      if (id >= used_) return nullptr;
      const std::unique_ptr<T[]>& block = blocks_[id >> kBlockBits];
      return block ? &block[id & (kBlockSize - 1)] : nullptr;
    }
    uint32_t handed_out() const { return used_; }
    // Whether slots `id` and `id` + 1 share a block (so the one after a
    // held slot is held too, when it was handed out).
    static bool SameBlockAsNext(uint32_t id) { return ((id + 1) & (kBlockSize - 1)) != 0; }

   private:
    static constexpr uint32_t kBlockBits = 12;
    static constexpr uint32_t kBlockSize = 1u << kBlockBits;
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::vector<uint32_t> live_;  // slots in use, by block
    uint32_t used_ = 0;           // slots handed out so far
  };
  // The same, handing a freed slot out again first, and keeping its blocks.
  // A chain's range comes and goes as the chain changes form (a removal
  // gives the chain before it one when its link can no longer be implied, a
  // narrowing to one message takes it back), and slots handed out only once
  // would leave most blocks held by the few ranges that stay.
  template <typename T>
  class ReusingPool {
   public:
    T& operator[](uint32_t i) const { return slots_[i]; }
    uint32_t Allocate() {
      if (spare_.empty()) return slots_.Allocate();
      const uint32_t i = spare_.back();
      spare_.pop_back();
      return i;
    }
    void Free(uint32_t i) { spare_.push_back(i); }

   private:
    Pool<T> slots_;  // never freed: a spare slot's block stays
    std::vector<uint32_t> spare_;
  };

  static bool IsSingle(uint32_t r) { return (r & kHasRange) == 0; }
  Range& RangeOf(uint32_t r) const { return ranges_[r & ~kHasRange]; }
  // The first live slot after `id` among the kNear that follow it; kNil
  // when none of them is.
  ChainId LiveAfter(ChainId id) const {
    const uint32_t end = std::min<uint32_t>(id + kNear + 1, records_.handed_out());
    // Mostly the very next slot, in the same block as `id`'s.
    if (id + 1 < end && Pool<uint32_t>::SameBlockAsNext(id) && (&records_[id])[1] != kFreed) return id + 1;
    for (ChainId s = id + 1; s < end; ++s) {
      const uint32_t* r = records_.Peek(s);
      if (r != nullptr && *r != kFreed) return s;
    }
    return kNil;
  }
  // The chain `id` over [from, to], linked to `next`, whose bounds its
  // neighbours set.
  Chain WithNeighboursBounds(ChainId id, MsgPos from, MsgPos to, ChainId next) const;
  // Whether the bounds of `c` are those its sound neighbours set.
  bool BoundsFromNeighbours(const Chain& c) const;
  // Gives chain `id` the range and bounds of `c` and the link `next`, in
  // the smallest form that holds them.
  void Store(ChainId id, const Chain& c, ChainId next);
  // Gives chain `id` the link `next`, its range and bounds as they are.
  void Relink(ChainId id, ChainId next);
  // Record `id` holds message n alone, with the bounds its neighbours set,
  // linked to `next`: implied when that is the live slot after it, else as
  // the pending link (the chain that held it before is given a Range).
  void KeepSingle(ChainId id, MsgPos n, ChainId next);
  // Chain `id`, of one message kept in its record, is given a Range with
  // the link `next`.
  void GiveRange(ChainId id, ChainId next);
  void DropRange(uint32_t& r);
  void DropBounds(Range& e);

  const Base* base_ = nullptr;        // with sound_: where bounds are read
  const SoundCore* sound_ = nullptr;  // from, when set
  Pool<uint32_t> records_;
  ReusingPool<Range> ranges_;
  ReusingPool<Bounds> bounds_;
  ChainId finger_ = kHead;  // a live record (head or chain) to search from
  // The one chain of a single message kept in its record whose link is not
  // implied, and that link: the first pass links every chain it makes to
  // the chain it splits until it makes the next, and a Range for each of
  // them would come and go.
  ChainId pending_ = kNil;
  ChainId pending_next_ = kNil;
  size_t live_ = 0;  // chains in the list
};

struct Recovery;

// Asks the processor for the headers a pass over the chains reads first at
// the chain a few chains after `prev`: its first message's, and those of
// the sound messages on either side, which bound its windows (ChainList
// reads its bounds there). Chains lie all over the .jhr, and a pass would
// otherwise wait for memory at all three for every chain.
void PrefetchChainAhead(const Base& base, const ChainList& chains, ChainId prev);

// The start chain over every message and both whole files (the .jhr window
// starts after the header-info block), and the start counters.
void InitChains(Recovery& rec);

// Takes message n out of its chain. Precondition: n was just classified
// usable, so record n leads to its header. Returns false, and changes only
// `unresolved`, when n's text lies outside its chain's text window; true
// when n lay in no chain or has been taken out.
bool SplitChain(Recovery& rec, MsgPos n);
// The same, for a caller that has found n's chain already: `found`, and
// `c`, the chain as found, which nothing has changed since.
bool SplitFoundChain(Recovery& rec, MsgPos n, const ChainList::Found& found, Chain c);

// Notes the text of n, resolved outside the sound core, among the placed
// texts that rebuilt texts stop before.
void NotePlacedText(Recovery& rec, MsgPos n);

// Message n, usable but out of place, is resolved where it is: it counts as
// resolved and stays in its chain, whose windows it does not narrow.
void MarkResolved(Recovery& rec, MsgPos n);

// Frees every chain still in the list.
void FreeChains(Recovery& rec);

}  // namespace basvet
