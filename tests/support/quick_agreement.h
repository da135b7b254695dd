// The quick checks against the passes they stand in for.
//
// Where the quick check finds that a base needs nothing, the run skips
// every pass: so the passes, run in full on the same bytes, must find
// nothing either. Checked on every base the property tests and the fuzz
// targets make, and on what their runs leave.
//
// Where the run returns records to their headers instead
// (ReturnRecordsToTheirHeaders), the passes, run in full on the same bytes, must
// come to the same: the same lines, the same bytes, the same counts.
#pragma once

#include <string>
#include <vector>

#include "invariants.h"

namespace basvet::testing {

// One line per disagreement on `files` (with /U: `undelete`): the quick
// check passes the base, and the passes, run in full on a fresh load with
// /D, change a byte, print a line, count a corrupted header, undelete a
// message (with /U) or take another base number than the block's. Nothing when the
// quick check does not pass the base.
std::vector<std::string> CheckQuickAgreement(const BaseFiles& files, bool undelete);

struct ReturnAgreement {
  bool returned = false;             // the run returned records to their headers on `files`
  std::vector<std::string> differs;  // one line per way the passes differ from that
};
// Runs the recovery of `files` (with /U: `undelete`, and /D) as a run does,
// and where it returns records to their headers, the passes in full on a
// fresh load.
ReturnAgreement CheckReturnAgreement(const BaseFiles& files, bool undelete);

}  // namespace basvet::testing
