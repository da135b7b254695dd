// The order of the passes, written once for the run and the tests.

#include <utility>
#include <vector>

#include "check/message.h"
#include "recover/header_info.h"
#include "recover/lost_records.h"
#include "recover/mends.h"
#include "recover/passes.h"
#include "recover/realign.h"
#include "recover/records_to_headers.h"
#include "recover/repair_guards.h"

namespace basvet {

void RecoverBase(Recovery& rec) {
  if (NeedsNothing(rec)) return;
  const IndexSurvey survey = NumberAndAlign(rec);
  if (ReturnRecordsToTheirHeaders(rec)) return;  // every message is sound in its place now
  ClaimAndSearchAligned(rec, survey);
  RepairAndSettle(rec);
}

void FreeWorkingState(Recovery& rec) {
  FreeChains(rec);
  rec.sound = SoundCore();  // the list read its bounds there: it is empty now
  rec.placed_texts = PlacedTexts();
  rec.census = Census();
  rec.signatures_restored = OffsetSet();
  rec.resolved = PositionSet();
  rec.wiped_at_start = PositionSet();
  std::vector<bool>().swap(rec.undeleted_at_start);
  ForgetSurvey(rec);
  std::vector<Recovery::PresumedDeleted>().swap(rec.presumed_deleted);
}

// A base the quick check passes is left as it is: the passes would find
// every message sound and in its place, and the block's number standing.
bool NeedsNothing(Recovery& rec) {
  if (rec.quick == QuickVerdict::kNotAsked) rec.quick = QuickCheck(rec.base, rec.chk.crc, rec.undelete);
  if (rec.quick != QuickVerdict::kNeedsNothing) return false;
  rec.chk.base_num = GetU32(rec.base.jhr.data() + kHeaderInfoBaseMsgNum);
  return true;
}

// The survey of the index, the base number, the realignment of shifted
// runs of records. None of it reads the .jdt: the sweep of a .jdt whose
// texts lie far from index order is left to ClaimAndSearchAligned.
IndexSurvey NumberAndAlign(Recovery& rec) {
  IndexSurvey survey = rec.survey_at_load ? std::move(*rec.survey_at_load) : SurveyIndex(rec.base);
  rec.survey_at_load.reset();
  rec.whole_subfields = std::move(survey.whole_subfields);
  rec.whole_fixed_part = std::move(survey.whole_fixed_part);
  rec.deleted = std::move(survey.deleted);
  rec.msg_num = std::move(survey.msg_num);
  rec.undeleted_at_start = std::move(survey.undeleted);
  rec.wiped_at_start = std::move(survey.wiped);
  rec.wiped_at_start.ShrinkToFit();  // complete: no record is wiped at the start from now on
  DecideBaseNumber(rec, survey);
  if (RealignIndex(rec)) ForgetSurvey(rec);  // records moved: the survey's answers are stale
  return survey;
}

void ClaimAndSearch(Recovery& rec) { ClaimAndSearchAligned(rec, NumberAndAlign(rec)); }

void ClaimAndSearchAligned(Recovery& rec, const IndexSurvey& survey) {
  if (TextsFarFromIndexOrder(rec.base, survey)) {
    // Only the base number, the realignment and the return of records ask
    // for the survey's numbers and deleted bits: their room goes before the
    // sweep's table takes its own. (Elsewhere they go with the rest of the
    // survey's answers: a large block freed early makes the allocator keep
    // later blocks of that size on its heap, and the base with every other
    // header damaged then peaked 2 MB higher.)
    std::vector<int32_t>().swap(rec.msg_num);
    std::vector<bool>().swap(rec.deleted);
    LearnLineEnds(rec.base);
  }
  rec.sound.Find(rec);
  const MsgPos indexed = rec.base.jdx_num;
  AddLostRecords(rec, survey);
  if (rec.base.jdx_num != indexed) rec.sound.Find(rec);  // the added records may be sound too
  rec.sound_settled = true;
  ForgetSurvey(rec);  // the repairs to come write headers
  InitChains(rec);
  ClaimPass(rec);
  ScanPass(rec);
  TakeSnapshot(rec);
}

void RepairAndSettle(Recovery& rec) {
  RepairPass(rec);
  if (!rec.undelete) RedeletePass(rec);
  SettleIndex(rec);
  CountPresumedDeleted(rec);
  if (HeaderInfoLost(rec.base)) RebuildHeaderInfo(rec);
  if (HeaderInfoNumberWrong(rec)) SetHeaderInfoNumber(rec);
}

// The messages the repair could not make usable are those of the chains it
// gave up (every other message left the chains usable, or with its record
// wiped when its chain was dropped). Readers must never meet a record that
// leads nowhere, so each such record that leads to no usable header of its
// own message is wiped; its bytes stay in the backups. So is one the run
// gave a header (a record it added, or one that was wiped) whose subfields
// hold another usable message's header: the repair gave it up for that.
// A record that led there before the run stays: the bytes do not say
// which of the two headers is the damaged one.
void SettleIndex(Recovery& rec) {
  // Only the message ranges: the re-deletion may have wiped the record of a
  // sound message that bounds a chain.
  for (ChainId c = rec.chains.First(); c != kNil; c = rec.chains.Next(c)) {
    const MsgPos last = rec.chains.MsgTo(c);
    for (MsgPos n = rec.chains.MsgFrom(c); n <= last; ++n)
      if (!CheckAndMend(rec, n).Usable() || rec.sound.TakenBy(rec.base.HdrOffset(n)) ||
          (WipedAtStart(rec, n) && SubfieldsHoldUsableHeader(rec, n)))
        WipeUnusable(rec, n);
  }
}

// The summary reports the chains as the lost-header search left them, before
// any repair: chains that the repair resolves or drops count alike.
// A chain whose every message is resolved where it is (usable, out of place)
// is no corrupted chain, and neither is the empty chain of an empty index.
// A message whose record is in the deleted form and whose header the search
// did not find is no corrupted header either: a deleted message whose
// header was packed away, stored out of order, or lost with it leaves
// nothing to find or repair (as after a run that wiped the record of a
// message it could not repair); it counts as deleted.
// One the repair then makes usable was a corrupted header after all, and
// is counted so (CountPresumedDeleted).
void TakeSnapshot(Recovery& rec) {
  const Base& base = rec.base;
  int32_t corrupted = 0;
  int32_t deleted = 0;
  uint32_t index = 0;
  rec.presumed_deleted.clear();
  for (ChainId c = rec.chains.First(); c != kNil; c = rec.chains.Next(c), ++index) {
    const MsgPos last = rec.chains.MsgTo(c);
    int32_t open = 0;  // unresolved messages that are not deleted
    const size_t first_presumed = rec.presumed_deleted.size();
    for (MsgPos n = rec.chains.MsgFrom(c); n <= last; ++n) {
      if (IsResolved(rec, n)) continue;
      if (base.RecordWiped(n)) {
        ++deleted;
        rec.presumed_deleted.push_back({n, index, false});
      } else {
        ++open;
      }
    }
    if (open > 0) {
      ++corrupted;
      for (size_t i = first_presumed; i < rec.presumed_deleted.size(); ++i)
        rec.presumed_deleted[i].chain_counted = true;
    }
  }
  rec.counters.corrupted_chains = corrupted;
  rec.counters.corrupted_headers = rec.counters.unresolved - deleted;
}

void CountPresumedDeleted(Recovery& rec) {
  uint32_t last_chain_counted = UINT32_MAX;
  for (const Recovery::PresumedDeleted& p : rec.presumed_deleted) {
    if (!CheckMessage(rec.chk, p.n).Usable()) continue;
    ++rec.counters.corrupted_headers;
    if (!p.chain_counted && p.chain != last_chain_counted) {
      ++rec.counters.corrupted_chains;
      last_chain_counted = p.chain;
    }
  }
}

}  // namespace basvet
