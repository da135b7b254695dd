// The re-deletion, made only without /U: every index record that leads to a
// usable header marked deleted is wiped, so that a deleted message the
// lost-header search found again, or one whose writer set the deleted bit
// without wiping its record, ends with a wiped record as JAM readers expect.
//
// Only a record whose header carries the deleted bit can change here, and
// every other message was checked by the passes before; so the bit is read
// first, and the whole check runs only for the few records it picks out.

#include "check/message.h"
#include "recover/passes.h"

namespace basvet {
namespace {

// False only when the record leads to a whole header without the deleted
// bit; a record leading anywhere else is left to the full check.
bool MayLeadToDeletedHeader(const Base& base, MsgPos n) {
  const uint32_t offset = base.HdrOffset(n);
  if (offset > base.JHRSize || base.JHRSize - offset < kHeaderSize) return true;
  return (GetU32(base.jhr.data() + offset + kHdrAttribute) & kAttrDeleted) != 0;
}

}  // namespace

void RedeletePass(Recovery& rec) {
  Checker& chk = rec.chk;
  const MsgPos count = chk.base.JDXnum;
  for (MsgPos n = 1; n <= count; ++n) {
    if (!MayLeadToDeletedHeader(chk.base, n)) continue;
    if (IsUsable(CheckMessage(chk, n)) && (chk.Cur().Attribute() & kAttrDeleted) != 0) chk.base.WipeRecord(n);
  }
}

}  // namespace basvet
