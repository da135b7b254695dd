// The chain repair.
//
// With messages stored in order and without gaps, the first message of a
// chain has its header at the first byte of the chain's header window and
// its text at the first byte of its text window. Round after round, the pass
// takes the first message of the chain at hand: it points the message's
// index record at the window's start when the record leads nowhere useful,
// repairs that header until it classifies as usable, and splits the message
// out, which moves both windows on to the next message. A chain is handled
// until it is used up, has no room left, or meets a first message that
// cannot be made usable.
//
// These rules keep sound data safe (the repair of one header has its own,
// in header_repair.cpp):
// - the header-info block is never taken for a header: a chain whose header
//   window starts inside it, or has no room for a header inside the file,
//   is given up without a change;
// - a chain dropped for lack of room wipes only the index records of its
//   messages that cannot be made usable, and says so; a header there that
//   lost only its signature, and is usable with it, gets it back;
// - a message resolved where it is, or a usable message whose record leads
//   outside the header window to its own header, is taken out of its chain
//   as it is, the windows moving past its header and text where they lie
//   inside them;
// - a usable message keeps its text even when it lies outside the window
//   (an edited message's text at the end of the .jdt), unless the pass
//   rebuilt that text itself, or repaired the header and the text lies
//   before the window;
// - a record that leads to what is left of its own header, or outside the
//   window to its own header with a damaged number, stands: the header is
//   mended where it is;
// - the header of another message is never repaired for the first
//   message: an entry leading there is reset, and when the window's start
//   holds it the chain is given up;
// - a header whose subfields hold another usable message's header is not
//   repaired at all: made usable, the two would share bytes;
// - a record that was wiped before a round which reset it and then gave
//   its message up is wiped again at once, and the reset leaves no line:
//   the record of a message that cannot be made usable ends wiped anyway.

#include <algorithm>

#include "check/message.h"
#include "recover/header_repair.h"
#include "recover/mends.h"
#include "recover/neighbours.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"
#include "recover/text_window.h"

namespace basvet {
namespace {

// How one round of the pass ended for the chain at hand.
enum class Round {
  kDropped,        // the chain had no room left and left the list
  kSplit,          // its first message became usable and was split out
  kTakenOut,       // its first message, usable but out of place, left the chain
  kTextToRebuild,  // the split was refused; the text reference was cleared for a rebuild
  kGivenUp,        // the first message cannot be made usable: the chain stays
};

// The window cannot hold a message header outside the header-info block.
bool OutsideHeaderArea(const Chain& c, const Base& base) { return !base.FixedPartFits(c.jhr_from); }

// Whether the header at `h` would be usable for n with its signature back.
bool UsableWithSignature(Recovery& rec, MsgPos n, uint32_t h) {
  return IsUsable(CheckHeaderWithSignature(rec.base, h)) && rec.base.Header(h).MsgNum() == rec.chk.MsgNumber(n);
}

// Message n of a chain about to be dropped classified NoJAMSign. When the
// header its record leads to lies inside the
// chain's header window, carries n's own number and is usable once its
// signature is back, it is n's header with only its signature lost, and
// the signature is restored: a chain loses its room when an edited
// message's text moved to the end of the .jdt, but its headers are still
// where they were.
bool RestoreSignatureInPlace(Recovery& rec, const Chain& c, MsgPos n) {
  const Base& base = rec.base;
  const uint32_t h = base.HdrOffset(n);
  if (h < c.jhr_from || !base.FixedPartFits(h) || uint64_t{h} + kHeaderSize - 1 > c.jhr_to) return false;
  if (base.Header(h).MsgNum() != rec.chk.MsgNumber(n) || RepairTouchesOtherMessage(rec, n, h)) return false;
  if (!UsableWithSignature(rec, n, h)) return false;
  FixSignature(rec, n);
  return true;
}

// Drops the chain after `prev`. Its messages keep their index records when
// they are usable, or become usable by getting their signature back, or by
// an empty text when theirs began beyond the end of the .jdt (the chain has
// no room because the file lost its tail); the records of the others are
// wiped.
void DropChain(Recovery& rec, ChainId prev) {
  const Chain c = rec.chains[rec.chains.Next(prev)];
  for (MsgPos n = c.msg_from; n <= c.msg_to; ++n) {
    TError r = CheckAndMend(rec, n).result;
    if (r == TError::NoJAMSign && RestoreSignatureInPlace(rec, c, n)) r = CheckAndMend(rec, n).result;
    if (r == TError::BadTxtOfs && KeepWithoutText(rec, n)) r = CheckAndMend(rec, n).result;
    if (!IsUsable(r) || rec.sound.TakenBy(rec.base.HdrOffset(n))) WipeUnusable(rec, n);
  }
  if (c.msg_from <= c.msg_to) rec.counters.unresolved -= static_cast<int32_t>(c.msg_to - c.msg_from + 1);
  rec.chains.RemoveAfter(prev);
}

// Whether HdrOffset h lies in the chain's header window. The offset is taken
// as signed, so that 0xFFFFFFFF (a record without a header) counts as -1,
// below every window; the window's bounds are taken the same way.
bool InHeaderWindow(uint32_t h, const Chain& c) {
  const auto hs = static_cast<int32_t>(h);
  return hs >= static_cast<int32_t>(c.jhr_from) && hs <= static_cast<int32_t>(c.jhr_to);
}

// Whether record n leads, outside the chain's header window, to a usable
// header that carries n's own number: a message stored out of order, or one
// whose neighbour's repair moved the window past it. Checked without the
// mends of a message check, so nothing is printed.
bool UsableOutsideWindow(Recovery& rec, const Chain& c, MsgPos n) {
  const uint32_t h = rec.base.HdrOffset(n);
  if (InHeaderWindow(h, c)) return false;
  const TError r = CheckHeader(rec.base, h);
  return (r == TError::Good || r == TError::NoTxtEol) && rec.base.Header(h).MsgNum() == rec.chk.MsgNumber(n) &&
         !rec.sound.TakenBy(h);
}

// Whether record n leads, outside the chain's header window, to n's own
// header with only its number damaged: a signature, a number that belongs
// to no position, whole subfields and a text reference inside the .jdt,
// and no other message's bytes. An editor's copy of a header written at the
// end of the .jhr, say, whose number a later fault changed.
bool OwnHeaderWithDamagedNumber(Recovery& rec, MsgPos n, uint32_t h) {
  Base& base = rec.base;
  if (!base.FixedPartFits(h)) return false;
  const HeaderView header = base.Header(h);
  if (!header.HasSignature() || rec.chk.PositionOf(header.MsgNum()) != 0) return false;
  const TError r = CheckHeader(base, h);
  return (r == TError::Good || r == TError::NoTxtEol) && !HoldsOtherMessage(rec, n, h);
}

// Whether record n leads, outside the chain's header window, to a whole
// header of n's own (its number, whole subfields, a text reference inside
// the .jdt) that holds no other message's bytes: a header stored out of
// order whose message is not sound for its text alone. The record is
// right; only the text is for the repair to settle.
bool OwnWholeHeaderOutsideWindow(Recovery& rec, MsgPos n, uint32_t h) {
  const Base& base = rec.base;
  if (!IsWholeHeader(base, h) || base.Header(h).MsgNum() != rec.chk.MsgNumber(n)) return false;
  const uint64_t end = uint64_t{h} + kHeaderSize + static_cast<uint64_t>(base.Header(h).SubfieldLen());
  return !HoldsOtherMessage(rec, n, h) && !rec.sound.OverlapsHeader(h, end);
}

// Whether the bytes at `offset` are n's own header, whole (the signature
// and n's number) or what is left of it.
bool OwnHeaderOrRemainsAt(Recovery& rec, const Chain& c, MsgPos n, uint32_t offset) {
  const Base& base = rec.base;
  if (base.FixedPartFits(offset) && base.Header(offset).HasSignature())
    return base.Header(offset).MsgNum() == rec.chk.MsgNumber(n);
  return RemainsOfOwnHeader(rec, c, n, offset);
}

// Whether record n leads, outside the chain's header window, into bytes
// that hold no header and nothing of another message, with room for a
// fixed part: a header stored out of order whose bytes a zeroed run
// destroyed. The record is the one word left on where it lay; pointed at
// the window's start instead, n's header would be rebuilt where another
// message's header may have been.
bool LeadsIntoFreeBytes(Recovery& rec, MsgPos n, uint32_t h) {
  const Base& base = rec.base;
  if (h < kHeaderInfoSize || !base.FixedPartFits(h) || base.Header(h).HasSignature()) return false;
  if (RepairTouchesOtherMessage(rec, n, h) || HoldsOtherMessage(rec, n, h)) return false;
  return !rec.sound.OverlapsHeader(h, uint64_t{h} + kHeaderSize);
}

// Whether the index record of n must be pointed at the window's start: it
// leads outside the window (unless to n's own header, whole or with a
// damaged number), or, inside it but not at its start, to no header at all while
// the window's start holds what is left of n's own header. A record at the
// window's start stands as it is, and so does one that leads to what is
// left of n's own header (its first bytes destroyed), or into bytes that
// hold no header where the window's start holds none of n's either (a
// zeroed run over both): the record is the one word left on where n's
// header lay, and the header is mended there, never over bytes of the
// message before it.
bool NeedsIndexReset(Recovery& rec, const Chain& c, MsgPos n) {
  const uint32_t h = rec.base.HdrOffset(n);
  if (!InHeaderWindow(h, c))
    return !OwnHeaderWithDamagedNumber(rec, n, h) && !OwnWholeHeaderOutsideWindow(rec, n, h) &&
           !LeadsIntoFreeBytes(rec, n, h);
  if (h == c.jhr_from) return false;
  const TError r = CheckMessage(rec.chk, n).result;
  if (r == TError::NoJAMSign) return !RemainsOfOwnHeader(rec, c, n, h) && OwnHeaderOrRemainsAt(rec, c, n, c.jhr_from);
  return r == TError::BadJHROfs;
}

// The /D entry line of usable message n: where its record, header and text
// lie. 32-bit arithmetic, shown as 32 bits.
void ReportEntry(Recovery& rec, MsgPos n) {
  const uint32_t hdr = rec.base.HdrOffset(n);
  const HeaderView h = rec.base.Header(hdr);
  const uint32_t txt = static_cast<uint32_t>(h.TxtOffset());
  const uint32_t last = txt + static_cast<uint32_t>(h.TxtLen()) - 1;
  rec.log.Entry(n, (n - 1) * kJdxRecordSize, hdr, txt, last);
}

// Takes n, the first message of the chain after `prev`, usable but out of
// place, out of the chain. Each window moves past n's header or text when
// that lies inside it, so that the next message's is not looked for over
// n's; a header or text stored elsewhere bounds nothing.
void TakeOutFirst(Recovery& rec, ChainId prev, MsgPos n) {
  const ChainId id = rec.chains.Next(prev);
  Chain c = rec.chains[id];
  if (c.msg_from == c.msg_to) {
    rec.chains.RemoveAfter(prev);
    return;
  }
  const Place p = PlaceOf(rec.chk, n);
  c.msg_from = n + 1;
  if (p.known) {
    if (p.hdr >= c.jhr_from && uint64_t{p.hdr_end} <= uint64_t{c.jhr_to} + 1) c.jhr_from = p.hdr_end;
    if (p.txt >= c.jdt_from && uint64_t{p.txt_end} <= uint64_t{c.jdt_to} + 1) c.jdt_from = p.txt_end;
  }
  rec.chains.Set(id, c);
}

// Whether the bytes at `offset` are a whole deleted header that stays
// deleted (no /U).
bool DeletedHeaderAt(const Recovery& rec, uint32_t offset) {
  return !rec.undelete && IsWholeHeader(rec.base, offset) && (rec.base.Header(offset).Attribute() & kAttrDeleted) != 0;
}

// Points record n at the window's start when it leads nowhere useful or to
// another usable message's header. Returns false when the window's start
// itself holds another usable message's header: there is no room for n
// before that message, and the chain is given up. `*reset` says whether the
// record was changed.
bool PlaceIndexRecord(Recovery& rec, const Chain& c, MsgPos n, bool* reset) {
  Base& base = rec.base;
  *reset = NeedsIndexReset(rec, c, n) || OtherMessageAt(rec, n, base.HdrOffset(n)) != 0;
  if (!*reset) return true;
  if (OtherMessageAt(rec, n, c.jhr_from) != 0) return false;
  // A record in the deleted form is a deleted message's as often as a lost
  // one's: it is given a place only where what is left of its own header
  // lies, never a header made from nothing (which would bring a deleted
  // message back).
  if (WipedAtStart(rec, n) && !OwnHeaderOrRemainsAt(rec, c, n, c.jhr_from)) return false;
  // Nor is one given back to a deleted message without /U, nor to a position
  // whose number passes 2^31 - 1 (surplus to the base).
  if (WipedAtStart(rec, n) && (!rec.chk.NumberFits(n) || DeletedHeaderAt(rec, c.jhr_from))) return false;
  base.SetHdrOffset(n, c.jhr_from);
  ReportBadIndex(rec, n);
  return true;
}

// The split of a usable message n was refused: its text lies outside the
// window. The text is kept when the pass left the text reference as it was
// (an edited message's text at the end of the .jdt), unless the header was
// repaired and its text lies before the window, among the texts of the
// messages before it; then the reference is cleared for a rebuild from the
// window's start in the next round.
Round KeepOrRebuildText(Recovery& rec, ChainId prev, const Chain& c, MsgPos n, const Repaired& did) {
  const HeaderRef h = rec.base.HeaderToWrite(rec.base.HdrOffset(n));
  const bool before_window = static_cast<uint32_t>(h.TxtOffset()) < c.jdt_from;
  const bool empty = h.TxtLen() == 0;  // whole wherever it points
  if (did.text || (did.header && before_window && !empty)) {
    h.SetTxtOffset(-1);
    h.SetTxtLen(-1);
    return Round::kTextToRebuild;
  }
  TakeOutFirst(rec, prev, n);
  return Round::kTakenOut;
}

// Whether the header record n leads to, with its subfields, takes a byte of
// a sound message's header.
bool HeaderTakesSoundBytes(const Recovery& rec, MsgPos n) {
  const uint32_t h = rec.base.HdrOffset(n);
  const int64_t area = std::max<int64_t>(rec.base.Header(h).SubfieldLen(), 0);
  return rec.sound.OverlapsHeader(h, uint64_t{h} + kHeaderSize + static_cast<uint64_t>(area));
}

// Takes back the reset of record n when the round gives n up and the record
// was wiped before it: n's record ends wiped whatever happens (the record
// of a message that cannot be made usable is wiped at the end), so the
// reset would change nothing but leave a line.
void TakeBackReset(Recovery& rec, MsgPos n, bool reset, bool was_wiped) {
  if (!reset || !was_wiped) return;
  rec.base.WipeRecord(n);
  rec.log.Forget(Problem::kInvalidIndex, n);
}

// Whether record n led, as the round began, to a whole header of n's own,
// and that header's text reference then: the repair may change it before
// it gives the message up.
struct WholeText {
  bool was = false;
  int32_t offset = 0, length = 0;
};
WholeText WholeTextOf(Recovery& rec, MsgPos n, bool reset) {
  WholeText w;
  const uint32_t h = rec.base.HdrOffset(n);
  if (reset || !rec.base.FixedPartFits(h) || !IsWholeHeader(rec.base, h) ||
      rec.base.Header(h).MsgNum() != rec.chk.MsgNumber(n))
    return w;
  w.was = true;
  w.offset = rec.base.Header(h).TxtOffset();
  w.length = rec.base.Header(h).TxtLen();
  return w;
}

// A whole header of n's own whose text the repair could not settle: it
// gets its own text reference back, and what the round reported of its
// text is taken back with it. A text that takes no byte of a sound or
// resolved message's text stays n's, as it was (its missing line end
// reported); one that does is dropped (KeepHeaderWithoutText). Either way
// the message leaves the chain. Given up, as the round would be, where it
// may not be kept.
Round KeepWholeHeader(Recovery& rec, ChainId prev, MsgPos n, const WholeText& whole) {
  Base& base = rec.base;
  const uint32_t at = base.HdrOffset(n);
  const HeaderRef h = base.HeaderToWrite(at);
  h.SetTxtOffset(whole.offset);
  h.SetTxtLen(whole.length);
  for (const Problem kind : {Problem::kTextLength, Problem::kTextEol, Problem::kTextOffset}) rec.log.Forget(kind, n);
  rec.log.ForgetEntries(n);
  const auto txt = static_cast<uint64_t>(whole.offset);
  if (TextTaken(rec, txt, txt + static_cast<uint64_t>(whole.length))) {
    if (!KeepHeaderWithoutText(rec, n)) return Round::kGivenUp;
  } else if (CheckLineEndsOfWholeHeader(base, at) == TError::NoTxtEol && whole.length > 0) {
    rec.Report(Problem::kTextEol, n);
  }
  CheckAndMend(rec, n);
  NotePlacedText(rec, n);
  --rec.counters.unresolved;
  TakeOutFirst(rec, prev, n);
  return Round::kTakenOut;
}

// One round: the first message of the chain after `prev`.
Round RepairFirstMessage(Recovery& rec, ChainId prev) {
  Base& base = rec.base;
  const Chain c = rec.chains[rec.chains.Next(prev)];  // a copy: the bounds as they were
  if (HasNoRoom(c)) {
    DropChain(rec, prev);
    return Round::kDropped;
  }
  if (OutsideHeaderArea(c, base)) return Round::kGivenUp;
  const MsgPos n = c.msg_from;
  // A message resolved where it is, out of place, leaves the chain as it is.
  if (IsResolved(rec, n)) {
    TakeOutFirst(rec, prev, n);
    return Round::kTakenOut;
  }
  // So does a usable message outside the window: it keeps its record and
  // its header.
  if (UsableOutsideWindow(rec, c, n)) {
    --rec.counters.unresolved;
    TakeOutFirst(rec, prev, n);
    return Round::kTakenOut;
  }
  const bool was_wiped = base.RecordWiped(n);
  bool reset = false;
  if (!PlaceIndexRecord(rec, c, n, &reset)) return Round::kGivenUp;
  // Subfields that hold another usable message's header share its bytes
  // whatever the repair makes of the fixed part before them: n is given up
  // as it is. A record this round pointed there does not stay (SettleIndex
  // says what becomes of any other).
  if (SubfieldsHoldUsableHeader(rec, n)) {
    TakeBackReset(rec, n, reset, was_wiped);
    if (reset && !was_wiped) WipeUnusable(rec, n);
    return Round::kGivenUp;
  }
  const WholeText whole = WholeTextOf(rec, n, reset);
  Repaired did = RepairHeader(rec, c, n);
  did.header = did.header || reset;
  if (!IsUsable(CheckAndMend(rec, n).result)) {
    if (whole.was) return KeepWholeHeader(rec, prev, n, whole);
    TakeBackReset(rec, n, reset, was_wiped);
    return Round::kGivenUp;
  }
  // A usable header that takes a sound message's bytes, or a resolved
  // message's text, is not n's to keep:
  // its text is rebuilt once, in the window as the sound texts leave it;
  // after that, or for the header itself, the message is given up.
  if (rec.sound.TakenBy(base.HdrOffset(n)) || TextOfPlacedMessage(rec, n)) {
    // A whole header of n's own, as it was, whose text is a sound one's:
    // the header stays n's, without a text.
    if (whole.was) return KeepWholeHeader(rec, prev, n, whole);
    if (did.text || HeaderTakesSoundBytes(rec, n)) return Round::kGivenUp;
    const HeaderRef h = base.HeaderToWrite(base.HdrOffset(n));
    h.SetTxtOffset(-1);
    h.SetTxtLen(-1);
    return Round::kTextToRebuild;
  }
  if (rec.debug) ReportEntry(rec, n);
  NotePlacedText(rec, n);
  // A header mended where its record led, outside the window, bounds no
  // header of the chain; its text, when it lies in the window, does.
  if (!InHeaderWindow(base.HdrOffset(n), c)) {
    --rec.counters.unresolved;
    TakeOutFirst(rec, prev, n);
    return Round::kTakenOut;
  }
  if (SplitChain(rec, n)) return Round::kSplit;
  // A whole header is not rebuilt out of its text: it is kept with it.
  const Round round = KeepOrRebuildText(rec, prev, c, n, did);
  if (round == Round::kTextToRebuild && whole.was) return KeepWholeHeader(rec, prev, n, whole);
  return round;
}

}  // namespace

void WipeUnusable(Recovery& rec, MsgPos n) {
  Base& base = rec.base;
  if (base.HdrOffset(n) == kNoHeader) return;  // leads to no header already
  // A whole header of n's own whose text is another's keeps its record,
  // with an empty text, rather than lose its sender, subject and date.
  if (KeepHeaderWithoutText(rec, n)) {
    CheckAndMend(rec, n);  // its check's mends (the receiver CRC), in this run
    return;
  }
  rec.Report(Problem::kUnusableWiped, n);
  base.WipeRecord(n);
}

// Progress: a round that drops a chain, splits its first message out or
// takes it out of the chain shrinks the list after `prev` by a message or a
// chain; a round that gives up moves `prev` on to that chain. A round that
// clears the first message's text reference leaves the chain as it was, but
// the next round rebuilds that text from the window's first byte, inside the
// text window, where the split cannot refuse it: that round ends in a split
// or gives the chain up. So no two rebuild rounds follow each other for the
// same message, which the loop checks, and the pass ends.
void RepairPass(Recovery& rec) {
  ChainId prev = kHead;
  MsgPos rebuilding = 0;  // the first message whose text the last round cleared
  while (rec.chains.Next(prev) != kNil) {
    PrefetchChainAhead(rec.base, rec.chains, prev);
    const ChainId id = rec.chains.Next(prev);
    const MsgPos first = rec.chains.MsgFrom(id);
    rec.log.BeginRound();
    const Round round = RepairFirstMessage(rec, prev);
    rec.log.EndRound();
    switch (round) {
      case Round::kDropped:
      case Round::kSplit:
      case Round::kTakenOut:
        rebuilding = 0;  // the chain after prev is shorter or gone
        break;
      case Round::kTextToRebuild:
        if (rebuilding == first) {
          prev = id;  // cannot happen, see above; the chain is given up
          rebuilding = 0;
        } else {
          rebuilding = first;
        }
        break;
      case Round::kGivenUp:
        prev = id;
        rebuilding = 0;
        break;
    }
  }
}

}  // namespace basvet
