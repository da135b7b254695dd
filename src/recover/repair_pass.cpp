// The chain repair.
//
// With messages stored in order and without gaps, the first message of a
// chain has its header at the first byte of the chain's header window and
// its text at the first byte of its text window. For each chain the pass
// points the first message's index record at the window's start when the
// record leads nowhere useful, repairs that header until it classifies as
// usable, and splits the message out, which moves both windows on to the
// next message. A chain is handled until it is used up, has no room left,
// or meets a first message that cannot be made usable.
//
// These rules keep sound data safe:
// - the header-info block is never taken for a header: a chain whose header
//   window starts inside it, or has no room for a header inside the file,
//   is given up without a change;
// - a chain dropped for lack of room wipes only the index records of its
//   messages that are not usable;
// - a usable message keeps its text even when it lies outside the window
//   (an edited message's text at the end of the .jdt): it is taken out of
//   its chain instead, unless the pass rebuilt that text itself, or
//   repaired the header and the text lies before the window;
// - a message of a dropped chain whose header lost only its signature gets
//   it back instead of losing its index record;
// - a record that leads, outside the header window, to a usable header of
//   its own message is kept, and the message is taken out of its chain;
// - no subfield area is repaired over another usable message's header;
// - the header of another usable message (one that carries that message's
//   number and that its record points at) is never repaired for the first
//   message: an entry leading there is reset, and when the window's start
//   holds it the chain is given up;
// - no header is repaired whose fixed part overlaps another header's (a
//   signature less than 76 bytes away), or that lies in the subfield area of
//   another usable message.

#include "check/message.h"
#include "check/subfields.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"
#include "recover/text_window.h"

namespace basvet {
namespace {

// No header needs more repair steps than this; the bound only guarantees
// that no input can keep the loop going.
constexpr int kMaxRepairSteps = 64;
// How often the same first message may be handled again after its split
// was refused.
constexpr int kMaxRetries = 4;

bool HasNoRoom(const Chain& c) {
  return uint64_t{c.JhrFrom} + 75 > c.JhrTo || c.JdtFrom > c.JdtTo || c.MsgFrom > c.MsgTo;
}

// The window cannot hold a message header outside the header-info block.
bool OutsideHeaderArea(const Chain& c, const Base& base) {
  return c.JhrFrom < kHeaderInfoSize || uint64_t{c.JhrFrom} + kHeaderSize > base.JHRSize;
}

// Message n of a chain about to be dropped classified NoJAMSign (so CurHdr
// is the header its record leads to). When that header lies inside the
// chain's header window and carries n's own number, it is n's header with
// only its signature lost, and the signature is restored: a chain loses its
// room when an edited message's text moved to the end of the .jdt, but its
// headers are still where they were.
bool RestoreSignatureInPlace(Recovery& rec, const Chain& c, uint32_t n) {
  const Base& base = rec.chk.base;
  const uint32_t h = base.HdrOffset(n);
  if (h < c.JhrFrom || h < kHeaderInfoSize || uint64_t{h} + kHeaderSize - 1 > c.JhrTo) return false;
  if (rec.chk.Cur().MsgNum() != base.MsgNumber(n) || TouchesOtherMessage(rec, n, h)) return false;
  // The guard may have classified another message: locate n's header again.
  CheckMessage(rec.chk, n);
  FixSignature(rec, static_cast<int32_t>(n));
  return true;
}

// Drops the chain after `prev`. Its messages keep their index records when
// they are usable, or become usable by getting their signature back; the
// records of the others are wiped.
void DropChain(Recovery& rec, ChainId prev) {
  const Chain c = rec.chains[rec.chains[prev].Next];
  for (int32_t n = c.MsgFrom; n <= c.MsgTo; ++n) {
    const auto k = static_cast<uint32_t>(n);
    TError r = CheckMessage(rec.chk, k);
    if (r == TError::NoJAMSign && RestoreSignatureInPlace(rec, c, k)) r = CheckMessage(rec.chk, k);
    if (!IsUsable(r)) rec.chk.base.WipeRecord(k);
  }
  --rec.counters.ChainCount;
  if (c.MsgFrom <= c.MsgTo) rec.counters.Unresolved -= c.MsgTo - c.MsgFrom + 1;
  rec.chains.RemoveAfter(prev);
}

// Whether record n leads, outside the chain's header window, to a usable
// header that carries n's own number: a message stored out of order, or one
// whose neighbour's repair moved the window past it. Checked without the
// mends of a message check, so nothing is printed.
bool UsableOutsideWindow(Recovery& rec, const Chain& c, uint32_t n) {
  Checker& chk = rec.chk;
  const uint32_t h = chk.base.HdrOffset(n);
  const auto hs = static_cast<int32_t>(h);
  if (hs >= static_cast<int32_t>(c.JhrFrom) && hs <= static_cast<int32_t>(c.JhrTo)) return false;
  const TError r = CheckHeader(chk, h);
  return (r == TError::Good || r == TError::NoTxtEol) && chk.Cur().MsgNum() == chk.base.MsgNumber(n);
}

// Whether the index record of n must be pointed at the window's start.
bool NeedsIndexReset(Recovery& rec, const Chain& c, uint32_t n) {
  const auto h = static_cast<int32_t>(rec.chk.base.HdrOffset(n));
  const auto from = static_cast<int32_t>(c.JhrFrom);
  const auto to = static_cast<int32_t>(c.JhrTo);
  if (h < from || h > to) return true;
  if (h == from) return false;
  const TError r = CheckMessage(rec.chk, n);
  return r == TError::BadJHROfs || r == TError::NoJAMSign;
}

void PrintEntryLine(Recovery& rec, uint32_t n) {
  Console& out = rec.chk.console;
  const HeaderRef h = rec.chk.Cur();
  // 32-bit arithmetic, shown as 32 bits.
  const uint32_t txt = static_cast<uint32_t>(h.TxtOffset());
  const uint32_t last = txt + static_cast<uint32_t>(h.TxtLen()) - 1;
  out.Text(" entry: JDX: ");
  out.Text(HexStr(8, (n - 1) * kJdxRecordSize));
  out.Text(" JHR: ");
  out.Text(HexStr(8, rec.chk.base.HdrOffset(n)));
  out.Text(" JDT: ");
  out.Text(HexStr(8, txt));
  out.Text("..");
  out.Text(HexStr(8, last));
  out.LineEnd();
  out.CheckIo();
}

// What the repair loop did to a header.
struct Repaired {
  bool header = false;  // an action changed the header
  bool text = false;    // its text reference was rebuilt
};

// Repairs the header of n until it is usable or nothing more can be done.
Repaired RunRepairLoop(Recovery& rec, const Chain& c, uint32_t n) {
  Checker& chk = rec.chk;
  Console& out = chk.console;
  const int32_t number = chk.base.MsgNumber(n);
  const auto jdt_from = static_cast<int32_t>(c.JdtFrom);
  const auto jdt_to = static_cast<int32_t>(c.JdtTo);
  Repaired did;
  bool guarded = false;
  for (int step = 0; step < kMaxRepairSteps; ++step) {
    TError r = CheckMessage(chk, n);
    if (r == TError::Good || r == TError::BadJHROfs || r == TError::NoReceiver) return did;
    if (!guarded) {
      // Every action below writes into the header at cur_hdr.
      if (TouchesOtherMessage(rec, n, chk.cur_hdr)) return did;
      guarded = true;
      r = CheckMessage(chk, n);  // the guard may have classified another message
    }
    switch (r) {
      case TError::NoJAMSign:
        FixSignature(rec, static_cast<int32_t>(n));
        break;
      case TError::BadMsgNum:
        FixMsgNum(rec, static_cast<int32_t>(n));
        break;
      case TError::BadTxtOfs:
        if (!FixTxtOfs(chk, number, jdt_from, jdt_to)) return did;
        did.text = true;
        break;
      case TError::BadSubFields: {
        const uint32_t at = chk.cur_hdr;
        const int32_t before = chk.Cur().SubfieldLen();
        const bool consistent = CheckJHRSubFields(chk, static_cast<int32_t>(c.JhrTo), true);
        if (CoversOtherHeader(rec, n, at, chk.Cur().SubfieldLen())) {
          // The walk only looks for a signature where a subfield starts, so
          // it can run over another message's header: that message is left
          // alone, and so is this one.
          rec.chk.base.Header(at).SetSubfieldLen(before);
          return did;
        }
        if (!consistent) {
          out.WriteMsgLine(number, ": invalid length of subfields");
          out.CheckIo();
        }
        break;
      }
      case TError::NoTxtEol:
        if (!FixTxtOfs(chk, number, jdt_from, jdt_to)) {
          out.WriteMsgLine(number, ": text EOL minor error");
          out.CheckIo();
          return did;
        }
        did.text = true;
        break;
      case TError::Good:
      case TError::BadJHROfs:
      case TError::NoReceiver:
        return did;
    }
    did.header = true;
  }
  return did;
}

// Takes n, the first message of the chain after `prev`, out of the chain
// without touching the text window. The header window moves past n's header
// only when `past_header` is set; a header stored out of order bounds
// nothing.
void TakeOutFirst(Recovery& rec, ChainId prev, uint32_t n, bool past_header) {
  Chain& c = rec.chains[rec.chains[prev].Next];
  if (c.MsgFrom == c.MsgTo) {
    rec.chains.RemoveAfter(prev);
    --rec.counters.ChainCount;
    return;
  }
  const HeaderRef h = rec.chk.Cur();
  c.MsgFrom = static_cast<int32_t>(n) + 1;
  if (past_header) c.JhrFrom = rec.chk.base.HdrOffset(n) + kHeaderSize + static_cast<uint32_t>(h.SubfieldLen());
}

}  // namespace

void FixSignature(Recovery& rec, int32_t n) {
  Checker& chk = rec.chk;
  chk.console.WriteMsgLine(chk.base.MsgNumber(static_cast<uint32_t>(n)), ": corrupted header");
  chk.Cur().SetSignature();
  chk.Cur().SetRevision(1);
}

void ReportBadIndex(Recovery& rec, int32_t n) {
  Checker& chk = rec.chk;
  chk.console.WriteMsgLine(chk.base.MsgNumber(static_cast<uint32_t>(n)), ": invalid index");
  ++chk.InvalidIndices;
}

void FixMsgNum(Recovery& rec, int32_t n) {
  Checker& chk = rec.chk;
  const int32_t number = chk.base.MsgNumber(static_cast<uint32_t>(n));
  chk.Cur().SetMsgNum(number);
  chk.console.WriteMsgLine(number, ": invalid message number");
}

void RepairPass(Recovery& rec) {
  Checker& chk = rec.chk;
  Base& base = chk.base;
  ChainList& chains = rec.chains;
  ChainId prev = kHead;
  // What the pass did to the current first message since it became first,
  // and how often it has been handled.
  int32_t first = 0;
  Repaired did;
  int handled = 0;
  while (chains[prev].Next != kNil) {
    const ChainId id = chains[prev].Next;
    const Chain c = chains[id];  // a copy: the repair reads the bounds as they were
    if (HasNoRoom(c)) {
      DropChain(rec, prev);
      continue;
    }
    if (OutsideHeaderArea(c, base)) {
      prev = id;
      continue;
    }
    const auto n = static_cast<uint32_t>(c.MsgFrom);
    if (c.MsgFrom != first) {
      first = c.MsgFrom;
      did = Repaired{};
      handled = 0;
    }
    if (++handled > kMaxRetries) {
      prev = id;
      continue;
    }
    // A usable message outside the window keeps its record and its header;
    // the windows stay for the next message.
    if (UsableOutsideWindow(rec, c, n)) {
      --rec.counters.Unresolved;
      TakeOutFirst(rec, prev, n, false);
      continue;
    }
    // The header the entry leads to, or the one at the window's start,
    // may be another message's; that message is left alone.
    const bool reset = NeedsIndexReset(rec, c, n) || HeldByOtherMessage(rec, n, base.HdrOffset(n));
    if (reset && HeldByOtherMessage(rec, n, c.JhrFrom)) {
      prev = id;  // no room for n before that message: the chain is given up
      continue;
    }
    if (reset) {
      base.SetHdrOffset(n, c.JhrFrom);
      ReportBadIndex(rec, static_cast<int32_t>(n));
      did.header = true;
    }
    const Repaired now = RunRepairLoop(rec, c, n);
    did.header = did.header || now.header;
    did.text = did.text || now.text;

    if (!IsUsable(CheckMessage(chk, n))) {
      prev = id;  // given up: the chain stays with all its messages
      continue;
    }
    if (rec.debug) PrintEntryLine(rec, n);
    if (SplitChain(rec, static_cast<int32_t>(n))) continue;
    // A text outside the window is kept when the pass left the text
    // reference as it was, unless the header was repaired and its text lies
    // before the window, among the texts of the messages before it.
    const bool before_window = static_cast<uint32_t>(chk.Cur().TxtOffset()) < c.JdtFrom;
    if (did.text || (did.header && before_window)) {
      // The next round rebuilds the text from the window's start.
      chk.Cur().SetTxtOffset(-1);
      chk.Cur().SetTxtLen(-1);
    } else {
      TakeOutFirst(rec, prev, n, true);
    }
  }
}

}  // namespace basvet
