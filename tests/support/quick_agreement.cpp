/*
 * Both comparisons run the passes, ClaimAndSearch and then RepairAndSettle, on a load of their own
 * and set the outcome against what a shortcut decided for the same bytes. Each TestBase holds its
 * own in-memory files, image, report and counters, so nothing one run changes reaches the other.
 * Disagreements come back as text, and an empty list means that none was found or that the
 * shortcut did not apply. Chains are freed only after the last look at the recovery state.
 */
#include "quick_agreement.h"

#include <algorithm>

#include "check/quick_check.h"
#include "recover/passes.h"
#include "recover/records_to_headers.h"
#include "test_base.h"

namespace basvet::testing {

std::vector<std::string> CheckQuickAgreement(const BaseFiles& files, bool undelete) {
  if (files.jdx_missing) return {};
  {
    // The `||` keeps QuickCheck off a base that failed to load. The block ends this load before
    // the full one begins.
    TestBase quick(files.jhr, files.jdx, files.jdt, false, undelete);
    if (!quick.loaded || QuickCheck(quick.base, quick.crc, undelete) != QuickVerdict::kNeedsNothing) return {};
  }
  TestBase full(files.jhr, files.jdx, files.jdt, false, undelete, true);
  // Read before the passes run, because they work on this same image and could change the field.
  const uint32_t block_num = GetU32(full.base.jhr.data() + kHeaderInfoBaseMsgNum);
  ClaimAndSearch(full.rec);
  RepairAndSettle(full.rec);
  std::vector<std::string> found;
  const std::string why = "the quick check passed the base, but the passes ";
  if (AnyChanges(full.base)) found.push_back(why + "changed it");
  if (!full.Lines().empty()) found.push_back(why + "printed:\n" + full.Lines());
  if (full.rec.counters.corrupted_headers != 0 || full.rec.counters.corrupted_chains != 0)
    found.push_back(why + "counted corrupted headers");
  // The count of the headers the search attached is the /U summary's; a
  // deleted message found again without /U is wiped again.
  if (undelete && full.rec.counters.undeleted != 0) found.push_back(why + "undeleted messages");
  if (full.chk.base_num != block_num)
    found.push_back(why + "numbered it from " + std::to_string(full.chk.base_num) + ", not from the block's " +
                    std::to_string(block_num));
  if (full.latch.pending() != 0) found.push_back(why + "met a failure: " + full.latch.where());
  FreeChains(full.rec);
  return found;
}

ReturnAgreement CheckReturnAgreement(const BaseFiles& files, bool undelete) {
  ReturnAgreement a;
  if (files.jdx_missing) return a;
  TestBase returned(files.jhr, files.jdx, files.jdt, false, undelete, true);
  // Leaves `returned` false with no differences, so a caller can tell "not applicable" from
  // "compared and equal" by that flag.
  if (!returned.loaded || NeedsNothing(returned.rec)) return a;
  NumberAndAlign(returned.rec);
  a.returned = ReturnRecordsToTheirHeaders(returned.rec);
  if (!a.returned) {
    FreeChains(returned.rec);
    return a;
  }
  TestBase full(files.jhr, files.jdx, files.jdt, false, undelete, true);
  ClaimAndSearch(full.rec);
  RepairAndSettle(full.rec);
  const std::string why = "the records were returned to their headers, but the passes ";
  if (returned.Lines() != full.Lines())
    a.differs.push_back(why + "printed:\n" + full.Lines() + "instead of:\n" + returned.Lines());
  // The four-iterator std::equal also compares lengths, so images of different sizes count as
  // different and neither is read past its end.
  if (returned.base.jdx_num != full.base.jdx_num ||
      !std::equal(returned.base.jdx.begin(), returned.base.jdx.end(), full.base.jdx.begin(), full.base.jdx.end()))
    a.differs.push_back(why + "left another index");
  if (!std::equal(returned.base.jhr.begin(), returned.base.jhr.end(), full.base.jhr.begin(), full.base.jhr.end()))
    a.differs.push_back(why + "left other headers");
  // With 0 attached here and 2 in the passes, all else equal, a line is added only when `undelete`
  // is set.
  const RunCounters& s = returned.rec.counters;
  const RunCounters& f = full.rec.counters;
  // The count of the headers the search attached is the /U summary's only.
  if (s.corrupted_headers != f.corrupted_headers || s.corrupted_chains != f.corrupted_chains ||
      (undelete && s.undeleted != f.undeleted))
    a.differs.push_back(why + "counted " + std::to_string(f.corrupted_headers) + " corrupted headers in " +
                        std::to_string(f.corrupted_chains) + " chains and " + std::to_string(f.undeleted) +
                        " attached, not " + std::to_string(s.corrupted_headers) + ", " +
                        std::to_string(s.corrupted_chains) + " and " + std::to_string(s.undeleted));
  if (returned.chk.base_num != full.chk.base_num) a.differs.push_back(why + "took another base number");
  // Compares the pending values alone; where each failure arose is not compared.
  if (returned.latch.pending() != full.latch.pending()) a.differs.push_back(why + "met a failure differently");
  FreeChains(returned.rec);
  FreeChains(full.rec);
  return a;
}

}  // namespace basvet::testing
