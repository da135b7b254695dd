#include "recover/repair_guards.h"

#include <algorithm>

#include "check/message.h"
#include "check/subfields.h"

namespace basvet {

namespace {

// Whether record m leads to a usable header that carries m's number;
// classified without the mends of a message check.
bool LeadsToOwnUsableHeader(Recovery& rec, MsgPos m) {
  Checker& chk = rec.chk;
  const TError r = CheckHeader(chk, chk.base.HdrOffset(m));
  return IsUsable(r) && chk.Cur().MsgNum() == chk.base.MsgNumber(m);
}

}  // namespace

// Whether the header at `offset` belongs to another message m: it carries
// the number of an index position m other than n, and either record m
// points at it and m classifies usable, or it is clean while record m leads
// to no usable header of m's own (m lost its record, and this is the header
// the lost-header search gives m). Repairing n there would destroy m.
bool HeldByOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  Base& base = rec.chk.base;
  if (offset < kHeaderInfoSize || uint64_t{offset} + kHeaderSize > base.jhr_size) return false;
  const HeaderRef h = base.Header(offset);
  if (!h.HasSignature()) return false;
  const MsgPos m = base.PositionOf(h.MsgNum());
  if (m == 0 || m == n) return false;
  if (base.HdrOffset(m) == offset) return IsUsable(CheckMessage(rec.chk, m));
  const TError r = CheckHeader(rec.chk, offset);
  return (r == TError::Good) && !LeadsToOwnUsableHeader(rec, m);
}

// Whether the bytes at `offset`, where record n leads, are the remains of
// n's own header: no signature there any more, but the message number
// still reads n's, or what follows continues as a header's subfields (the
// declared length tiles with whole subfields) and text (a reference inside
// the chain's text window). A zeroed or overwritten run that starts inside
// a header leaves such remains; the repair mends them in place.
bool RemainsOfOwnHeader(Recovery& rec, const Chain& c, MsgPos n, uint32_t offset) {
  const Base& base = rec.chk.base;
  if (offset < kHeaderInfoSize || uint64_t{offset} + kHeaderSize > base.jhr_size) return false;
  const uint8_t* const h = base.jhr.data() + offset;
  if (IsSignature(h)) return false;
  if (GetI32(h + kHdrMsgNum) == base.MsgNumber(n)) return true;
  // 64-bit sums: no field can wrap them.
  const int64_t txt = GetI32(h + kHdrTxtOffset);
  const int64_t len = GetI32(h + kHdrTxtLen);
  if (len <= 0 || txt < int64_t{c.jdt_from} || txt + len - 1 > int64_t{c.jdt_to}) return false;
  const int64_t area = GetI32(h + kHdrSubfieldLen);
  const int64_t end = int64_t{offset} + kHeaderSize + area;
  if (area < 0 || end > base.jhr_size) return false;
  return SubfieldsTile(base, uint64_t{offset} + kHeaderSize, static_cast<uint64_t>(end));
}

// Whether another header's fixed part shares a byte with the 76 bytes at
// `offset`: a signature restored there would make a header that overlaps it.
bool SignatureWithin(const Base& base, uint32_t offset) {
  if (base.jhr_size < 4) return false;
  const uint64_t from = offset >= kHeaderSize - 1 ? uint64_t{offset} - (kHeaderSize - 1) : 0;
  // The last start whose four signature bytes lie inside the file.
  const uint64_t last = std::min<uint64_t>(uint64_t{offset} + kHeaderSize - 1, uint64_t{base.jhr_size} - 4);
  for (uint64_t p = NextSignature(base, from, last); p <= last; p = NextSignature(base, p + 1, last))
    if (p != offset) return true;
  return false;
}

// Whether the nearest header before `offset` (the census's) is another
// usable message's whose subfield area reaches into the 76 bytes at
// `offset`: a repair there would overwrite that message's subfields.
bool InsideOtherArea(Recovery& rec, MsgPos n, uint32_t offset) {
  const Base& base = rec.chk.base;
  uint32_t q = 0;
  if (!CensusOf(rec).Before(offset, &q)) return false;
  const int64_t end = int64_t{q} + kHeaderSize + GetI32(base.jhr.data() + q + kHdrSubfieldLen);
  return end > offset && HeldByOtherMessage(rec, n, q);
}

// Whether another message's header (HeldByOtherMessage) shares a byte with
// the 76 bytes at `offset`.
bool OverlapsOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  const Base& base = rec.chk.base;
  if (base.jhr_size < kHeaderSize) return false;
  const uint64_t from = offset >= kHeaderSize - 1 ? uint64_t{offset} - (kHeaderSize - 1) : 0;
  // The last start whose fixed part lies inside the file.
  const uint64_t last = std::min<uint64_t>(uint64_t{offset} + kHeaderSize - 1, uint64_t{base.jhr_size} - kHeaderSize);
  for (uint64_t p = NextSignature(base, from, last); p <= last; p = NextSignature(base, p + 1, last))
    if (p != offset && HeldByOtherMessage(rec, n, static_cast<uint32_t>(p))) return true;
  return false;
}

bool BelongsToOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  return OverlapsOtherMessage(rec, n, offset) || InsideOtherArea(rec, n, offset);
}

// Whether a repair of the header at `offset` could change another usable
// message: its fixed part overlaps another header's, or it lies in another
// usable message's subfield area. Such a header is left as it is.
bool TouchesOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  return SignatureWithin(rec.chk.base, offset) || InsideOtherArea(rec, n, offset);
}

// Whether the subfield area of `length` bytes after the header at `at`
// holds the header of another usable message.
bool CoversOtherHeader(Recovery& rec, MsgPos n, uint32_t at, int32_t length) {
  const Base& base = rec.chk.base;
  const uint64_t from = uint64_t{at} + kHeaderSize;
  const uint64_t end = std::min<uint64_t>(from + static_cast<uint64_t>(std::max(length, 0)), base.jhr_size);
  if (end < from + 4) return false;
  const uint64_t last = end - 4;  // the last start whose signature lies inside the area
  for (uint64_t p = NextSignature(base, from, last); p <= last; p = NextSignature(base, p + 1, last))
    if (HeldByOtherMessage(rec, n, static_cast<uint32_t>(p))) return true;
  return false;
}

}  // namespace basvet
