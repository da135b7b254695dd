// The re-deletion, made only without /U: every index record that leads to a
// usable header marked deleted is wiped, so that a deleted message the
// lost-header search found again, or one whose writer set the deleted bit
// without wiping its record, ends with a wiped record as JAM readers expect.
//
// Only a record whose header carries the deleted bit can change here, and
// every other message was checked by the passes before; so the bit is read
// first, and the whole check runs only for the few records it picks out.
// A record that led to a header without the bit before the passes ran, and
// that no pass has written since, nor that header's attribute, still does:
// its bit is not read again, which spares a sound base a walk over every
// header.

#include "check/message.h"
#include "recover/header_info.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// Whether record n is known to lead to a whole header without the deleted
// bit as it did before the passes (neither has been written since).
bool StillUndeleted(const Recovery& rec, MsgPos n) {
  const Base& base = rec.chk.base;
  if (n >= rec.undeleted_at_start.size() || !rec.undeleted_at_start[n] || base.RecordWritten(n)) return false;
  return !base.JhrWritten(base.HdrOffset(n) + kHdrAttribute, 4);
}

// False only when the record leads to a whole header without the deleted
// bit; a record leading anywhere else is left to the full check.
bool MayLeadToDeletedHeader(const Recovery& rec, MsgPos n) {
  return !StillUndeleted(rec, n) && !LeadsToUndeletedHeader(rec.chk.base, n);
}

}  // namespace

void RedeletePass(Recovery& rec) {
  Checker& chk = rec.chk;
  const MsgPos count = chk.base.jdx_num;
  for (MsgPos n = 1; n <= count; ++n) {
    if (!MayLeadToDeletedHeader(rec, n)) continue;
    if (IsUsable(CheckMessage(chk, n)) && (chk.Cur().Attribute() & kAttrDeleted) != 0) chk.base.WipeRecord(n);
  }
}

}  // namespace basvet
