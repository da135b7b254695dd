#include "recover/mends.h"

namespace basvet {

void ApplyMends(Recovery& rec, MsgPos n, const MessageCheck& m) {
  Base& base = rec.base;
  if (m.revision_wrong) {
    rec.Report(Problem::kRevision, n);
    base.HeaderToWrite(m.hdr).SetRevision(1);
  }
  if (!m.crc_wrong) return;
  // A record that was wiped before the passes gets its CRC with its header:
  // the line that gave it the header (a lost header attached, an invalid
  // index, a lost record added) names the change. Without /U, a deleted
  // message's record that leads to its header again is wiped again by the
  // re-deletion, and nothing changed at all.
  if (m.crc_reported)
    rec.Report(Problem::kIndexCrc, n);
  else if (WipedAtStart(rec, n))
    ;  // no line, see above
  else if (base.UserCRC(n) == kNoCRC)
    rec.Report(Problem::kCrcFilled, n);
  else
    rec.Report(Problem::kCrcCleared, n);
  base.SetUserCRC(n, m.crc);
}

}  // namespace basvet
