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
// that the end of the .jdt cuts off ends there, and an empty text past the
// end is put at the end; either message is resolved with what survives of
// its own text, which no window holds more of. A message whose text is not
// bounded by line ends but sits exactly between its neighbours' texts is
// resolved as well: nothing better can be made of it.

#include "recover/mends.h"
#include "recover/neighbours.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"
#include "recover/text_window.h"

namespace basvet {

namespace {

// n is resolved with its header and text where they are: in order, it
// bounds its neighbours' windows; out of place, it narrows nothing.
void ResolveWhereItIs(Recovery& rec, MsgPos n) {
  NotePlacedText(rec, n);
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain != kNil && !InOrder(rec, rec.chains[found.chain], n))
    MarkResolved(rec, n);
  else
    SplitChain(rec, n);
}

// A whole header whose text the end of the .jdt cut, or whose empty text
// lay past it, keeps what survives of its own text, and is resolved with it:
// no window holds more of that text.
bool ResolveTextCutByEnd(Recovery& rec, MsgPos n) {
  if (!MendTextCutByEnd(rec, n) && !KeepEmptyTextPastEnd(rec, n)) return false;
  if (!IsUsable(CheckAndMend(rec, n).result) || rec.sound.TakenBy(rec.base.HdrOffset(n))) return false;
  ResolveWhereItIs(rec, n);
  return true;
}

}  // namespace

void ResolveUsable(Recovery& rec, MsgPos n, TError r) {
  // A header that is only usable may be bytes of another message's (an
  // empty text reference in a subfield, say), or hold another's in its
  // subfields: it is left for the search and the repair, which tell the two
  // apart, before a mend writes into it.
  if (!IsClean(r) && (HoldsOtherMessage(rec, n, rec.base.HdrOffset(n)) || SubfieldsHoldUsableHeader(rec, n))) return;
  r = MendAreaEnd(rec, n, r);
  if (IsUsable(r)) r = MendTextEnd(rec, n, r);
  if (!IsUsable(r) || !SettledInPlace(rec, n, r)) return;  // left for the repair
  if (rec.sound.TakenBy(rec.base.HdrOffset(n))) return;    // its bytes are a sound message's
  if (TextOfPlacedMessage(rec, n)) return;                 // or a resolved message's text
  ResolveWhereItIs(rec, n);
}

// A deleted message narrows its neighbours' windows only with /U: without
// it the re-deletion takes it out of the index, and the next run must find
// the same windows. Alone in its chain it narrows nothing anyway.
void ResolveAsItIs(Recovery& rec, MsgPos n) {
  // The header is whole (every caller has asked IsWholeHeader): its check
  // comes down to the line ends around its text and the mends, without a
  // second walk of its subfields.
  const uint32_t h = rec.base.HdrOffset(n);
  const MessageCheck m = CheckMessageOfHeader(rec.chk, n, CheckLineEndsOfWholeHeader(rec.base, h));
  ApplyMends(rec, n, m);
  NotePlacedText(rec, n);
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain == kNil) {
    --rec.counters.unresolved;
    return;
  }
  const Chain c = rec.chains[found.chain];
  const bool alone = c.msg_from == n && c.msg_to == n;
  const bool leaves_index = !rec.undelete && (rec.base.Header(m.hdr).Attribute() & kAttrDeleted) != 0;
  if ((leaves_index && !alone) || !InOrder(rec, c, n)) {
    MarkResolved(rec, n);
    return;
  }
  // A split that its text's place refuses has counted n resolved already.
  if (!SplitFoundChain(rec, n, found, c)) rec.resolved.Insert(n);
}

void ClaimPass(Recovery& rec) {
  const MsgPos count = rec.base.jdx_num;
  for (MsgPos n = 1; n <= count; ++n) {
    rec.base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    if (rec.sound.Has(n)) {
      ResolveAsItIs(rec, n);
      continue;
    }
    const TError r = CheckAndMend(rec, n).result;
    if (r == TError::BadTxtOfs && ResolveTextCutByEnd(rec, n)) continue;
    if (IsUsable(r)) ResolveUsable(rec, n, r);
  }
}

}  // namespace basvet
