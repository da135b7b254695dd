#include "quick_agreement.h"

#include "check/quick_check.h"
#include "recover/passes.h"
#include "test_base.h"

namespace basvet::testing {

std::vector<std::string> CheckQuickAgreement(const BaseFiles& files, bool undelete) {
  if (files.jdx_missing) return {};
  {
    TestBase quick(files.jhr, files.jdx, files.jdt, false, undelete);
    if (!quick.loaded || QuickCheck(quick.base, quick.crc, undelete) != QuickVerdict::kNeedsNothing) return {};
  }
  TestBase full(files.jhr, files.jdx, files.jdt, false, undelete, true);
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

}  // namespace basvet::testing
