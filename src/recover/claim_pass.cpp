// The first pass: every message whose index record already leads to a usable
// header that is in its place is resolved.
//
// A subfield area that stops short of the next header, where whole
// subfields fill the bytes between, is extended to it. A text that runs
// into the next message's text is cut back to where that one begins, and
// one that stops short of it without its final line end is extended to it.
// A message resolved in order bounds its neighbours' windows
// (it is split out of its chain); one out of place (an edited message whose
// text its writer moved to the end of the .jdt, a header stored after the
// next one) is resolved where it is and narrows nothing. A message whose
// text is not bounded by line ends but sits exactly between its neighbours'
// texts is resolved as well: nothing better can be made of it.

#include "recover/mends.h"
#include "recover/neighbours.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"

namespace basvet {

void ResolveUsable(Recovery& rec, MsgPos n, TError r) {
  // A header that is only usable may be bytes of another message's (an
  // empty text reference in a subfield, say): it is left for the search and
  // the repair, which tell the two apart.
  if (!IsClean(r) && HoldsOtherMessage(rec, n, rec.base.HdrOffset(n))) return;
  r = MendAreaEnd(rec, n, r);
  if (IsUsable(r)) r = MendTextEnd(rec, n, r);
  if (!IsUsable(r) || !SettledInPlace(rec, n, r)) return;  // left for the repair
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain != kNil && !InOrder(rec, rec.chains[found.chain], n))
    MarkResolved(rec, n);
  else
    SplitChain(rec, n);
}

void ClaimPass(Recovery& rec) {
  const MsgPos count = rec.base.jdx_num;
  for (MsgPos n = 1; n <= count; ++n) {
    const TError r = CheckAndMend(rec, n).result;
    if (IsUsable(r)) ResolveUsable(rec, n, r);
  }
}

}  // namespace basvet
