// The passes over the base, in the order a run makes them (RecoverBase),
// after the base number is decided and shifted runs of records realigned;
// none when the records only lost their headers (wiped, or led to each
// other's) and are now returned to them (ReturnRecordsToTheirHeaders):
//
// ClaimPass    resolves every message whose index record already leads to a
//              clean header, splitting it out of the chains.
// ScanPass     searches the header windows of the remaining chains for
//              usable headers of the chains' own messages whose index
//              records have no header, and attaches them.
// (snapshot)   the chain counts the summary prints are taken here.
// RepairPass   repairs the first message of every remaining chain in place
//              from the chain's windows (index record, signature, message
//              number, subfield length, text window) and splits it out, one
//              message after another.
// RedeletePass (without /U) wipes the index records of usable headers that
//              are marked deleted.
// SettleIndex  wipes the record of every message the repair left unusable,
//              so that each record leads to a usable header or is wiped.
#pragma once

#include "recover/header_info.h"
#include "recover/recovery.h"

namespace basvet {

// Runs every pass in order on the base, from the base number to the
// settled index: ClaimAndSearch, then RepairAndSettle; none where the
// quick check finds the base needs nothing. The chain list is left for the
// caller to free.
void RecoverBase(Recovery& rec);
// Frees what the passes kept (the chains, the core, the census, the placed
// texts and the sets by position) once they are done: the write-back that
// follows takes room of its own, and the summary needs only the counters.
void FreeWorkingState(Recovery& rec);
// Whether the quick check (asked now, unless the run asked it while the
// base loaded) finds the base needs nothing; the base number is then the
// block's.
bool NeedsNothing(Recovery& rec);
// The base number, the start chain, ClaimPass, ScanPass and the snapshot:
// NumberAndAlign, then ClaimAndSearchAligned (a run may return records to
// their headers in between, ReturnRecordsToTheirHeaders).
void ClaimAndSearch(Recovery& rec);
IndexSurvey NumberAndAlign(Recovery& rec);
void ClaimAndSearchAligned(Recovery& rec, const IndexSurvey& survey);
// RepairPass, RedeletePass (without /U), SettleIndex and the rebuild of a
// header-info block that lost its signature.
void RepairAndSettle(Recovery& rec);

void ClaimPass(Recovery& rec);
// Resolves message n, just classified usable with result r, when it is in
// its place (see ClaimPass).
void ResolveUsable(Recovery& rec, MsgPos n, TError r);
// Resolves message n, whose record leads to a whole header of its own that
// no repair may change (a sound message, or a whole header the search
// found), as it is: with the mends of its check, split out of its chain
// when it lies in order there, else marked resolved where it is.
void ResolveAsItIs(Recovery& rec, MsgPos n);
void ScanPass(Recovery& rec);
// Attaches the header at `offset`, found by the search, to record m. A
// record that was not wiped but wrong is reported as an invalid index; a
// wiped one that gets back the header of a live message (or of any
// message, with /U) with a line that only --verbose shows. A deleted
// message's header found again without /U gets no line: the re-deletion
// wipes its record again. With /U the header loses its deleted bit.
void Attach(Recovery& rec, MsgPos m, uint32_t offset);
void TakeSnapshot(Recovery& rec);
void CountPresumedDeleted(Recovery& rec);
void RepairPass(Recovery& rec);
void RedeletePass(Recovery& rec);
void SettleIndex(Recovery& rec);

// Wipes record n, whose message cannot be made usable, and says so; a record
// that leads to no header already is left as it is.
void WipeUnusable(Recovery& rec, MsgPos n);

}  // namespace basvet
