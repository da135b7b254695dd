// The order of the passes, written once for the run and the tests.

#include "recover/passes.h"

namespace basvet {

void RecoverBase(Recovery& rec) {
  InitChains(rec);
  ClaimPass(rec);
  ScanPass(rec);
  TakeSnapshot(rec);
  RepairPass(rec);
  CountGivenUp(rec);
  if (!rec.undelete) RedeletePass(rec);
}

// The summary reports the chains as the lost-header search left them, before
// any repair: chains that the repair resolves or drops count alike.
void TakeSnapshot(Recovery& rec) {
  rec.counters.CorruptedChains = rec.counters.ChainCount;
  rec.counters.CorruptedHeaders = rec.counters.Unresolved;
}

}  // namespace basvet
