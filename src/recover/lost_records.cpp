#include "recover/lost_records.h"

#include <algorithm>
#include <cstring>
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

// The clean headers after `indexed_end` (where the last indexed one ends)
// whose numbers lie past the index, by position, the lowest offset first
// for each. Positions are computed in 64 bits and kept only while they fit
// a 32-bit number. The walk covers the tail of the file only, so a sound
// base pays for nothing beyond the survey.
std::vector<Lost> LostHeaders(Recovery& rec, uint64_t indexed_end) {
  Checker& chk = rec.chk;
  const Base& base = chk.base;
  std::vector<Lost> lost;
  const uint8_t* const image = base.jhr.data();
  const uint64_t last = base.JHRSize >= kHeaderSize ? uint64_t{base.JHRSize} - kHeaderSize : 0;
  for (uint64_t p = indexed_end; base.JHRSize >= kHeaderSize && p <= last; ++p) {
    const void* hit = std::memchr(image + p, 'J', static_cast<size_t>(last - p + 1));
    if (hit == nullptr) break;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image);
    const auto offset = static_cast<uint32_t>(p);
    if (!IsSignature(image + p)) continue;
    // The number first: only a header past the index is checked.
    const int64_t pos = int64_t{GetI32(image + p + kHdrMsgNum)} - base.base_num + 1;
    if (pos <= int64_t{base.JDXnum} || pos + base.base_num - 1 > 0x7FFFFFFF) continue;
    if (CheckHeader(chk, offset) != TError::Good) continue;
    lost.push_back({static_cast<MsgPos>(pos), offset});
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
  Checker& chk = rec.chk;
  Base& base = chk.base;
  if (base.jdx_missing) ReportProblem(chk.console, chk.problems, Problem::kIndexMissing, 0);
  const std::vector<Lost> lost = LostHeaders(rec, survey.end);
  const MsgPos indexed = base.JDXnum;
  const MsgPos to = GrowTo(lost, indexed);
  if (to == 0) return;
  base.GrowIndex(to);  // new records wiped
  for (const Lost& l : lost) {
    if (l.pos > to) break;
    base.SetHdrOffset(l.pos, l.offset);  // its receiver CRC is left to the message check
  }
  for (MsgPos n = indexed + 1; n <= to; ++n)
    chk.Report(base.HdrOffset(n) == kNoHeader ? Problem::kRecordAddedEmpty : Problem::kRecordAdded, n);
}

}  // namespace basvet
