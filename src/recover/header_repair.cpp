#include "recover/header_repair.h"

#include <algorithm>

#include "check/subfields.h"
#include "recover/mends.h"
#include "recover/neighbours.h"
#include "recover/passes.h"
#include "recover/repair_guards.h"
#include "recover/text_window.h"

namespace basvet {
namespace {

// What the repair of one header has done so far.
struct HeaderRepair {
  Repaired did;
  uint8_t taken = 0;  // the actions taken, as bits of Action

  // The repair actions; each is taken at most once.
  enum Action : uint8_t { kSignature = 1, kMsgNum = 2, kText = 4, kSubfields = 8 };
  // Marks action a as taken; false when it was taken before.
  bool Take(Action a) {
    const bool first = (taken & a) == 0;
    taken |= a;
    return first;
  }
};

// How one repair action ended.
enum class Step {
  kRepaired,  // the header changed: classify it again
  kStop,      // nothing more can be done for it
};

// Whether the header's text lies in the .jdt where a text may begin and
// end (TextMayBeginAt, TextMayEndAt), or begins after unused zero bytes.
// 64-bit sums: no field can wrap them.
bool LiesWhereATextMay(Base& base, const HeaderView& h) {
  const int64_t t = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (t < 0 || len <= 0 || t + len > int64_t{base.jdt_size}) return false;
  const auto from = static_cast<uint64_t>(t);
  const bool starts = TextMayBeginAt(base, from) || ReadJdtByte(base, static_cast<uint32_t>(from - 1)) == 0;
  return starts && TextMayEndAt(base, from + static_cast<uint64_t>(len));
}

// Whether the header at `at`, whose signature this repair restored, keeps
// the text reference the damage left: the run of damage that took its
// first bytes stopped short of its text fields when they lead to a text
// that lies where a text may, which no sound or resolved message holds.
bool KeepsTheReferenceTheDamageLeft(Recovery& rec, uint32_t at, const HeaderRepair& repair) {
  const HeaderView h = rec.base.Header(at);
  const auto txt = static_cast<uint64_t>(h.TxtOffset());
  return (repair.taken & HeaderRepair::kSignature) != 0 && LiesWhereATextMay(rec.base, h) &&
         !TextTaken(rec, txt, txt + static_cast<uint64_t>(h.TxtLen()));
}

// Where the header after message n's header at `at` begins, as far as the
// base shows it: the next header start the census lists, the header the
// next message's record leads to, or the end of the chain's header window,
// whichever comes first. A subfield area never reaches past it.
uint64_t NextHeaderAfter(Recovery& rec, const Chain& c, MsgPos n, uint32_t at) {
  const Base& base = rec.base;
  uint64_t next = uint64_t{c.jhr_to} + 1;
  uint32_t found = 0;
  if (CensusOf(rec).After(at, &found)) next = std::min<uint64_t>(next, found);
  if (n < base.jdx_num) {
    const uint32_t h = base.HdrOffset(n + 1);
    if (h > at) next = std::min<uint64_t>(next, h);
  }
  return next;
}

// The subfield repair of message n's header at `at`: the area is re-tiled up
// to the next header. A new area that would hold another usable message's
// header is not made (the walk only looks for a signature where a subfield
// starts, so it can run over a header whose signature the census missed):
// that message is left alone, and so is this one.
// Where the subfields of the first `length` bytes of the area of the header
// at `at` end once the empty subfields of zero bytes at their end are left
// out: a zeroed run walks as empty subfields, and holds none.
int32_t WithoutTrailingZeroSubfields(const Base& base, uint32_t at, int32_t length) {
  const uint64_t from = uint64_t{at} + kHeaderSize;
  const uint64_t to = from + static_cast<uint64_t>(std::max(length, 0));
  const uint8_t* const bytes = base.jhr.data();
  uint64_t end = from;  // past the last subfield that holds a byte
  for (uint64_t p = from; p + kSubfieldHeadSize <= to && to <= base.jhr_size;) {
    const int64_t dat_len = GetI32(bytes + p + kSfDatLen);
    if (dat_len < 0 || p + kSubfieldHeadSize + static_cast<uint64_t>(dat_len) > to) break;
    const uint64_t next = p + kSubfieldHeadSize + static_cast<uint64_t>(dat_len);
    if (std::any_of(bytes + p, bytes + next, [](uint8_t b) { return b != 0; })) end = next;
    p = next;
  }
  return end == to ? length : static_cast<int32_t>(end - from);
}

Step RepairSubfields(Recovery& rec, const Chain& c, MsgPos n, uint32_t at) {
  // The next header's first byte is the first one the area may not use; a
  // header that reaches past it gets the report of a window without room.
  const uint64_t limit = std::min<uint64_t>(NextHeaderAfter(rec, c, n, at), 0x7FFFFFFFu);
  const SubfieldRepair repair = SubfieldRepairOf(rec.base, at, static_cast<int32_t>(limit));
  if (repair.no_room) rec.log.ReportBase(Problem::kSubfieldFailure);
  const int32_t length = repair.consistent ? repair.length : WithoutTrailingZeroSubfields(rec.base, at, repair.length);
  if (AreaHoldsOtherHeader(rec, n, at, length)) return Step::kStop;
  if (repair.consistent) return Step::kRepaired;
  rec.base.HeaderToWrite(at).SetSubfieldLen(length);
  rec.Report(Problem::kSubfieldLength, n);
  return Step::kRepaired;
}

// The window the text of n, the chain's first message, is rebuilt in, and
// where the next message's text begins when that is known: by the next
// message's record when it lies in the window, or, for the chain's last
// message, at the window's end when a resolved message's text begins there.
// A sound or placed text inside the chain's window (a message out of place)
// ends the window before it: no rebuilt text takes another message's bytes.
TextBounds TextBoundsOf(Recovery& rec, const Chain& c, MsgPos n) {
  const Base& base = rec.base;
  TextBounds w;
  w.from = static_cast<int32_t>(c.jdt_from);  // signed: 0xFFFFFFFF counts as -1
  w.to = static_cast<int32_t>(c.jdt_to);
  for (MsgPos m = n + 1; m <= c.msg_to; ++m)
    if (!IsResolved(rec, m)) ++w.later;
  w.alone = w.later == 0;
  if (c.jdt_from <= c.jdt_to) {
    if (TextTaken(rec, c.jdt_from, uint64_t{c.jdt_from} + 1)) {
      w.to = w.from - 1;  // the window starts in a sound text: no room
      return w;
    }
    const uint64_t cap = NextTakenText(rec, c.jdt_from, uint64_t{c.jdt_to} + 1);
    if (cap <= c.jdt_to) w.to = static_cast<int32_t>(cap - 1);
  }
  if (n < c.msg_to) {
    const Place next = PlaceOf(rec.chk, n + 1);
    if (next.known && next.txt > c.jdt_from && uint64_t{next.txt} <= uint64_t{c.jdt_to} + 1) w.next = next.txt;
  } else if (uint64_t{c.jdt_to} + 1 < base.jdt_size) {
    w.next = int64_t{c.jdt_to} + 1;
  }
  // A sound or placed text inside the chain's window caps it before the
  // next text: the bytes up to the cap may hold other texts (an edited
  // message's old one), and where the next text begins says nothing of
  // where this one ends.
  if (w.next > int64_t{w.to} + 1) w.next = -1;
  // Unused zero bytes before the next text part it from the texts before
  // it (an edited message's text stored at the end, say): where it begins
  // says nothing of where this one ends, only that it ends before.
  if (w.next > 0 && ReadJdtByte(rec.base, static_cast<uint32_t>(w.next - 1)) == 0) {
    w.to = static_cast<int32_t>(std::min<int64_t>(w.to, w.next - 1));
    w.next = -1;
  }
  return w;
}

// Message n's text, out of place and lacking its
// final line end, is extended to the end of the .jdt when the file ends
// with a line end and no other message's text, by its record, begins after
// it. Reports the new length. The look at every record is paid only on
// this rare path.
bool ExtendToEndOfTexts(Recovery& rec, MsgPos n) {
  Base& base = rec.base;
  const HeaderRef h = base.HeaderToWrite(base.HdrOffset(n));
  const uint32_t t = static_cast<uint32_t>(h.TxtOffset());
  const uint64_t end = uint64_t{t} + static_cast<uint32_t>(h.TxtLen());
  if (end >= base.jdt_size) return false;
  if (!IsLineEnd(ReadJdtByte(base, base.jdt_size - 1))) return false;
  for (MsgPos m = 1; m <= base.jdx_num; ++m) {
    const Place p = PlaceOf(rec.chk, m);
    if (m != n && p.known && p.txt > t) return false;
  }
  h.SetTxtLen(static_cast<int32_t>(base.jdt_size - t));
  rec.Report(Problem::kTextLength, n);
  return true;
}

// The text repair: a rebuild from the chain's text window, at most once.
// `r` is BadTxtOfs or NoTxtEol. A reference that cannot be rebuilt leaves
// the header unusable; a text without line ends that already starts at the
// window and fits it, or was just rebuilt, stays as it is and only its
// missing line end is reported.
Step RepairText(Recovery& rec, const Chain& c, MsgPos n, TError r, HeaderRepair& repair) {
  const uint32_t at = rec.base.HdrOffset(n);
  // An empty text inside the file is whole wherever it points: no byte of
  // the window is more its own than none, and the window's bytes may be a
  // message's whose header is lost. It stays, without a line.
  if (r == TError::NoTxtEol && rec.base.Header(at).TxtLen() == 0) return Step::kStop;
  // A usable text that lies wholly after the window is out of place (an
  // edited message's, at the end of the .jdt): the window holds an older
  // version of it, or other messages' texts, never its own. It keeps its
  // place, at most extended through its own origin line, or to the end of
  // the .jdt when it is the last text there.
  if (r == TError::NoTxtEol && static_cast<uint32_t>(rec.base.Header(at).TxtOffset()) > c.jdt_to) {
    // Extended where it is, not rebuilt: the text keeps its place.
    if (repair.Take(HeaderRepair::kText) &&
        (ExtendThroughOrigin(rec, n, int64_t{rec.base.jdt_size} - 1) || ExtendToEndOfTexts(rec, n)))
      return Step::kRepaired;
    rec.Report(Problem::kTextEol, n);
    return Step::kStop;
  }
  // A whole header's text past the end of a .jdt that lost its tail went
  // with it: the window holds other messages' texts, or older copies,
  // never its own. It gets an empty text at the end. (In a .jdt that kept
  // its tail, such a reference is damage, and the window holds the text.)
  if (r == TError::BadTxtOfs && (KeepEmptyTextPastEnd(rec, n) || (JdtLostItsTail(rec) && KeepWithoutText(rec, n))))
    return Step::kRepaired;
  // A header that lost its first bytes to the damage keeps a text the
  // damage left it, though unused bytes or a text without its final line
  // end come before it: its window may hold other messages' lost texts.
  if (r == TError::NoTxtEol && KeepsTheReferenceTheDamageLeft(rec, at, repair)) return Step::kStop;
  // Signed bounds: a window end of 0xFFFFFFFF counts as -1 and caps the text.
  const bool rebuilt = repair.Take(HeaderRepair::kText) && FixTxtOfs(rec, n, TextBoundsOf(rec, c, n));
  if (rebuilt) {
    repair.did.text = true;
    return Step::kRepaired;
  }
  if (r == TError::NoTxtEol) rec.Report(Problem::kTextEol, n);
  // A text past the end that no window gives back is gone all the same.
  if (r == TError::BadTxtOfs && KeepWithoutText(rec, n)) return Step::kRepaired;
  return Step::kStop;
}

// A header whose signature was gone lost its first bytes, and SubfieldLen
// (bytes 8 to 11) with them when the damage reached that far. When whole
// subfields tile the bytes from the fixed part up to the next header, they
// are this header's, and SubfieldLen becomes their length; zero bytes do
// not count as subfields.
void MendAreaAfterSignature(Recovery& rec, const Chain& c, MsgPos n, uint32_t at) {
  Base& base = rec.base;
  const uint64_t from = uint64_t{at} + kHeaderSize;
  const uint64_t next = NextHeaderAfter(rec, c, n, at);
  if (next < from || next > base.jhr_size || !SubfieldsTile(base, from, next)) return;
  // Zero bytes tile as empty subfields, and say nothing: a zeroed run.
  const uint8_t* const bytes = base.jhr.data();
  if (std::all_of(bytes + from, bytes + next, [](uint8_t b) { return b == 0; })) return;
  const auto length = static_cast<int32_t>(next - from);
  if (base.Header(at).SubfieldLen() == length) return;
  base.HeaderToWrite(at).SetSubfieldLen(length);
  rec.Report(Problem::kSubfieldLength, n);
}

}  // namespace

void FixSignature(Recovery& rec, MsgPos n) {
  const HeaderRef h = rec.base.HeaderToWrite(rec.base.HdrOffset(n));
  rec.signatures_restored.Insert(rec.base.HdrOffset(n));
  rec.Report(Problem::kCorruptedHeader, n);
  h.SetSignature();
  h.SetRevision(1);
}

void ReportBadIndex(Recovery& rec, MsgPos n) { rec.Report(Problem::kInvalidIndex, n); }

void FixMsgNum(Recovery& rec, MsgPos n) {
  rec.base.HeaderToWrite(rec.base.HdrOffset(n)).SetMsgNum(rec.chk.MsgNumber(n));
  rec.Report(Problem::kInvalidMsgNum, n);
}

namespace {

// The action for result r of message n's header, at the place record n
// leads to.
Step RepairStep(Recovery& rec, const Chain& c, MsgPos n, TError r, HeaderRepair& repair) {
  const uint32_t at = rec.base.HdrOffset(n);
  switch (r) {
    case TError::NoJAMSign:
      if (!repair.Take(HeaderRepair::kSignature)) return Step::kStop;  // cannot happen, see RepairHeader
      FixSignature(rec, n);
      MendAreaAfterSignature(rec, c, n, at);
      return Step::kRepaired;
    case TError::BadMsgNum: {
      if (!repair.Take(HeaderRepair::kMsgNum)) return Step::kStop;  // cannot happen, see RepairHeader
      // A position past the numbers the base can hold has no number to give.
      if (!rec.chk.NumberFits(n)) return Step::kStop;
      FixMsgNum(rec, n);
      // A whole header that carried another number may be a copy of
      // another message's: its text reference is that message's unless it
      // starts where n's text must, and is then rebuilt in n's window. One
      // that lost its signature lost its number with it, to the same run of
      // damage, and a text reference the run left whole (one that leads to a
      // text bounded by line ends, which no resolved message holds) is still
      // its own.
      const HeaderView now = rec.base.Header(at);
      if (!KeepsTheReferenceTheDamageLeft(rec, at, repair) && now.TxtOffset() != static_cast<int32_t>(c.jdt_from)) {
        const HeaderRef h = rec.base.HeaderToWrite(at);
        h.SetTxtOffset(-1);
        h.SetTxtLen(-1);
      }
      return Step::kRepaired;
    }
    case TError::BadTxtOfs:
    case TError::NoTxtEol: return RepairText(rec, c, n, r, repair);
    case TError::BadSubFields:
      if (!repair.Take(HeaderRepair::kSubfields)) return Step::kStop;  // cannot happen, see RepairHeader
      return RepairSubfields(rec, c, n, at);
    case TError::Good:
    case TError::BadJHROfs:
    case TError::NoReceiver: break;  // usable, or no header to repair
  }
  return Step::kStop;
}

}  // namespace

// Repairs the header that record n leads to until it is usable or nothing
// more can be done.
//
// Progress: each action changes the header so that the result that called
// for it does not come back, and none undoes another's work. The signature
// is written into the header the record leads to, which stays the same
// header; the message number is set to n's; a rebuilt text starts at the
// window's first byte and fits the window, so FixTxtOfs's no-change test
// holds from then on and it rebuilds at most once; a subfield repair makes
// the subfield test pass. So each action is taken at most once, which
// RepairStep checks (a second rebuild is not even tried: it would change
// nothing), and the loop ends after a few classifications.
Repaired RepairHeader(Recovery& rec, const Chain& c, MsgPos n) {
  HeaderRepair repair;
  bool guarded = false;
  for (;;) {
    const TError r = CheckAndMend(rec, n).result;
    if (r == TError::Good || r == TError::BadJHROfs || r == TError::NoReceiver) return repair.did;
    // Every action writes into the header record n leads to, which no
    // action moves.
    if (!guarded && RepairTouchesOtherMessage(rec, n, rec.base.HdrOffset(n))) return repair.did;
    guarded = true;
    if (RepairStep(rec, c, n, r, repair) == Step::kStop) return repair.did;
    repair.did.header = true;
  }
}

}  // namespace basvet
