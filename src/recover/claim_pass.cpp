// The first pass: every message of the sound core is resolved, and so is
// every other message whose index record already leads to a usable header
// that is in its place.
//
// A sound message is taken as it is, with only the mends of its check (the
// Revision, the receiver CRC). One in order bounds its neighbours' windows
// (it is split out of its chain); one out of place (an edited message whose
// text its writer moved to the end of the .jdt, a header stored after the
// next one) is resolved where it is and narrows nothing.
//
// A usable message outside the core shares bytes with another message. A
// subfield area that stops short of the next header, where whole subfields
// fill the bytes between, is extended to it; a text that runs into the
// next message's text is cut back to where that one begins, and one that
// stops short of it without its final line end is extended to it. A text
// that the end of the .jdt cuts off ends there. A message whose text is not
// bounded by line ends but sits exactly between its neighbours' texts is
// resolved as well: nothing better can be made of it.

#include "recover/mends.h"
#include "recover/neighbours.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"
#include "recover/text_window.h"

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

void ResolveAsItIs(Recovery& rec, MsgPos n) {
  ApplyMends(rec, n, CheckMessage(rec.chk, n));
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain == kNil) {
    --rec.counters.unresolved;
    return;
  }
  if (!InOrder(rec, rec.chains[found.chain], n)) {
    MarkResolved(rec, n);
    return;
  }
  // A split that its text's place refuses has counted n resolved already.
  if (!SplitChain(rec, n)) rec.resolved[n] = true;
}

void ClaimPass(Recovery& rec) {
  const MsgPos count = rec.base.jdx_num;
  for (MsgPos n = 1; n <= count; ++n) {
    if (rec.sound.Has(n)) {
      ResolveAsItIs(rec, n);
      continue;
    }
    TError r = CheckAndMend(rec, n).result;
    if (r == TError::BadTxtOfs && MendTextCutByEnd(rec, n)) r = CheckAndMend(rec, n).result;
    if (IsUsable(r)) ResolveUsable(rec, n, r);
  }
}

}  // namespace basvet
