#include "recover/header_info.h"

#include <algorithm>

namespace basvet {
namespace {

// Fields of the header-info block.
constexpr uint32_t kInfoDateCreated = 4;
constexpr uint32_t kInfoModCounter = 8;
constexpr uint32_t kInfoActiveMsgs = 12;
constexpr uint32_t kInfoPasswordCRC = 16;
constexpr uint32_t kInfoReserved = 24;  // to the end of the block, zero as written

// Whether base number b gives every index position a positive 32-bit
// message number (computed in 64 bits).
bool FitsPositions(int64_t b, uint32_t positions) { return b >= 1 && b + int64_t{positions} - 1 <= 0x7FFFFFFF; }

// Whether the header-info block carries its signature, and the BaseMsgNum
// it records then (0 otherwise).
bool BlockSound(const Base& base) { return base.jhr_size >= kHeaderInfoSize && IsSignature(base.jhr.data()); }
uint32_t BlockNumber(const Base& base) {
  return BlockSound(base) ? GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) : 0;
}

// How the records that lead to clean headers vote on the base number.
struct Vote {
  int64_t winner = 0;  // the number more than half of them agree on, or 0
  int64_t votes = 0;   // the records that agree on it
};

// A majority vote in two walks (the candidate, then its count), so that any
// number of distinct numbers costs no memory.
Vote VoteOnBaseNumber(Base& base) {
  int64_t candidate = 0;
  int64_t lead = 0;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (CheckHeader(base, base.HdrOffset(n)) != TError::Good) continue;
    const int64_t b = int64_t{base.Header(base.HdrOffset(n)).MsgNum()} - n + 1;
    if (lead == 0) candidate = b;
    lead += b == candidate ? 1 : -1;
  }
  int64_t votes = 0;
  int64_t clean = 0;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (CheckHeader(base, base.HdrOffset(n)) != TError::Good) continue;
    ++clean;
    if (int64_t{base.Header(base.HdrOffset(n)).MsgNum()} - n + 1 == candidate) ++votes;
  }
  Vote vote;
  if (votes * 2 > clean && FitsPositions(candidate, base.jdx_num)) {
    vote.winner = candidate;
    vote.votes = votes;
  }
  return vote;
}

}  // namespace

uint32_t BaseNumberOf(const Image& jhr, uint32_t jdx_num) {
  if (jhr.size() < kHeaderInfoSize || !IsSignature(jhr.data())) return 1;
  const uint32_t number = GetU32(jhr.data() + kHeaderInfoBaseMsgNum);
  return FitsPositions(number, jdx_num) ? number : 1;
}

IndexSurvey SurveyIndex(const Base& base) {
  IndexSurvey s;
  const uint32_t block_num = BlockNumber(base);
  s.undeleted.assign(size_t{base.jdx_num} + 1, false);
  s.wiped.assign(size_t{base.jdx_num} + 1, false);
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    s.undeleted[n] = LeadsToUndeletedHeader(base, n);
    const uint32_t h = base.HdrOffset(n);
    s.wiped[n] = h == kNoHeader && base.UserCRC(n) == kNoCRC;
    if (!base.FixedPartFits(h)) continue;
    const uint8_t* const at = base.jhr.data() + h;
    if (!IsSignature(at)) continue;
    ++s.headers;
    if (int64_t{GetI32(at + kHdrMsgNum)} - n + 1 == block_num) ++s.for_block;
    const int64_t area = GetI32(at + kHdrSubfieldLen);
    const uint64_t end = uint64_t{h} + kHeaderSize + static_cast<uint64_t>(area);
    if (area >= 0 && end <= base.jhr_size) s.end = std::max(s.end, end);
  }
  return s;
}

bool HeaderInfoLost(const Base& base) { return base.jhr_size >= kHeaderInfoSize && !IsSignature(base.jhr.data()); }

void DecideBaseNumber(Recovery& rec, const IndexSurvey& survey) {
  Base& base = rec.base;
  Checker& chk = rec.chk;
  rec.base_num_from_headers = false;
  const uint32_t block_num = BlockNumber(base);
  const bool block_fits = BlockSound(base) && FitsPositions(block_num, base.jdx_num);
  // A sound block's number stands unless hardly any header a record leads
  // to agrees with it (fewer than one in ten: an index damaged in part,
  // records shifted among their headers, say, leaves many headers that do)
  // and more than half of all the records agree on another: a few damaged
  // records never outvote it. Only the second needs the headers checked.
  if (block_fits) {
    if (survey.for_block * 10 >= survey.headers) {
      chk.base_num = block_num;
      return;
    }
  }
  const Vote vote = VoteOnBaseNumber(base);
  const bool block_stands = block_fits && vote.votes * 2 <= int64_t{base.jdx_num};
  rec.base_num_from_headers = !block_stands && vote.winner != 0;
  if (rec.base_num_from_headers)
    chk.base_num = static_cast<uint32_t>(vote.winner);
  else
    chk.base_num = block_fits ? block_num : 1;
}

bool HeaderInfoNumberWrong(const Recovery& rec) {
  const Base& base = rec.base;
  return rec.base_num_from_headers && !HeaderInfoLost(base) && base.jhr_size >= kHeaderInfoSize &&
         GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) != rec.chk.base_num;
}

void SetHeaderInfoNumber(Recovery& rec) {
  PutU32(rec.base.InfoBlockToWrite() + kHeaderInfoBaseMsgNum, rec.chk.base_num);
  rec.log.ReportBase(Problem::kHeaderInfoNumber);
}

void RebuildHeaderInfo(Recovery& rec) {
  Base& base = rec.base;
  uint8_t* const info = base.InfoBlockToWrite();
  const bool as_written = std::all_of(info + kInfoReserved, info + kHeaderInfoSize, [](uint8_t b) { return b == 0; });
  if (!as_written) {
    PutU32(info + kInfoDateCreated, 0);
    PutU32(info + kInfoModCounter, 0);
    PutU32(info + kInfoPasswordCRC, kNoCRC);  // no password
    std::fill(info + kInfoReserved, info + kHeaderInfoSize, uint8_t{0});
  }
  uint32_t active = 0;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (base.FixedPartFits(h) && (base.Header(h).Attribute() & kAttrDeleted) == 0) ++active;
  }
  PutSignature(info);
  PutU32(info + kInfoActiveMsgs, active);
  PutU32(info + kHeaderInfoBaseMsgNum, rec.chk.base_num);
  rec.log.ReportBase(Problem::kHeaderInfo);
}

}  // namespace basvet
