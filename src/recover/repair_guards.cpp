#include "recover/repair_guards.h"

#include <algorithm>
#include <iterator>

#include "check/message.h"
#include "check/subfields.h"

namespace basvet {

namespace {

// Whether record m leads to a usable header that carries m's number.
bool LeadsToOwnUsableHeader(Recovery& rec, MsgPos m) {
  const uint32_t h = rec.base.HdrOffset(m);
  return IsUsable(CheckHeader(rec.base, h)) && rec.base.Header(h).MsgNum() == rec.chk.MsgNumber(m);
}

// The nearest header before `offset` (the census's, or one whose signature
// the repair restored since the census was taken) when it is another
// usable message's whose subfield area reaches into the 76 bytes at
// `offset`: a repair there would overwrite that message's subfields.
MsgPos OwnerOfAreaAt(Recovery& rec, MsgPos n, uint32_t offset) {
  const Base& base = rec.base;
  uint32_t q = 0;
  const bool listed = CensusOf(rec).Before(offset, &q);
  uint32_t restored = 0;
  if (rec.signatures_restored.Below(offset, &restored) && (!listed || restored > q)) {
    q = restored;
  } else if (!listed) {
    return 0;
  }
  const int64_t end = int64_t{q} + kHeaderSize + base.Header(q).SubfieldLen();
  return end > offset ? OtherMessageAt(rec, n, q) : 0;
}

}  // namespace

// Repairing n at such a header would destroy the other message.
MsgPos OtherMessageAt(Recovery& rec, MsgPos n, uint32_t offset) {
  Base& base = rec.base;
  if (!base.FixedPartFits(offset)) return 0;
  const HeaderView h = base.Header(offset);
  if (!h.HasSignature()) return 0;
  const MsgPos m = rec.chk.PositionOf(h.MsgNum());
  if (m == 0 || m == n) return 0;
  // Its own record leads to it and it carries that record's number: two
  // witnesses that it is m's, usable or not (the repair of m mends it there).
  if (base.HdrOffset(m) == offset) return m;
  return CheckHeader(base, offset) == TError::Good && !LeadsToOwnUsableHeader(rec, m) ? m : 0;
}

Occupancy OccupancyOf(Recovery& rec, MsgPos n, uint32_t offset) {
  const Base& base = rec.base;
  Occupancy o;
  if (base.jhr_size >= 4) {
    // Every signature that starts less than 76 bytes away from `offset`,
    // and so shares a byte with a fixed part there.
    const uint64_t from = offset >= kHeaderSize - 1 ? uint64_t{offset} - (kHeaderSize - 1) : 0;
    const uint64_t last = std::min<uint64_t>(uint64_t{offset} + kHeaderSize - 1, uint64_t{base.jhr_size} - 4);
    for (uint64_t p = NextSignature(base, from, last); p <= last; p = NextSignature(base, p + 1, last)) {
      if (p == offset) continue;
      o.other_signature = true;
      if (o.header_owner == 0) o.header_owner = OtherMessageAt(rec, n, static_cast<uint32_t>(p));
    }
  }
  o.area_owner = OwnerOfAreaAt(rec, n, offset);
  return o;
}

namespace {

// The starts of a signature that lies inside the subfield area of
// `length` bytes after the header at `at` (and inside the file): [*from,
// *last]. False when no signature fits there.
bool SignatureStartsInArea(const Base& base, uint32_t at, int32_t length, uint64_t* from, uint64_t* last) {
  *from = uint64_t{at} + kHeaderSize;
  const uint64_t end = std::min<uint64_t>(*from + static_cast<uint64_t>(std::max(length, 0)), base.jhr_size);
  if (end < *from + 4) return false;
  *last = end - 4;
  return true;
}

// The first message, other than n, whose header (OtherMessageAt) lies in
// the subfield area of `length` bytes after the header at `at` and that
// `counts`; 0 when there is none.
template <typename Counts>
MsgPos OtherHeaderInArea(Recovery& rec, MsgPos n, uint32_t at, int32_t length, Counts counts) {
  const Base& base = rec.base;
  uint64_t from = 0, last = 0;
  if (!SignatureStartsInArea(base, at, length, &from, &last)) return 0;
  for (uint64_t p = NextSignature(base, from, last); p <= last; p = NextSignature(base, p + 1, last)) {
    const MsgPos m = OtherMessageAt(rec, n, static_cast<uint32_t>(p));
    if (m != 0 && counts(m, static_cast<uint32_t>(p))) return m;
  }
  return 0;
}

}  // namespace

bool AreaHoldsOtherHeader(Recovery& rec, MsgPos n, uint32_t at, int32_t length) {
  return OtherHeaderInArea(rec, n, at, length, [](MsgPos, uint32_t) { return true; }) != 0;
}

bool SubfieldsHoldUsableHeader(Recovery& rec, MsgPos n) {
  const Base& base = rec.base;
  const uint32_t h = base.HdrOffset(n);
  if (!base.FixedPartFits(h)) return false;
  // Most areas hold no signature at all: that is asked first, before the
  // walk of the subfields.
  uint64_t from = 0, last = 0;
  const int32_t length = base.Header(h).SubfieldLen();
  if (!SignatureStartsInArea(base, h, length, &from, &last) || NextSignature(base, from, last) > last) return false;
  if (!SubfieldsConsistent(base, h, base.jhr_size)) return false;
  // Only a header of its own record's: a lost one the search did not give
  // back is no message's yet.
  const auto usable_there = [&](MsgPos m, uint32_t p) {
    return base.HdrOffset(m) == p && CheckMessage(rec.chk, m).Usable();
  };
  return OtherHeaderInArea(rec, n, h, length, usable_there) != 0;
}

// A zeroed or overwritten run that starts inside a header leaves such
// remains: no signature there any more, but the message number still reads
// n's, or what follows continues as a header's subfields (the declared
// length tiles with whole subfields) and text (a reference inside the
// chain's text window). The repair mends them in place.
bool RemainsOfOwnHeader(Recovery& rec, const Chain& c, MsgPos n, uint32_t offset) {
  const Base& base = rec.base;
  if (!base.FixedPartFits(offset)) return false;
  const HeaderView h = base.Header(offset);
  if (h.HasSignature()) return false;
  if (h.MsgNum() == rec.chk.MsgNumber(n)) return true;
  // 64-bit sums: no field can wrap them.
  const int64_t txt = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (len <= 0 || txt < int64_t{c.jdt_from} || txt + len - 1 > int64_t{c.jdt_to}) return false;
  const int64_t area = h.SubfieldLen();
  const int64_t end = int64_t{offset} + kHeaderSize + area;
  if (area < 0 || end > base.jhr_size) return false;
  return SubfieldsTile(base, uint64_t{offset} + kHeaderSize, static_cast<uint64_t>(end));
}

}  // namespace basvet
