// The four passes over the base, in the order a run makes them:
//
// ClaimPass    resolves every message whose index record already leads to a
//              clean header, splitting it out of the chains.
// ScanPass     searches the header windows of the remaining chains byte by
//              byte for usable headers of the chains' own messages whose
//              index records have no header, and attaches them.
// RepairPass   repairs the first message of every remaining chain in place
//              from the chain's windows (index record, signature, message
//              number, subfield length, text window) and splits it out, one
//              message after another.
// RedeletePass (without /U) wipes the index records of usable headers that
//              are marked deleted.
//
// Between ScanPass and RepairPass the run takes the snapshot of the chain
// counts that the summary prints.
#pragma once

#include <cstdint>

#include "check/header.h"
#include "recover/chains.h"

namespace basvet {

// The state of the passes during one run.
struct Recovery {
  Recovery(Checker& c, bool undelete_flag, bool debug_flag)
      : chk(c), undelete(undelete_flag), debug(debug_flag) {}

  Checker& chk;
  ChainList chains;
  RunCounters counters;
  bool undelete;  // /U
  bool debug;     // /D
};

// The start chain over every message and both whole files (the .jhr window
// starts after the header-info block), and the start counters.
void InitChains(Recovery& rec);

// Takes message n (an index position) out of its chain. Precondition: n was
// just classified by CheckMessage with a usable result. Returns false, and
// changes only Unresolved, when n's text lies outside its chain's window.
bool SplitChain(Recovery& rec, int32_t n);

void ClaimPass(Recovery& rec);
void ScanPass(Recovery& rec);
void TakeSnapshot(Recovery& rec);
void RepairPass(Recovery& rec);
void RedeletePass(Recovery& rec);

// The repair actions of RepairPass, on the current header of message n.
void FixSignature(Recovery& rec, int32_t n);
void ReportBadIndex(Recovery& rec, int32_t n);
void FixMsgNum(Recovery& rec, int32_t n);

// Frees every chain still in the list.
void FreeChains(Recovery& rec);

}  // namespace basvet
