// The re-deletion, made only without /U: every index record that leads to a
// usable header marked deleted is wiped, so that a deleted message the
// lost-header search found again, or one whose writer set the deleted bit
// without wiping its record, ends with a wiped record as JAM readers expect.

#include "check/message.h"
#include "recover/passes.h"

namespace basvet {

void RedeletePass(Recovery& rec) {
  Checker& chk = rec.chk;
  const MsgPos count = chk.base.JDXnum;
  for (MsgPos n = 1; n <= count; ++n)
    if (IsUsable(CheckMessage(chk, n)) && (chk.Cur().Attribute() & kAttrDeleted) != 0) chk.base.WipeRecord(n);
}

}  // namespace basvet
