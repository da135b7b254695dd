#include "recover/neighbours.h"

#include <algorithm>

#include "check/subfields.h"
#include "recover/mends.h"

namespace basvet {
namespace {

// Whether the byte before the text that starts at t is a line end, or the
// text starts the file.
bool LineEndBefore(Base& base, uint32_t t) { return t == 0 || IsLineEnd(ReadJdtByte(base, t - 1)); }

// The place of the header at `offset` when it carries `number`; fields read
// as they are, in 64 bits so that none can wrap.
Place PlaceAt(const Base& base, uint32_t offset, int32_t number) {
  Place p;
  if (!base.FixedPartFits(offset)) return p;
  const uint8_t* const h = base.jhr.data() + offset;
  if (!IsSignature(h) || GetI32(h + kHdrMsgNum) != number) return p;
  const int64_t area = GetI32(h + kHdrSubfieldLen);
  const int64_t txt = GetI32(h + kHdrTxtOffset);
  const int64_t len = GetI32(h + kHdrTxtLen);
  const int64_t hdr_end = int64_t{offset} + kHeaderSize + area;
  if (area < 0 || hdr_end > base.jhr_size || txt < 0 || len < 0 || txt + len > base.jdt_size) return p;
  p.known = true;
  p.hdr = offset;
  p.hdr_end = static_cast<uint32_t>(hdr_end);
  p.txt = static_cast<uint32_t>(txt);
  p.txt_end = static_cast<uint32_t>(txt + len);
  return p;
}

// Where the text of the message before n ends: by its record, or, when that
// record is lost (a deleted message's, wiped by its writer), by the header
// just before n's in the census when it carries n - 1's number and its
// subfields end where n's header begins.
bool PrevTextEnd(Recovery& rec, MsgPos n, uint32_t hdr, uint32_t* end) {
  const Base& base = rec.base;
  if (n < 2) return false;
  Place prev = PlaceOf(rec.chk, n - 1);
  if (!prev.known) {
    uint32_t q = 0;
    if (!CensusOf(rec).Before(hdr, &q)) return false;
    prev = PlaceAt(base, q, rec.chk.MsgNumber(n - 1));
    if (!prev.known || prev.hdr_end != hdr) return false;
  }
  *end = prev.txt_end;
  return true;
}

// Whether the next message's text begins at `next` in an in-order stretch:
// the message after it, when its record shows its place, begins no earlier
// than its end. An edited message's text at the end of the .jdt bounds
// nothing.
bool NextStretchInOrder(const Checker& chk, MsgPos n, const Place& next) {
  if (n + 2 > chk.base.jdx_num) return true;
  const Place after = PlaceOf(chk, n + 2);
  return !after.known || (after.txt >= next.txt_end && after.hdr >= next.hdr_end);
}

// Whether a signature starts anywhere in [from, to): a header, or the
// remains of one, that the repair would stop a subfield area at.
bool SignatureBetween(const Base& base, uint64_t from, uint64_t to) {
  const uint64_t end = std::min<uint64_t>(to, base.jhr_size);
  return end >= from + 4 && NextSignature(base, from, end - 4) <= end - 4;
}

// Whether whole subfields tile the bytes from `from` up to `to` exactly,
// and no signature starts among them.
bool WholeSubfields(const Base& base, uint64_t from, uint64_t to) {
  return !SignatureBetween(base, from, to) && SubfieldsTile(base, from, to);
}

}  // namespace

TError MendAreaEnd(Recovery& rec, MsgPos n, TError r) {
  Base& base = rec.base;
  const uint32_t at = base.HdrOffset(n);
  const uint64_t end = uint64_t{at} + kHeaderSize + static_cast<uint64_t>(base.Header(at).SubfieldLen());
  // Only where the next header begins counts, whatever else its record's
  // header holds: a later repair of its text must not move that start.
  if (n + 1 > base.jdx_num) return r;
  const uint32_t next = base.HdrOffset(n + 1);
  if (!base.FixedPartFits(next)) return r;
  const HeaderView next_header = base.Header(next);
  if (!next_header.HasSignature() || next_header.MsgNum() != rec.chk.MsgNumber(n + 1)) return r;
  if (next <= end || !WholeSubfields(base, end, next)) return r;
  base.HeaderToWrite(at).SetSubfieldLen(static_cast<int32_t>(next - at - kHeaderSize));
  rec.Report(Problem::kSubfieldLength, n);
  return CheckAndMend(rec, n).result;
}

Place PlaceOf(const Checker& chk, MsgPos n) {
  if (n < 1 || n > chk.base.jdx_num) return {};
  return PlaceAt(chk.base, chk.base.HdrOffset(n), chk.MsgNumber(n));
}

TError MendTextEnd(Recovery& rec, MsgPos n, TError r) {
  Base& base = rec.base;
  const uint32_t at = base.HdrOffset(n);
  const HeaderView h = base.Header(at);
  const uint32_t t = static_cast<uint32_t>(h.TxtOffset());  // usable: inside the .jdt
  const uint32_t t_end = t + static_cast<uint32_t>(h.TxtLen());
  const Place next = PlaceOf(rec.chk, n + 1);
  if (!next.known || next.txt <= t) return r;
  if (t_end == next.txt) return r;  // ends where the next begins: the common case, nothing to mend
  uint32_t prev_end = 0;
  const bool starts_right = LineEndBefore(base, t) || (PrevTextEnd(rec, n, at, &prev_end) && prev_end == t);
  if (!starts_right || !IsLineEnd(ReadJdtByte(base, next.txt - 1))) return r;
  // A clean text that stops short of the next one is left alone: the bytes
  // between may be another message's (an edited message's old text, a
  // text stored out of order).
  const bool runs_into_next = t_end > next.txt;
  const bool ends_short = t_end < next.txt && (t_end == t || !IsLineEnd(ReadJdtByte(base, t_end - 1))) &&
                          NextStretchInOrder(rec.chk, n, next);
  if (!runs_into_next && !ends_short) return r;
  base.HeaderToWrite(at).SetTxtLen(static_cast<int32_t>(next.txt - t));
  rec.Report(Problem::kTextLength, n);
  return CheckAndMend(rec, n).result;
}

bool SettledInPlace(Recovery& rec, MsgPos n, TError r) {
  if (IsClean(r)) return true;
  if (r != TError::NoTxtEol) return false;
  Base& base = rec.base;
  const uint32_t at = base.HdrOffset(n);
  const HeaderView h = base.Header(at);
  const uint32_t t = static_cast<uint32_t>(h.TxtOffset());
  const uint32_t t_end = t + static_cast<uint32_t>(h.TxtLen());
  uint32_t prev_end = 0;
  const bool starts_right = LineEndBefore(base, t) || (PrevTextEnd(rec, n, at, &prev_end) && prev_end == t);
  if (!starts_right) return false;
  if (t_end > t && IsLineEnd(ReadJdtByte(base, t_end - 1))) return true;
  const Place next = PlaceOf(rec.chk, n + 1);
  if (next.known) return next.txt == t_end;
  return n == base.jdx_num && t_end == base.jdt_size;
}

bool InOrder(Recovery& rec, const Chain& c, MsgPos n) {
  const Place p = PlaceOf(rec.chk, n);
  if (!p.known) return false;
  // Every message of the chain before n needs a fixed part of its own
  // before n's header, and a text that ends before n's begins, so a text at
  // offset 0 cannot follow one. 64-bit sums: no wrap.
  const uint64_t before = n - c.msg_from;
  if (uint64_t{p.hdr} < uint64_t{c.jhr_from} + before * kHeaderSize || p.hdr_end - 1 > uint64_t{c.jhr_to}) return false;
  if (p.txt < c.jdt_from || (before > 0 && p.txt == 0) || p.txt_end > uint64_t{c.jdt_to} + 1) return false;
  // The next message bounds n only where it could lie itself, after the
  // room of every message before it: a record of its own that leads before
  // that (swapped records, a copy) bounds nothing.
  const Place next = PlaceOf(rec.chk, n + 1);
  if (!next.known || next.hdr < uint64_t{c.jhr_from} + (before + 1) * kHeaderSize || next.txt < c.jdt_from) return true;
  return p.hdr_end <= next.hdr && p.txt_end <= next.txt;
}

}  // namespace basvet
