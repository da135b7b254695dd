#include "recover/swapped_records.h"

#include <vector>

#include "check/message.h"
#include "check/quick_check.h"
#include "recover/mends.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// The position whose number the header record n leads to carries, when
// that header is whole; 0 for a wiped record, or a header that is not
// whole or carries the number of no position.
MsgPos NumberedPosition(const Recovery& rec, MsgPos n) {
  if (!LeadsToWholeHeader(rec, n)) return 0;
  return rec.chk.PositionOf(NumberAt(rec, n));
}

bool Wiped(const Base& base, MsgPos n) { return base.UserCRC(n) == kNoCRC && base.HdrOffset(n) == kNoHeader; }

// The displaced records and where their own headers are.
struct Displaced {
  // By position, the header of that position's number that a displaced
  // record leads to, kNoHeader for every other position.
  std::vector<uint32_t> own;
  std::vector<bool> displaced;  // by position
};

// The displaced records; none (`own` empty) when a record is neither
// displaced, nor in its place, nor wiped, or when two records lead to
// headers of one number.
Displaced FindDisplaced(const Recovery& rec) {
  const Base& base = rec.base;
  Displaced d;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const MsgPos p = NumberedPosition(rec, n);
    if (p == n) continue;
    if (p == 0) {
      if (Wiped(base, n)) continue;
      return {};  // a damaged record or header: the passes decide
    }
    if (d.own.empty()) {  // only once a record is displaced
      d.own.assign(size_t{base.jdx_num} + 1, kNoHeader);
      d.displaced.assign(size_t{base.jdx_num} + 1, false);
    }
    if (d.own[p] != kNoHeader) return {};  // two headers of p's number: the bytes do not decide
    d.own[p] = base.HdrOffset(n);
    d.displaced[n] = true;
  }
  return d;
}

// Whether each position whose header a displaced record leads to is
// displaced itself, so that every displaced record gets its own header
// back: no two displaced records lead to headers of one number, so as many
// positions get a header as records are displaced, and when all of them are
// displaced, they are all the displaced ones. No header is left without a
// record, and no record in its place loses its header.
bool DisplacedAmongThemselves(const Displaced& d) {
  for (size_t n = 1; n < d.own.size(); ++n)
    if (d.own[n] != kNoHeader && !d.displaced[n]) return false;
  return true;
}

}  // namespace

bool ReturnSwappedRecords(Recovery& rec) {
  Base& base = rec.base;
  // The quick check numbers the base from its block; the passes would
  // number it from rec.chk.base_num.
  if (base.jhr_size < kHeaderInfoSize || !IsSignature(base.jhr.data()) ||
      GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) != rec.chk.base_num)
    return false;
  const Displaced d = FindDisplaced(rec);
  if (d.own.empty() || !DisplacedAmongThemselves(d)) return false;
  const std::vector<uint32_t>& own = d.own;
  const auto led = [&own](MsgPos n) { return own[n]; };
  if (QuickCheckLedElsewhere(base, rec.chk.crc, rec.undelete, led) != QuickVerdict::kNeedsNothing) return false;
  // As the lost-header search attaches them, in the order of their headers
  // (which is the index order here), each with the mend of its CRC.
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (own[n] == kNoHeader) continue;
    Attach(rec, n, own[n]);
    // The header is whole and its text readable (the quick check read its
    // line ends): what those say changes no mend.
    ApplyMends(rec, n, CheckMessageOfHeader(rec.chk, n, TError::Good));
  }
  return true;
}

}  // namespace basvet
