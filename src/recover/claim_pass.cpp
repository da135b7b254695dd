// The first pass: every message whose index record already leads to a clean
// header is resolved and taken out of the chains. A clean message whose text
// lies outside its chain's text window stays in its chain for the repair.

#include "check/message.h"
#include "recover/passes.h"

namespace basvet {

void ClaimPass(Recovery& rec) {
  const MsgPos count = rec.chk.base.JDXnum;
  for (MsgPos n = 1; n <= count; ++n)
    if (IsClean(CheckMessage(rec.chk, n))) SplitChain(rec, n);
}

}  // namespace basvet
