/*
 * Turns one run's problem counts and page comparison into a write-or-refuse verdict, and words the
 * refusal from that verdict.
 */
#include "driver/preen.h"

namespace basvet {

PreenVerdict JudgeForPreen(const ProblemCounts& counts, const BaseChanges& changes) {
  PreenVerdict verdict;
  for (const ProblemInfo& info : ProblemTable())
    if (counts[info.kind] > 0 && !info.preen_mends) verdict.by_hand.push_back(info.kind);
  verdict.all_mendable = verdict.by_hand.empty();
  // One counted Revision accounts for any number of changed .jhr pages.
  const bool unexplained_header_change = changes.jhr_pages > 0 && counts[Problem::kRevision] == 0;
  verdict.may_write = verdict.all_mendable && !unexplained_header_change;
  return verdict;
}

// Meant for a verdict whose may_write is false: an empty by_hand is taken to mean the
// header-change refusal.
std::string PreenRefusalLine(const PreenVerdict& verdict) {
  if (verdict.by_hand.empty())
    return "--preen wrote nothing: the header file would change in a way preen does not mend; run /F by hand.";
  std::string kinds;
  for (const Problem p : verdict.by_hand) kinds += (kinds.empty() ? "" : ", ") + std::string(InfoOf(p).name);
  return "--preen wrote nothing: " + kinds + (verdict.by_hand.size() == 1 ? " needs" : " need") +
         " a look; run /F by hand.";
}

}  // namespace basvet
