// What --preen does with a base: write the repair when every problem the
// run found is one that may be mended without a human, else nothing.
//
// The decision reads the problem table (ProblemInfo::preen_mends) over the
// kinds the run counted, the lines of the page comparison included, and
// the comparison itself: of the kinds preen mends only the Revision lies
// in the .jhr, so a .jhr that would change without one is left alone too.
#pragma once

#include <string>
#include <vector>

#include "base/base.h"
#include "report/problems.h"

namespace basvet {

struct PreenVerdict {
  bool all_mendable = true;      // every kind the run reported is one preen mends
  bool may_write = true;         // and nothing else would change: the repair may be written
  std::vector<Problem> by_hand;  // the kinds reported that preen does not mend, in table order
};

PreenVerdict JudgeForPreen(const ProblemCounts& counts, const BaseChanges& changes);

// The line that ends the report of a base preen leaves to a human.
std::string PreenRefusalLine(const PreenVerdict& verdict);

}  // namespace basvet
