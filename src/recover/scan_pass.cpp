// The lost-header search and the re-deletion.
//
// A message whose index record was wiped or lost may still have its header,
// and by the ordering premise that header can only lie inside its chain's
// header window. ScanPass visits every offset of every window in ascending
// order and attaches a usable header that carries the number of one of the
// chain's own messages whose index record has no header (HdrOffset
// 0xFFFFFFFF); the lowest copy wins. After an attach the scan goes on 76
// bytes further: the subfield area is scanned like any other bytes.

#include <cstring>

#include "check/message.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// The first offset q in [p, last] that starts with the signature, or
// last + 1. Every other offset would be rejected by CheckHeader without
// effect on the scan, so skipping them changes no result.
uint64_t NextSignature(const std::vector<uint8_t>& jhr, uint64_t p, uint64_t last) {
  while (p <= last) {
    const void* hit = std::memchr(jhr.data() + p, 'J', static_cast<size_t>(last - p + 1));
    if (hit == nullptr) return last + 1;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - jhr.data());
    if (IsSignature(jhr.data() + p)) return p;
    ++p;
  }
  return last + 1;
}

// The index position that message number m maps to, or 0 when m lies
// outside every position (computed in 64 bits: no overflow).
int64_t PositionOf(const Base& base, int32_t m) { return int64_t{m} - base.base_num + 1; }

}  // namespace

void ScanPass(Recovery& rec) {
  Checker& chk = rec.chk;
  Base& base = chk.base;
  ChainList& chains = rec.chains;
  ChainId prev = kHead;
  while (chains[prev].Next != kNil) {
    const ChainId c = chains[prev].Next;
    uint64_t p = chains[c].JhrFrom;
    // A whole header must fit both the window and the image; JhrTo is read
    // afresh at every position, since a split can lower it.
    while (p + 75 <= chains[c].JhrTo && p + kHeaderSize <= base.JHRSize) {
      const uint64_t last = std::min<uint64_t>(uint64_t{chains[c].JhrTo} - 75, base.JHRSize - kHeaderSize);
      p = NextSignature(base.jhr, p, last);
      if (p > last) break;
      const TError r = CheckHeader(chk, static_cast<uint32_t>(p));
      if (IsUsable(r)) {
        const int64_t m = PositionOf(base, chk.Cur().MsgNum());
        if (chains[c].MsgFrom <= m && m <= chains[c].MsgTo &&
            base.HdrOffset(static_cast<uint32_t>(m)) == kNoHeader) {
          const auto n = static_cast<uint32_t>(m);
          ++rec.counters.Undeleted;
          if (rec.undelete) chk.Cur().SetAttribute(chk.Cur().Attribute() & ~kAttrDeleted);
          base.SetHdrOffset(n, static_cast<uint32_t>(p));
          p += kHeaderSize;
          if (IsClean(CheckMessage(chk, n))) {
            SplitChain(rec, static_cast<int32_t>(n));
            // The chain was removed, or a new lower chain now stands before it.
            if (chains[prev].Next != c) break;
          }
          continue;
        }
      }
      ++p;
    }
    if (chains[prev].Next == c) prev = c;
  }
}

void TakeSnapshot(Recovery& rec) {
  rec.counters.CorruptedChains = rec.counters.ChainCount;
  rec.counters.CorruptedHeaders = rec.counters.Unresolved;
}

void RedeletePass(Recovery& rec) {
  Checker& chk = rec.chk;
  const uint32_t count = chk.base.JDXnum;
  for (uint32_t n = 1; n <= count; ++n)
    if (IsUsable(CheckMessage(chk, n)) && (chk.Cur().Attribute() & kAttrDeleted) != 0) chk.base.WipeRecord(n);
}

}  // namespace basvet
