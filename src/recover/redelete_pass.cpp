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

#include "recover/header_info.h"
#include "recover/mends.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// Whether record n is known to lead to a whole header without the deleted
// bit as it did before the passes (neither has been written since).
bool StillUndeleted(const Recovery& rec, MsgPos n) {
  const Base& base = rec.base;
  if (n >= rec.undeleted_at_start.size() || !rec.undeleted_at_start[n] || base.RecordWritten(n)) return false;
  return !base.JhrWritten(base.HdrOffset(n) + kHdrAttribute, 4);
}

// False only when the record leads to a whole header without the deleted
// bit; a record leading anywhere else is left to the full check.
bool MayLeadToDeletedHeader(const Recovery& rec, MsgPos n) {
  return !StillUndeleted(rec, n) && !LeadsToUndeletedHeader(rec.base, n);
}

}  // namespace

// A record wiped again that was wiped before the passes (its header found
// again by the lost-header search) gets no line: nothing changed.
void RedeletePass(Recovery& rec) {
  Base& base = rec.base;
  const MsgPos count = base.jdx_num;
  for (MsgPos n = 1; n <= count; ++n) {
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    if (!MayLeadToDeletedHeader(rec, n)) continue;
    const MessageCheck m = CheckAndMend(rec, n);
    if (!m.Usable() || (base.Header(m.hdr).Attribute() & kAttrDeleted) == 0) continue;
    if (!WipedAtStart(rec, n)) rec.Report(Problem::kDeletedRecordWiped, n);
    if (rec.sound.Has(n)) rec.sound.KeepOffsets();  // its record no longer says where its header is
    base.WipeRecord(n);
  }
}

}  // namespace basvet
