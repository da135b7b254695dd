// What the headers say about the base as a whole: the number of its first
// index position, and the header-info block that records it.
//
// The index is derived from the headers, and so is the base number: header
// n carries n + BaseMsgNum - 1. The live headers the records lead to vote
// on it (a wiped record, or a deleted message's, says nothing), and their
// number wins over a block whose signature is gone, whose number no base
// can hold, or that more than half of the voters outvote with none on its
// side (0, say, where every header is numbered from 5), two of them at
// least unless no header carries the block's number, and unless the
// disagreement is records shifted against their headers, which the
// realignment of the index puts right. A base numbered from 0 keeps it.
// Headers that agree on numbers no base can hold (from 0xFFFFFFFF, or past
// 2^31 - 1) are renumbered where they are, no record moving. A block whose
// signature is gone is rebuilt, and a sound block's wrong BaseMsgNum set
// (readers number the messages by it); a block that is only out of date
// (its count of live messages, say) is left as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "recover/recovery.h"

namespace basvet {

// Whether the texts lie so far from index order that their tests are best
// made from one sweep over the .jdt (LearnLineEnds).
bool TextsFarFromIndexOrder(const Base& base, const IndexSurvey& survey);

// Learns, in one sweep over the .jdt, the bytes the line-end tests of the
// texts the records lead to read: the byte before each text and its last.
void LearnLineEnds(Base& base);

// Whether record n leads to a whole fixed part whose deleted bit is clear.
inline bool LeadsToUndeletedHeader(const Base& base, MsgPos n) {
  const uint32_t offset = base.HdrOffset(n);
  return base.FixedPartFits(offset) && (base.Header(offset).Attribute() & kAttrDeleted) == 0;
}

IndexSurvey SurveyIndex(const Base& base);
// The same while the .jhr may still be coming in: it reads no header byte
// below `end` before `bytes_in(end)` said true, and it is what the walk
// after the load would find. `*whole` is false when the .jhr could not be
// read whole (the survey is then of no use).
IndexSurvey SurveyIndex(const Base& base, const JhrBytesIn& bytes_in, bool* whole);

// Decides the base number (rec.chk.base_num) from the block and the
// headers. Nothing is printed or changed but the number.
void DecideBaseNumber(Recovery& rec, const IndexSurvey& survey);

// Whether the header-info block has lost its signature (and the file is
// long enough to hold one).
bool HeaderInfoLost(const Base& base);

// Whether the block is sound but its BaseMsgNum is not the number the
// headers outvoted it with.
bool HeaderInfoNumberWrong(const Recovery& rec);
// Sets that BaseMsgNum to the headers' number, and reports it.
void SetHeaderInfoNumber(Recovery& rec);

// Rebuilds a block whose signature is gone, from what the passes left: the
// signature, the base number, the count of live messages; the date, the
// change counter and the password CRC are kept when the rest of the block
// is as a JAM writer leaves it (its reserved bytes zero), else they and the
// reserved bytes get the defaults of a new block. Reports the rebuild.
void RebuildHeaderInfo(Recovery& rec);

}  // namespace basvet
