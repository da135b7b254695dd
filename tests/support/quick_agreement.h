// The quick check against the passes it stands in for.
//
// Where the quick check finds that a base needs nothing, the run skips
// every pass: so the passes, run in full on the same bytes, must find
// nothing either. Checked on every base the property tests and the fuzz
// targets make, and on what their runs leave.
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

}  // namespace basvet::testing
