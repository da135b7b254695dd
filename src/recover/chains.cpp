#include "recover/chains.h"

namespace basvet {

ChainList::ChainList() {
  const ChainId head = Allocate();  // id 0: the head record
  (*this)[head] = Chain{};
}

ChainId ChainList::Allocate() {
  if (free_ != kNil) {
    const ChainId id = free_;
    free_ = (*this)[id].Next;
    return id;
  }
  if ((used_ >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<Chain[]>(kBlockSize));
  return used_++;
}

ChainId ChainList::InsertAfter(ChainId prev, const Chain& c) {
  const ChainId id = Allocate();
  Chain& fresh = (*this)[id];
  fresh = c;
  fresh.Next = (*this)[prev].Next;
  (*this)[prev].Next = id;
  ++live_;
  return id;
}

void ChainList::RemoveAfter(ChainId prev) {
  const ChainId id = (*this)[prev].Next;
  (*this)[prev].Next = (*this)[id].Next;
  // The finger must never name a freed slot, which may be handed out again
  // for a chain elsewhere in the list.
  if (finger_ == id) finger_ = prev;
  (*this)[id].Next = free_;
  free_ = id;
  --live_;
}

ChainList::Found ChainList::Find(int32_t n) {
  // Chains are ordered and disjoint, so every chain before the finger ends
  // below n when the finger itself does; otherwise start from the head.
  ChainId prev = (finger_ != kHead && (*this)[finger_].MsgTo < n) ? finger_ : kHead;
  ChainId c = (*this)[prev].Next;
  while (c != kNil && (*this)[c].MsgTo < n) {
    prev = c;
    c = (*this)[c].Next;
  }
  finger_ = prev;
  if (c != kNil && (*this)[c].MsgFrom <= n) return {prev, c};
  return {prev, kNil};
}

void ChainList::Clear() {
  while (First() != kNil) RemoveAfter(kHead);
  finger_ = kHead;
}

}  // namespace basvet
