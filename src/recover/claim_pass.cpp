// The start chain, the chain split and the first pass.
//
// SplitChain takes a message whose header proved usable out of its chain.
// Only its text is tested against the chain's window: a text outside it
// leaves the chain as it was. The header bounds are taken from the header
// wherever it lies. Taking the first or last message narrows the chain from
// that end; a message inside it cuts the chain in two, with the new lower
// part inserted before the old record, which keeps the upper part.

#include "check/message.h"
#include "recover/passes.h"

namespace basvet {

void InitChains(Recovery& rec) {
  Base& base = rec.chk.base;
  Chain start;
  start.MsgFrom = 1;
  start.MsgTo = static_cast<int32_t>(base.JDXnum);
  // The header-info block holds no message header.
  start.JhrFrom = base.JHRSize < kHeaderInfoSize ? base.JHRSize : kHeaderInfoSize;
  // An empty file gives 0 - 1 = 0xFFFFFFFF, deliberately: window bounds are
  // unsigned and the room test of the repair sees the window as it is.
  start.JhrTo = base.JHRSize - 1;
  start.JdtFrom = 0;
  start.JdtTo = base.JDTSize - 1;
  rec.chains.Clear();
  rec.chains.InsertAfter(kHead, start);
  rec.chk.InvalidIndices = 0;
  rec.counters = RunCounters{};
  rec.counters.ChainCount = 1;
  rec.counters.Unresolved = static_cast<int32_t>(base.JDXnum);
  rec.counters.Undeleted = 0;
}

bool SplitChain(Recovery& rec, int32_t n) {
  --rec.counters.Unresolved;
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain == kNil) return true;
  Chain& c = rec.chains[found.chain];

  // Bounds of message n in 32-bit unsigned arithmetic; a bound before
  // offset 0 wraps to 0xFFFFFFFF on purpose.
  const HeaderRef hdr = rec.chk.Cur();
  const uint32_t h = rec.chk.base.HdrOffset(static_cast<uint32_t>(n));
  const uint32_t h_end = h + kHeaderSize + static_cast<uint32_t>(hdr.SubfieldLen());
  const uint32_t t = static_cast<uint32_t>(hdr.TxtOffset());
  const uint32_t t_end = t + static_cast<uint32_t>(hdr.TxtLen());

  if (t_end < t || t < c.JdtFrom || t_end - 1 > c.JdtTo) return false;

  if (c.MsgFrom == c.MsgTo) {
    rec.chains.RemoveAfter(found.prev);
    --rec.counters.ChainCount;
  } else if (n == c.MsgFrom) {
    c.MsgFrom = n + 1;
    c.JhrFrom = h_end;
    c.JdtFrom = t_end;
  } else if (n == c.MsgTo) {
    c.MsgTo = n - 1;
    c.JhrTo = h - 1;
    c.JdtTo = t - 1;
  } else {
    ++rec.counters.ChainCount;
    Chain lower = c;
    lower.MsgTo = n - 1;
    lower.JhrTo = h - 1;
    lower.JdtTo = t - 1;
    c.MsgFrom = n + 1;
    c.JhrFrom = h_end;
    c.JdtFrom = t_end;
    rec.chains.InsertAfter(found.prev, lower);
  }
  return true;
}

void ClaimPass(Recovery& rec) {
  const uint32_t count = rec.chk.base.JDXnum;
  for (uint32_t n = 1; n <= count; ++n)
    if (IsClean(CheckMessage(rec.chk, n))) SplitChain(rec, static_cast<int32_t>(n));
}

void FreeChains(Recovery& rec) { rec.chains.Clear(); }

}  // namespace basvet
