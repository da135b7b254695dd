// The lost-header search.
//
// A message whose index record was wiped or lost may still have its header,
// and by the ordering premise that header can only lie inside its chain's
// header window. ScanPass visits the header starts of every window in
// ascending order (those the census lists) and attaches a usable header
// that carries the number of one of the chain's own messages whose index
// record has no header, or leads to no header of that message's own
// (RecordTakesFoundHeader); the lowest copy wins. After an attach the scan
// goes on 76 bytes further: the subfield area is searched like any other
// bytes. An attached message in its place is resolved as the first pass
// resolves one; any other stays in its chain for the repair.

#include <algorithm>
#include <utility>
#include <vector>

#include "recover/mends.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"

namespace basvet {
namespace {

// How the scan of one chain ended.
enum class ScanEnd {
  kWindowDone,       // every position of the window was visited; the chain stays
  kChainRemoved,     // its last message was attached and split out
  kLowerChainAhead,  // a message inside it was split out: a new lower chain now follows
};

// The last offset at which a whole 76-byte header fits both the chain's
// header window and the header image; false when none does.
bool LastScanPosition(const Chain& c, const Base& base, uint64_t p, uint64_t* last) {
  if (p + (kHeaderSize - 1) > c.jhr_to || p + kHeaderSize > base.jhr_size) return false;
  *last = std::min<uint64_t>(uint64_t{c.jhr_to} - (kHeaderSize - 1), base.jhr_size - kHeaderSize);
  return true;
}

// The first header start q in [p, last] the census lists, or last + 1.
// Every other offset would be rejected by CheckHeader without effect on
// the scan, and so would a sound header the census leaves to the core (its
// record leads to it), so skipping them changes no result.
uint64_t NextHeaderStart(const Census& census, uint64_t p, uint64_t last) {
  uint32_t q = 0;
  return census.ListedAtOrAfter(p, &q) && q <= last ? q : last + 1;
}

// Whether record m leads to no place a header could start at.
bool LeadsNowhere(const Base& base, MsgPos m) { return !base.FixedPartFits(base.HdrOffset(m)); }

// Whether record m, of chain c, may receive a header found elsewhere for m:
// it has no header, or it leads somewhere that is not m's own header:
// outside the header area, into another message's header or subfields, to
// bytes that are neither a header nor what is left of m's, or to a header
// that carries another message's number. A record that leads to m's own
// header, however damaged, keeps it: the repair mends it there, and an
// older copy elsewhere never replaces it.
bool RecordTakesFoundHeader(Recovery& rec, const Chain& c, MsgPos m) {
  const Base& base = rec.base;
  if (LeadsNowhere(base, m)) return true;
  const uint32_t h = base.HdrOffset(m);
  // Bytes of another message's header or subfields are not a header of m's.
  if (HoldsOtherMessage(rec, m, h)) return true;
  const uint8_t* const at = base.jhr.data() + h;
  if (!IsSignature(at)) return !RemainsOfOwnHeader(rec, c, m, h);
  const int32_t number = GetI32(at + kHdrMsgNum);
  // A number of no position is m's own header's, damaged.
  return number != rec.chk.MsgNumber(m) && rec.chk.PositionOf(number) != 0;
}

// Whether the usable header at `offset` points into the text of a message
// resolved outside the sound core (attached or mended before it).
bool TextOfResolvedMessage(const Recovery& rec, uint32_t offset) {
  const HeaderView h = rec.base.Header(offset);
  const auto txt = static_cast<uint64_t>(h.TxtOffset());
  return h.TxtLen() > 0 && rec.placed_texts.Overlaps(txt, txt + static_cast<uint64_t>(h.TxtLen()));
}

// The position of chain c whose lost header lies at `offset`: the header
// there is usable and carries the number of one of c's messages whose
// record may take it. 0 when there is none. The number is read before the
// header is checked, since most headers a scan meets carry no number of
// the chain's; the index record is read only for a number inside c. When
// a position is returned, `*header` is what CheckHeader said of the header
// at `offset`.
MsgPos LostHeaderAt(Recovery& rec, const Chain& c, uint32_t offset, TError* header) {
  Base& base = rec.base;
  if (!base.FixedPartFits(offset)) return 0;
  const MsgPos m = rec.chk.PositionOf(base.Header(offset).MsgNum());
  if (m == 0 || m < c.msg_from || m > c.msg_to || base.HdrOffset(m) == offset || IsResolved(rec, m)) return 0;
  // A position whose number passes 2^31 - 1 is surplus: no header is found for it.
  if (!rec.chk.NumberFits(m)) return 0;
  *header = CheckHeader(base, offset);
  if (!IsUsable(*header) || rec.sound.TakenBy(offset) || TextOfResolvedMessage(rec, offset)) return 0;
  return LeadsNowhere(base, m) || RecordTakesFoundHeader(rec, c, m) ? m : 0;
}

// What became of the chain `id` after a split removed it from behind `prev`
// or put a new lower chain there.
ScanEnd ChainAfterSplit(const ChainList& chains, ChainId prev, ChainId id) {
  const ChainId next = chains.Next(prev);
  return next != kNil && chains.Next(next) == id ? ScanEnd::kLowerChainAhead : ScanEnd::kChainRemoved;
}

// Scans the window of the chain after `prev`. The scan position only moves
// forward, by one byte, past the header after an attach, or to the next
// signature, so the scan ends; the window is read afresh after every
// attach, since a split of the chain's last message lowers its end.
ScanEnd ScanChain(Recovery& rec, ChainId prev) {
  ChainList& chains = rec.chains;
  const ChainId id = chains.Next(prev);
  const Census& census = CensusOf(rec);
  Chain c = chains[id];
  uint64_t p = c.jhr_from;
  uint64_t last = 0;
  while (LastScanPosition(c, rec.base, p, &last)) {
    p = NextHeaderStart(census, p, last);
    if (p > last) break;
    const auto offset = static_cast<uint32_t>(p);
    TError header = TError::BadJHROfs;
    const MsgPos m = LostHeaderAt(rec, c, offset, &header);
    if (m == 0) {
      ++p;
      continue;
    }
    Attach(rec, m, offset);
    p += kHeaderSize;
    // Whole, as CheckHeader found it: Good or NoTxtEol come only after the
    // walk of its subfields, which the attach does not change.
    if (header == TError::Good || header == TError::NoTxtEol) {
      // A whole header: its message is as it was, and its subfield area
      // its bytes, where a signature is no header.
      p += static_cast<uint64_t>(rec.base.Header(offset).SubfieldLen());
      ResolveAsItIs(rec, m);
    } else {
      const TError r = CheckAndMendOfHeader(rec, m, header).result;
      if (IsUsable(r)) ResolveUsable(rec, m, r);  // one not in its place stays for the repair
    }
    if (chains.Next(prev) != id) return ChainAfterSplit(chains, prev, id);
    c = chains[id];
    // Taken from the front (jhr_from now lies beyond p, the scan goes on at
    // p all the same) or from the end (jhr_to now lies before p, and the
    // next test ends the scan), or its text lay outside the window.
  }
  return ScanEnd::kWindowDone;
}

// Whether the header at `offset` may be attached to m from outside m's
// window: whole, and holding no byte of a sound, resolved or other usable
// message's header, subfields or text.
bool WholeHeaderFreeFor(Recovery& rec, MsgPos m, uint32_t offset) {
  const Base& base = rec.base;
  if (!IsWholeHeader(base, offset) || rec.sound.TakenBy(offset) || HoldsOtherMessage(rec, m, offset)) return false;
  const HeaderView h = base.Header(offset);
  const auto txt = static_cast<uint64_t>(h.TxtOffset());
  return !TextTaken(rec, txt, txt + static_cast<uint64_t>(h.TxtLen()));
}

// Headers stored out of order (a legal layout) can lie outside their
// chain's window, where the windowed scan does not look; once the record of
// an earlier message is found again, the next run's windows would show
// them. So after the windowed scan, every whole header the census lists
// that carries the number of an unresolved message whose record leads to
// no header of its own is attached to it, when it is the only such header
// for that number (two copies: the bytes do not decide) and takes no byte
// of a resolved message. One walk over the census, which asks only a few
// bits of most headers (their number names a sound or resolved message);
// none when no chain is left. A sound header the census leaves to the core
// would be passed over: its record leads to it.
void AttachHeadersOutsideWindows(Recovery& rec) {
  if (rec.chains.Next(kHead) == kNil) return;
  const Base& base = rec.base;
  const Census& census = CensusOf(rec);
  // The headers that name a message that may be open and could be its, by
  // position. Whether that message still lies in a chain is asked below,
  // in ascending order, where finding its chain costs little.
  std::vector<std::pair<MsgPos, uint32_t>> found;
  census.ForEachListedHeader(base, [&](uint32_t q) {
    const MsgPos m = rec.chk.PositionOf(base.Header(q).MsgNum());
    if (m == 0 || rec.sound.Has(m) || IsResolved(rec, m) || base.HdrOffset(m) == q || !rec.chk.NumberFits(m)) return;
    if (WholeHeaderFreeFor(rec, m, q)) found.emplace_back(m, q);
  });
  std::sort(found.begin(), found.end());
  for (size_t i = 0; i < found.size(); ++i) {
    const MsgPos m = found[i].first;
    const bool alone = (i == 0 || found[i - 1].first != m) && (i + 1 == found.size() || found[i + 1].first != m);
    if (!alone) continue;  // two copies: the bytes do not decide
    const ChainList::Found f = rec.chains.Find(m);
    if (f.chain == kNil || IsResolved(rec, m) || !RecordTakesFoundHeader(rec, rec.chains[f.chain], m)) continue;
    // Asked again at the attach: an earlier attach in this loop may have
    // taken bytes of it since the walk.
    if (!WholeHeaderFreeFor(rec, m, found[i].second)) continue;
    Attach(rec, m, found[i].second);
    ResolveAsItIs(rec, m);
  }
}

}  // namespace

void Attach(Recovery& rec, MsgPos m, uint32_t offset) {
  Base& base = rec.base;
  ++rec.counters.undeleted;
  const uint32_t attribute = base.Header(offset).Attribute();
  if (rec.undelete) base.HeaderToWrite(offset).SetAttribute(attribute & ~kAttrDeleted);
  if (base.HdrOffset(m) != kNoHeader)
    rec.Report(Problem::kInvalidIndex, m);
  else if (rec.undelete || (attribute & kAttrDeleted) == 0)
    rec.Report(Problem::kLostHeaderAttached, m);
  base.SetHdrOffset(m, offset);  // its UserCRC is left to the message check
}

// Progress: every round scans the chain after `prev` and either moves prev
// on to it, or takes a message out of the chains (its last one, removing
// the chain, or one inside it, putting a lower chain before it). Each round
// so takes a message from the chains or a chain from behind prev, and both
// are finite. A new lower chain is scanned again from its first byte; that
// scan finds nothing new, since the tests that rejected its positions before
// still reject them, so no byte is scanned more than twice.
void ScanPass(Recovery& rec) {
  ChainId prev = kHead;
  while (rec.chains.Next(prev) != kNil) {
    PrefetchChainAhead(rec.base, rec.chains, prev);
    switch (ScanChain(rec, prev)) {
      case ScanEnd::kWindowDone: prev = rec.chains.Next(prev); break;
      case ScanEnd::kChainRemoved:     // its successor follows prev now
      case ScanEnd::kLowerChainAhead:  // the new lower chain follows prev now
        break;
    }
  }
  AttachHeadersOutsideWindows(rec);
}

}  // namespace basvet
