#include "recover/header_info.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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
// (SubfieldsWholeAt holds only for a fixed part inside the file with the
// signature.)
bool Voter(const Recovery& rec, MsgPos n, bool live) {
  return SubfieldsWholeAt(rec, n) && (!live || !DeletedAt(rec, n));
}

// The base number record n's header says, as MsgNum - n + 1 modulo 2^32 (a
// base near the top of the range carries numbers past 2^31 - 1); the
// header has a fixed part inside the file.
uint32_t NumberSaid(const Recovery& rec, MsgPos n) { return NumberAt(rec, n) - n + 1u; }

// How the live headers vote on the base number.
struct Vote {
  int64_t voters = 0;     // records that lead to a live header
  bool majority = false;  // more than half of them agree on `number`
  uint32_t number = 0;
  int64_t votes = 0;      // the voters that agree on it
  int64_t for_block = 0;  // the voters that agree with the block's BaseMsgNum
  int64_t lowest = 0;     // the lowest number a voter carries (signed)
};

// A majority vote in two walks (the candidate, then its count; one when more
// than half agree with the block), so that any number of distinct numbers
// costs no memory. Only live headers vote; when
// every header a record leads to is a deleted message's, those vote.
Vote VoteAmong(const Recovery& rec, uint32_t block_number, bool live) {
  const Base& base = rec.base;
  uint32_t candidate = 0;
  int64_t lead = 0;
  std::vector<bool> voters(size_t{base.jdx_num} + 1, false);  // the first walk's answers, a bit each
  Vote vote;
  // Where the survey kept the headers' numbers, the walk reads no header.
  const bool reads_headers = rec.msg_num.empty();
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    if (reads_headers) base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    if (!Voter(rec, n, live)) continue;
    voters[n] = true;
    const int64_t number = NumberAt(rec, n);
    vote.lowest = vote.voters == 0 ? number : std::min(vote.lowest, number);
    ++vote.voters;
    const uint32_t b = NumberSaid(rec, n);
    if (b == block_number) ++vote.for_block;
    if (lead == 0) candidate = b;
    lead += b == candidate ? 1 : -1;
  }
  vote.number = candidate;
  // More than half agree with the block (a sound base: all of them): the
  // block's number is the one majority there can be, and the candidate.
  if (vote.for_block * 2 > vote.voters) {
    vote.votes = vote.for_block;
  } else {
    for (MsgPos n = 1; n <= base.jdx_num; ++n)
      if (voters[n] && NumberSaid(rec, n) == candidate) ++vote.votes;
  }
  vote.majority = vote.votes * 2 > vote.voters;
  return vote;
}

// With /U every deleted header a record leads to is live after the run,
// and votes as one: the next run must decide the same.
Vote VoteOnBaseNumber(const Recovery& rec, uint32_t block_number, bool undelete) {
  const Vote live = VoteAmong(rec, block_number, !undelete);
  return live.voters > 0 ? live : VoteAmong(rec, block_number, false);
}

// How many headers in the file, indexed or not, carry a number from `from`
// on, `count` of them (modulo 2^32, as the numbers run); the count stops at
// `enough`.
uint64_t HeadersCarrying(const Base& base, uint32_t from, uint32_t count, uint64_t enough = UINT64_MAX) {
  if (base.jhr_size < kHeaderInfoSize + kHeaderSize) return 0;
  const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
  uint64_t found = 0;
  for (uint64_t p = NextSignature(base, kHeaderInfoSize, last); p <= last && found < enough;
       p = NextSignature(base, p + 1, last))
    if (static_cast<uint32_t>(base.Header(static_cast<uint32_t>(p)).MsgNum()) - from < count) ++found;  // mod 2^32
  return found;
}

// Whether some header in the file carries a number from `from` on, `count`
// of them.
bool SomeHeaderCarries(const Base& base, uint32_t from, uint32_t count = 1) {
  return HeadersCarrying(base, from, count, 1) != 0;
}

// Whether some whole header in the file (IsWholeHeader) carries `number`.
bool SomeWholeHeaderCarries(const Base& base, uint32_t number) {
  if (base.jhr_size < kHeaderInfoSize + kHeaderSize) return false;
  const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
  for (uint64_t p = NextSignature(base, kHeaderInfoSize, last); p <= last; p = NextSignature(base, p + 1, last)) {
    const auto offset = static_cast<uint32_t>(p);
    if (static_cast<uint32_t>(base.Header(offset).MsgNum()) == number && IsWholeHeader(base, offset)) return true;
  }
  return false;
}

// How far the voters' base lies from the block's, signed (the numbers run
// modulo 2^32), and the most records a shift of the index moves, as the
// realignment takes them (see realign.h).
int64_t ShiftFromBlock(const Vote& vote, uint32_t block_num) {
  return int64_t{static_cast<int32_t>(vote.number - block_num)};  // modulo 2^32, signed
}
int64_t MostRecordsShifted(const Base& base) { return std::max<int64_t>(2, base.jdx_num / 16); }

// Whether the headers' disagreement with a sound block is better read as
// records shifted against them, as the realignment of the index takes
// them (see realign.h), than as a wrong BaseMsgNum. Records inserted at
// the start of the index leave no voter below the block's number and a
// header that carries it; records lost from its start leave the headers of the first
// messages in the file with no record, the first of them numbered as the
// block starts. A BaseMsgNum that lost its value has neither: no header
// carries it, or the headers carry numbers below it. Either way the shift
// is a few records.
// Records inserted make the index longer than the block's numbering has
// room for near the top of the range: the room is judged on the index
// without them.
bool RecordsShiftedUnderBlock(const Base& base, const Vote& vote, uint32_t block_num) {
  if (!BlockSound(base) || !vote.majority || vote.votes < 2 || vote.for_block != 0 || vote.number == block_num)
    return false;
  const int64_t shift = ShiftFromBlock(vote, block_num);
  const int64_t max_shift = MostRecordsShifted(base);
  if (shift < -max_shift || shift > max_shift || vote.lowest < int64_t{block_num}) return false;
  if (!FitsPositions(block_num, static_cast<uint32_t>(base.jdx_num + std::min<int64_t>(shift, 0)))) return false;
  // Records inserted before the first message: the first message's header
  // is still there (indexed, or a deleted one's with its record wiped), and
  // no header carries the numbers the headers' base gives the records
  // before it.
  if (shift < 0)
    return vote.lowest >= int64_t{block_num} && SomeHeaderCarries(base, block_num) &&
           !SomeHeaderCarries(base, vote.number, block_num - vote.number);
  // Records lost from the start leave the first message's header whole; a
  // signature with the block's number in bytes that form no whole header
  // (inside a damaged one, say) is no such header, and the headers' own
  // numbering then stands against the block.
  return SomeWholeHeaderCarries(base, block_num);
}

// Whether the block's BaseMsgNum, which a single voter disputes, has lost
// its value: no header a record leads to (a deleted one's too) agrees with
// it, and no header in the file carries it, or a header carries a number
// between the voter's base and it, which the block's numbering has no
// position for (a deleted message's, its record wiped, say).
bool BlockNumberLostItsValue(const Recovery& rec, const Vote& vote, uint32_t block_num) {
  const Base& base = rec.base;
  // A deleted message's header that its record leads to and that carries
  // its position's number under the block says the block is right.
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (base.FixedPartFits(h) && base.Header(h).HasSignature() && NumberSaid(rec, n) == block_num) return false;
  }
  if (!SomeHeaderCarries(base, block_num)) return true;
  const int64_t shift = ShiftFromBlock(vote, block_num);
  const int64_t max_shift = MostRecordsShifted(base);
  return shift < 0 && shift >= -max_shift && SomeHeaderCarries(base, vote.number, block_num - vote.number);
}

// Whether the deleted messages' headers back a lone live voter that
// disputes the block: with them, the headers the records lead to still
// agree on the voter's number, two of them at least, and not one agrees
// with the block, and they disagree with it by more than records shifted
// under it would (a few records: that is for the realignment to put
// right). A deleted message's number is as good a witness of the
// numbering as a live one's; it only never outvotes one.
bool DeletedHeadersBackTheVoter(const Recovery& rec, const Vote& vote, uint32_t block_num) {
  const int64_t shift = ShiftFromBlock(vote, block_num);
  const int64_t max_shift = MostRecordsShifted(rec.base);
  if (shift >= -max_shift && shift <= max_shift) return false;
  const Vote all = VoteAmong(rec, block_num, false);
  return all.majority && all.number == vote.number && all.votes >= 2 && all.for_block == 0;
}

// Renumbers, under the decided base, every header numbered from `from`:
// those the records lead to that carry their position's number from it,
// and every other whole header in the file (a deleted message's whose
// record is wiped, a lost one) whose number from it names a position. Left
// with its old number, such a header would carry another position's number
// under the new base, and a search for that position would take it. The
// headers are picked from the numbers as they were, then renumbered, so no
// header is renumbered twice. Signatures inside a whole header's subfield
// area are its bytes, never headers. No record moves.
void RenumberInPlace(Recovery& rec, uint32_t from) {
  Base& base = rec.base;
  std::vector<uint32_t> picked;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (base.FixedPartFits(h) && base.Header(h).HasSignature() && NumberSaid(rec, n) == from) picked.push_back(h);
  }
  if (base.jhr_size >= kHeaderInfoSize + kHeaderSize) {
    const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
    uint64_t area_end = 0;  // where the last whole header's subfields end
    for (uint64_t p = NextSignature(base, kHeaderInfoSize, last); p <= last; p = NextSignature(base, p + 1, last)) {
      const auto offset = static_cast<uint32_t>(p);
      if (p < area_end || !IsWholeHeader(base, offset)) continue;
      const HeaderView h = base.Header(offset);
      area_end = p + kHeaderSize + static_cast<uint64_t>(h.SubfieldLen());
      const uint32_t position = h.MsgNum() - from + 1;  // modulo 2^32, as the numbers run
      if (position >= 1 && position <= base.jdx_num) picked.push_back(offset);
    }
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  for (const uint32_t h : picked) {
    const uint32_t position = base.Header(h).MsgNum() - from + 1;  // modulo 2^32
    base.HeaderToWrite(h).SetMsgNum(rec.chk.MsgNumber(position));
  }
  rec.msg_num.clear();  // the survey's numbers are the old ones
  if (!picked.empty()) rec.log.ReportBase(Problem::kRenumbered);
}

// Whether the records lead to headers far from file order: one record in
// eight or more (and a thousand at least) leads to a header before the one
// its predecessor leads to, as in a shuffled, reversed or cross-linked
// index. Read from the index alone.
bool RecordsFarFromHeaderOrder(const Base& base) {
  uint64_t descents = 0;
  uint32_t last = 0;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (h == kNoHeader) continue;
    descents += h < last;
    last = h;
  }
  return descents >= 1024 && descents * 8 >= base.jdx_num;
}

// The walk of SurveyIndex; `bytes_in(end)` is asked before any header byte
// below `end` is read, and the walk ends (false) when it says they never
// will be.
template <typename BytesIn>
bool SurveyWalk(const Base& base, BytesIn bytes_in, IndexSurvey* survey) {
  IndexSurvey& s = *survey;
  // Where the records follow the headers' order, a second read of each
  // header follows the first closely, and keeping what it says would only
  // take room.
  const bool keep_headers = RecordsFarFromHeaderOrder(base);
  s.undeleted.assign(size_t{base.jdx_num} + 1, false);
  s.wiped.Reset(size_t{base.jdx_num} + 1);
  s.whole_subfields.assign(size_t{base.jdx_num} + 1, false);
  if (keep_headers) {
    s.msg_num.assign(size_t{base.jdx_num} + 1, 0);
    s.deleted.assign(size_t{base.jdx_num} + 1, false);
    s.whole_fixed_part.assign(size_t{base.jdx_num} + 1, false);
  }
  int64_t last_text_end = 0;  // 64 bits: no field can wrap it
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint32_t h = base.HdrOffset(n);
    if (base.RecordWiped(n)) s.wiped.Insert(n);
    if (!base.FixedPartFits(h)) continue;
    if (!bytes_in(uint64_t{h} + kHeaderSize)) return false;
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    s.undeleted[n] = LeadsToUndeletedHeader(base, n);
    if (!base.Header(h).HasSignature()) continue;
    if (keep_headers) {
      s.msg_num[n] = base.Header(h).MsgNum();
      s.deleted[n] = (base.Header(h).Attribute() & kAttrDeleted) != 0;
      s.whole_fixed_part[n] = IsWholeFixedPart(base, h);
    }
    const int64_t txt = base.Header(h).TxtOffset();
    if (txt >= 0) {
      if (txt > last_text_end + JdtBlock::kSize || txt + JdtBlock::kSize < last_text_end) ++s.far_texts;
      last_text_end = txt + std::max<int64_t>(base.Header(h).TxtLen(), 0);
    }
    // A subfield area that does not fit the file is never whole, and its
    // walk reads nothing; one that fits is walked up to its declared end,
    // which gives the answer a walk up to the end of the file gives.
    const int64_t area = base.Header(h).SubfieldLen();
    const uint64_t end = uint64_t{h} + kHeaderSize + static_cast<uint64_t>(area);
    if (area < 0 || end > base.jhr_size) continue;
    if (!bytes_in(end)) return false;
    s.whole_subfields[n] = SubfieldsConsistent(base, h, static_cast<int64_t>(end));
    s.end = std::max(s.end, end);
  }
  return true;
}

}  // namespace

IndexSurvey SurveyIndex(const Base& base) {
  IndexSurvey s;
  SurveyWalk(
      base, [](uint64_t) { return true; }, &s);
  return s;
}

IndexSurvey SurveyIndex(const Base& base, const JhrBytesIn& bytes_in, bool* whole) {
  IndexSurvey s;
  *whole = SurveyWalk(base, bytes_in, &s);
  return s;
}

// Far texts in one record of eight, and enough of them that a sweep of the
// file costs less than a block read for each.
bool TextsFarFromIndexOrder(const Base& base, const IndexSurvey& survey) {
  return survey.far_texts >= 1024 && survey.far_texts * 8 >= base.jdx_num;
}

void LearnLineEnds(Base& base) {
  std::vector<uint32_t> positions;
  positions.reserve(size_t{base.jdx_num} * 2);
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    const uint32_t h = base.HdrOffset(n);
    if (!base.FixedPartFits(h)) continue;
    const int64_t t = base.Header(h).TxtOffset();
    const int64_t len = base.Header(h).TxtLen();
    if (t < 0 || len <= 0 || t + len > int64_t{base.jdt_size}) continue;
    if (t > 0) positions.push_back(static_cast<uint32_t>(t - 1));
    positions.push_back(static_cast<uint32_t>(t + len - 1));
  }
  LearnJdtBytes(base, std::move(positions));
}

bool HeaderInfoLost(const Base& base) { return base.jhr_size >= kHeaderInfoSize && !IsSignature(base.jhr.data()); }

// The live headers decide: only records that lead to a live header vote
// (a wiped record, or a deleted message's, says nothing of the numbering).
// A sound block's number stands unless more than half of the voters agree
// on another and not one agrees with the block, and either two of them do
// (a lone voter counts with the deleted headers that agree with it, when
// none agrees with the block) or the block's number lost its value
// (BlockNumberLostItsValue): records shifted against their headers (a
// record removed, records moved up) leave the records before the shift
// agreeing with it, and the realignment puts the rest right. A block without its signature, or whose number the base
// cannot hold, gives way to any majority. When the headers agree on a
// number the base cannot hold (0xFFFFFFFF, or one whose last messages pass
// 2^31 - 1), every header is renumbered in place, from the block's number
// when that one fits, else from 1. With no majority a sound block stands.
void DecideBaseNumber(Recovery& rec, const IndexSurvey&) {
  Base& base = rec.base;
  Checker& chk = rec.chk;
  const uint32_t block_num = BlockNumber(base);
  const Vote vote = VoteOnBaseNumber(rec, block_num, rec.undelete);
  // The block's numbering has room for every position, or at least for
  // every position a live header's number names: the records after those
  // are surplus the realignment drops.
  const bool block_fits =
      BlockSound(base) && (FitsPositions(block_num, base.jdx_num) ||
                           (vote.voters > 0 && vote.lowest >= int64_t{block_num} && block_num <= 0x7FFFFFFFu &&
                            vote.for_block > 0 && FitsPositions(block_num, static_cast<uint32_t>(vote.for_block))));
  bool headers_decide = false;
  if (RecordsShiftedUnderBlock(base, vote, block_num))
    headers_decide = false;  // the realignment puts the records right
  else if (block_fits)
    headers_decide = vote.majority && vote.number != block_num && vote.for_block == 0 &&
                     (vote.votes >= 2 || DeletedHeadersBackTheVoter(rec, vote, block_num) ||
                      BlockNumberLostItsValue(rec, vote, block_num));
  else
    headers_decide = vote.majority && vote.votes >= 1;
  if (!headers_decide && RecordsShiftedUnderBlock(base, vote, block_num)) {
    chk.base_num = block_num;
  } else if (!headers_decide) {
    // Nothing outvotes a sound block, even one whose numbers pass 2^31 - 1
    // (the positions past them are surplus): base 1 would be a guess. But a
    // block whose own number is past 2^31 - 1 numbers no message, and the
    // next run would renumber from 1 whatever the repair numbered from it.
    // So base 1 now; where the headers in the file carry the block's
    // numbering more often than one from 1, they are renumbered in place,
    // as where they are the majority.
    if (BlockSound(base) && !block_fits && block_num > 0x7FFFFFFFu) {
      chk.base_num = 1;
      if (HeadersCarrying(base, block_num, base.jdx_num) > HeadersCarrying(base, 1, base.jdx_num))
        RenumberInPlace(rec, block_num);
    } else {
      chk.base_num = BlockSound(base) ? block_num : 1;
    }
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
