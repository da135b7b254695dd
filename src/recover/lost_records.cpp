#include "recover/lost_records.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace basvet {
namespace {

// A clean header for a position past the index.
struct Lost {
  MsgPos pos;
  uint32_t offset;
  bool operator<(const Lost& o) const { return pos != o.pos ? pos < o.pos : offset < o.offset; }
};

// Whether the header start at `offset` is a clean header whose number lies
// past the index; its position is set then. The number is read first: only
// a header past the index is checked. Positions are computed in 64 bits
// and kept only while they fit a 32-bit number.
bool PastIndexHeaderAt(const Checker& chk, uint32_t offset, MsgPos* pos) {
  Base& base = chk.base;
  const int64_t p = int64_t{base.Header(offset).MsgNum()} - chk.base_num + 1;
  if (p <= int64_t{base.jdx_num} || p + chk.base_num - 1 > 0x7FFFFFFF) return false;
  if (CheckHeader(base, offset) != TError::Good) return false;
  *pos = static_cast<MsgPos>(p);
  return true;
}

// The clean headers after `indexed_end` (where the last indexed one ends)
// whose numbers lie past the index, by position, the lowest offset first
// for each. The walk covers the tail of the file only, so a sound base pays
// for nothing beyond the survey. A tail longer than half the file means an
// index that leads to few headers, whose chains the passes will search
// through the census: the census is taken here then, and the search shares
// its walk.
std::vector<Lost> LostHeaders(Recovery& rec, uint64_t indexed_end) {
  const Checker& chk = rec.chk;
  const Base& base = rec.base;
  std::vector<Lost> lost;
  if (base.jhr_size < kHeaderSize) return lost;
  const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
  MsgPos pos = 0;
  if (!rec.census.taken() && indexed_end <= last && last - indexed_end > last / 2) {
    rec.census.Take(base, [&](uint32_t offset) {
      if (offset >= indexed_end && PastIndexHeaderAt(chk, offset, &pos)) lost.push_back({pos, offset});
    });
  } else {
    for (uint64_t p = NextSignature(base, indexed_end, last); p <= last; p = NextSignature(base, p + 1, last))
      if (PastIndexHeaderAt(chk, static_cast<uint32_t>(p), &pos)) lost.push_back({pos, static_cast<uint32_t>(p)});
  }
  std::sort(lost.begin(), lost.end());
  lost.erase(std::unique(lost.begin(), lost.end(), [](const Lost& a, const Lost& b) { return a.pos == b.pos; }),
             lost.end());
  return lost;
}

// The highest position up to which the index grows: the last found
// position such that at least every other position added up to it has a
// header; 0 when none.
MsgPos GrowTo(const std::vector<Lost>& lost, MsgPos indexed) {
  MsgPos to = 0;
  for (size_t k = 0; k < lost.size(); ++k)
    if (uint64_t{k + 1} * 2 >= uint64_t{lost[k].pos} - indexed) to = lost[k].pos;
  return to;
}

}  // namespace

void AddLostRecords(Recovery& rec, const IndexSurvey& survey) {
  Base& base = rec.base;
  if (base.jdx_missing) rec.log.ReportBase(Problem::kIndexMissing);
  const std::vector<Lost> lost = LostHeaders(rec, survey.end);
  const MsgPos indexed = base.jdx_num;
  const MsgPos to = GrowTo(lost, indexed);
  if (to == 0) return;
  base.GrowIndex(to);  // new records wiped
  for (const Lost& l : lost) {
    if (l.pos > to) break;
    base.SetHdrOffset(l.pos, l.offset);  // its receiver CRC is left to the message check
  }
  for (MsgPos n = indexed + 1; n <= to; ++n)
    rec.Report(base.HdrOffset(n) == kNoHeader ? Problem::kRecordAddedEmpty : Problem::kRecordAdded, n);
}

}  // namespace basvet
