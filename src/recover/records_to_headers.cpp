#include "recover/records_to_headers.h"

#include <vector>

#include "check/message.h"
#include "check/quick_check.h"
#include "recover/mends.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// Whether every record is wiped or leads to a whole header that carries the
// number of a position, some of them not their own: a base the walk of the
// headers may settle. Asked first, from the survey, so that a base with any
// other damage costs no walk.
bool RecordsOnlyLostTheirHeaders(const Recovery& rec) {
  bool any_lost = false;
  for (MsgPos n = 1; n <= rec.base.jdx_num; ++n) {
    if (rec.base.RecordWiped(n)) {
      any_lost = true;
      continue;
    }
    if (!LeadsToWholeHeader(rec, n)) return false;
    const MsgPos p = rec.chk.PositionOf(NumberAt(rec, n));
    if (p == 0) return false;
    any_lost = any_lost || p != n;
  }
  return any_lost;
}

// The header record n is to be led to, or kNoHeader to leave it, given
// its own header `own`: a displaced record's own, or a wiped one's when it
// is a live message's (a deleted message's wiped record is as a writer
// leaves it).
uint32_t LeadTo(const Base& base, uint32_t own, MsgPos n) {
  if (base.HdrOffset(n) == own) return kNoHeader;
  if (base.RecordWiped(n) && (base.Header(own).Attribute() & kAttrDeleted) != 0) return kNoHeader;
  return own;
}

// By position, the header its record is to be led to (LeadTo), or
// kNoHeader, from a walk of the headers in file order, each taken to end
// where its SubfieldLen says; empty when they do not tile the .jhr so, each
// with the number of a position no other carries. Whether each is whole is
// the quick check's to say: it walks the same headers, since it asks them
// to tile the file too.
std::vector<uint32_t> RecordsToLead(const Recovery& rec) {
  const Base& base = rec.base;
  std::vector<uint32_t> led(size_t{base.jdx_num} + 1, kNoHeader);
  std::vector<bool> found(size_t{base.jdx_num} + 1, false);  // a header carries the position's number
  uint64_t h = kHeaderInfoSize;
  // Invariant: the headers before h tile the file from the block's end.
  while (h < base.jhr_size) {
    if (!base.FixedPartFits(h) || !base.Header(static_cast<uint32_t>(h)).HasSignature()) return {};
    const HeaderView v = base.Header(static_cast<uint32_t>(h));
    const MsgPos p = rec.chk.PositionOf(v.MsgNum());
    if (v.SubfieldLen() < 0 || p == 0 || found[p]) return {};
    found[p] = true;
    led[p] = LeadTo(base, static_cast<uint32_t>(h), p);
    h += kHeaderSize + static_cast<uint64_t>(v.SubfieldLen());
  }
  return led;
}

}  // namespace

bool ReturnRecordsToTheirHeaders(Recovery& rec) {
  Base& base = rec.base;
  // The quick check numbers the base from its block; the passes would
  // number it from rec.chk.base_num.
  if (base.jdx_missing || base.jhr_size < kHeaderInfoSize || !IsSignature(base.jhr.data()) ||
      GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) != rec.chk.base_num)
    return false;
  if (!RecordsOnlyLostTheirHeaders(rec)) return false;
  const std::vector<uint32_t> led = RecordsToLead(rec);
  if (led.empty()) return false;
  // The quick check leaves a record that leads to a header that is not its
  // own's, or two records that lead to one header, unpassed.
  if (QuickCheckLedElsewhere(base, rec.chk.crc, rec.undelete, led) != QuickVerdict::kNeedsNothing) return false;
  // As the lost-header search attaches them, in the order of their headers
  // (which is the index order here), each with the mend of its CRC.
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = led[n];
    if (h == kNoHeader) continue;
    Attach(rec, n, h);
    // The header is whole and its text readable (the quick check read its
    // line ends): what those say changes no mend.
    ApplyMends(rec, n, CheckMessageOfHeader(rec.chk, n, TError::Good));
  }
  return true;
}

}  // namespace basvet
