#include "recover/header_info.h"

#include <algorithm>

#include "check/subfields.h"

namespace basvet {
namespace {

// Fields of the header-info block.
constexpr uint32_t kInfoDateCreated = 4;
constexpr uint32_t kInfoModCounter = 8;
constexpr uint32_t kInfoActiveMsgs = 12;
constexpr uint32_t kInfoPasswordCRC = 16;
constexpr uint32_t kInfoReserved = 24;  // to the end of the block, zero as written

// Whether base number b gives every index position a message number from 0
// to 2^31 - 1 (computed in 64 bits). A base numbered from 0 is one a JAM
// writer may leave; numbers past 2^31 - 1 read as negative, and no reader
// can use them.
bool FitsPositions(int64_t b, uint32_t positions) { return b >= 0 && b + int64_t{positions} - 1 <= 0x7FFFFFFF; }

// Whether the header-info block carries its signature, and the BaseMsgNum
// it records then (0 otherwise).
bool BlockSound(const Base& base) { return base.jhr_size >= kHeaderInfoSize && IsSignature(base.jhr.data()); }
uint32_t BlockNumber(const Base& base) {
  return BlockSound(base) ? GetU32(base.jhr.data() + kHeaderInfoBaseMsgNum) : 0;
}

// Whether the header at `offset` votes on the base number: a whole fixed
// part with the signature, subfields that agree with its SubfieldLen, and
// (when `live`) the deleted bit clear. Its text is not looked at: a .jdt
// cut short must not silence the headers whose texts it lost.
bool Voter(const Base& base, uint32_t offset, bool live) {
  if (!base.FixedPartFits(offset)) return false;
  const HeaderView h = base.Header(offset);
  return h.HasSignature() && (!live || (h.Attribute() & kAttrDeleted) == 0) &&
         SubfieldsConsistent(base, offset, base.jhr_size);
}

// The base number record n's header says, as MsgNum - n + 1 modulo 2^32 (a
// base near the top of the range carries numbers past 2^31 - 1).
uint32_t NumberSaid(const Base& base, MsgPos n) { return base.Header(base.HdrOffset(n)).MsgNum() - n + 1u; }

// How the live headers vote on the base number.
struct Vote {
  int64_t voters = 0;     // records that lead to a live header
  bool majority = false;  // more than half of them agree on `number`
  uint32_t number = 0;
  int64_t votes = 0;      // the voters that agree on it
  int64_t for_block = 0;  // the voters that agree with the block's BaseMsgNum
};

// A majority vote in two walks (the candidate, then its count), so that any
// number of distinct numbers costs no memory. Only live headers vote; when
// every header a record leads to is a deleted message's, those vote.
Vote VoteAmong(const Base& base, uint32_t block_number, bool live) {
  uint32_t candidate = 0;
  int64_t lead = 0;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (!Voter(base, base.HdrOffset(n), live)) continue;
    const uint32_t b = NumberSaid(base, n);
    if (lead == 0) candidate = b;
    lead += b == candidate ? 1 : -1;
  }
  Vote vote;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (!Voter(base, base.HdrOffset(n), live)) continue;
    ++vote.voters;
    const uint32_t b = NumberSaid(base, n);
    if (b == candidate) ++vote.votes;
    if (b == block_number) ++vote.for_block;
  }
  vote.majority = vote.votes * 2 > vote.voters;
  vote.number = candidate;
  return vote;
}

Vote VoteOnBaseNumber(const Base& base, uint32_t block_number) {
  const Vote live = VoteAmong(base, block_number, true);
  return live.voters > 0 ? live : VoteAmong(base, block_number, false);
}

// Sets the number of every header that record n leads to and that carries
// n + `from` - 1 to n's number under the decided base: headers numbered
// beyond what a base can hold, renumbered where they are. No record moves.
void RenumberInPlace(Recovery& rec, uint32_t from) {
  Base& base = rec.base;
  bool any = false;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (!base.FixedPartFits(h) || !base.Header(h).HasSignature() || NumberSaid(base, n) != from) continue;
    base.HeaderToWrite(h).SetMsgNum(rec.chk.MsgNumber(n));
    any = true;
  }
  if (any) rec.log.ReportBase(Problem::kRenumbered);
}

}  // namespace

uint32_t BaseNumberOf(const Image& jhr, uint32_t jdx_num) {
  if (jhr.size() < kHeaderInfoSize || !IsSignature(jhr.data())) return 1;
  const uint32_t number = GetU32(jhr.data() + kHeaderInfoBaseMsgNum);
  return FitsPositions(number, jdx_num) ? number : 1;
}

IndexSurvey SurveyIndex(const Base& base) {
  IndexSurvey s;
  s.undeleted.assign(size_t{base.jdx_num} + 1, false);
  s.wiped.assign(size_t{base.jdx_num} + 1, false);
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    s.undeleted[n] = LeadsToUndeletedHeader(base, n);
    const uint32_t h = base.HdrOffset(n);
    s.wiped[n] = h == kNoHeader && base.UserCRC(n) == kNoCRC;
    if (!base.FixedPartFits(h) || !base.Header(h).HasSignature()) continue;
    const int64_t area = base.Header(h).SubfieldLen();
    const uint64_t end = uint64_t{h} + kHeaderSize + static_cast<uint64_t>(area);
    if (area >= 0 && end <= base.jhr_size) s.end = std::max(s.end, end);
  }
  return s;
}

bool HeaderInfoLost(const Base& base) { return base.jhr_size >= kHeaderInfoSize && !IsSignature(base.jhr.data()); }

// The live headers decide: only records that lead to a live header vote
// (a wiped record, or a deleted message's, says nothing of the numbering).
// A sound block's number stands unless at least two voters, more than half
// of them, agree on another and not one agrees with the block: records
// shifted against their headers (a record removed, records moved up) leave
// the records before the shift agreeing with it, and the realignment puts
// the rest right. A block without its signature, or whose number the base
// cannot hold, gives way to any majority. When the headers agree on a
// number the base cannot hold (0xFFFFFFFF, or one whose last messages pass
// 2^31 - 1), every header is renumbered in place, from the block's number
// when that one fits, else from 1.
void DecideBaseNumber(Recovery& rec, const IndexSurvey&) {
  Base& base = rec.base;
  Checker& chk = rec.chk;
  const uint32_t block_num = BlockNumber(base);
  const bool block_fits = BlockSound(base) && FitsPositions(block_num, base.jdx_num);
  const Vote vote = VoteOnBaseNumber(base, block_num);
  bool headers_decide = false;
  if (block_fits)
    headers_decide = vote.majority && vote.number != block_num && vote.votes >= 2 && vote.for_block == 0;
  else
    headers_decide = vote.majority && vote.votes >= 1;
  if (!headers_decide) {
    chk.base_num = block_fits ? block_num : 1;
  } else if (FitsPositions(vote.number, base.jdx_num)) {
    chk.base_num = vote.number;
  } else {
    chk.base_num = block_fits ? block_num : 1;
    RenumberInPlace(rec, vote.number);
  }
  rec.base_num_from_headers = chk.base_num != block_num;
}

bool HeaderInfoNumberWrong(const Recovery& rec) {
  return BlockSound(rec.base) && BlockNumber(rec.base) != rec.chk.base_num;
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
