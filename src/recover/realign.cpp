#include "recover/realign.h"

#include <algorithm>
#include <vector>

#include "check/subfields.h"

namespace basvet {
namespace {

// A header says where its record belongs when it is whole enough: the
// signature, a fixed part inside the file, subfields that agree with its
// SubfieldLen (SubfieldsWholeAt, from the survey's walk). Its text is not
// asked about, nor its deleted bit: a deleted message's record moves with
// the others.

// How far record n's header says it belongs from n: 0 when it belongs at n,
// says nothing, or lies further than `max_shift` away.
int64_t ShiftOf(const Recovery& rec, MsgPos n, int64_t max_shift) {
  if (!SubfieldsWholeAt(rec, n)) return 0;  // SaysItsPlace, from the survey's walk
  const int64_t p = int64_t{NumberAt(rec, n)} - rec.chk.base_num + 1;
  const int64_t s = p - n;
  if (p < 1 || s < -max_shift || s > max_shift) return 0;
  return s;
}

// Whether record p leads to a header of its own number.
bool LeadsToOwnHeader(const Recovery& rec, MsgPos p) {
  const Base& base = rec.base;
  if (p < 1 || p > base.jdx_num) return false;
  return SubfieldsWholeAt(rec, p) && NumberAt(rec, p) == rec.chk.MsgNumber(p);
}

struct Move {
  MsgPos from, to;
  uint32_t crc, hdr;
  MsgPos run;  // the length of the run it belongs to: its evidence
};

// The moves the runs of shifted records call for, in index order of their
// sources.
std::vector<Move> PlanMoves(const Recovery& rec) {
  const Base& base = rec.base;
  const MsgPos count = base.jdx_num;
  const int64_t max_shift = std::max<int64_t>(2, count / 16);
  std::vector<Move> moves;
  MsgPos start = 1;
  int64_t run_shift = 0;  // the shift of record start, once n has passed it
  // Where the survey kept the headers' numbers, the walk reads no header.
  const bool reads_headers = rec.msg_num.empty();
  // Invariant: records start..n-1 form a run of one shift (or none yet).
  for (MsgPos n = 1; n <= count + 1; ++n) {
    if (reads_headers) base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    const int64_t s = n <= count ? ShiftOf(rec, n, max_shift) : 0;
    if (n <= count && start < n && s == run_shift) continue;
    // The run start..n-1 has ended.
    const MsgPos end = n - 1;
    const bool whole_run = run_shift != 0 && (end - start + 1 >= 2 || start == 1 || end == count);
    if (whole_run) {
      for (MsgPos m = start; m <= end; ++m) {
        const auto to = static_cast<MsgPos>(int64_t{m} + run_shift);
        if (LeadsToOwnHeader(rec, to)) continue;  // that position's own header keeps its record
        moves.push_back({m, to, base.UserCRC(m), base.HdrOffset(m), end - start + 1});
      }
    }
    start = n;
    run_shift = s;
  }
  return moves;
}

// Whether record t leads to a header that the record of that header's own
// number leads to as well: a second record of one header, whose loss
// costs nothing.
bool LeadsToAnothersHeader(const Recovery& rec, MsgPos t) {
  const Base& base = rec.base;
  const uint32_t h = base.HdrOffset(t);
  const MsgPos own = rec.chk.PositionOf(base.Header(h).MsgNum());
  return own != 0 && own != t && base.HdrOffset(own) == h;
}

// The moves that take no header's record away: each target is past the
// index, or its record says no place, or leads to a header a kept move
// places or another record holds, or gives up its own record to a kept
// move; of two moves to one
// position, the one of the longer run (the first of equals). Repeated
// until nothing more drops out, which ends, since every round drops a move
// or stops.
std::vector<Move> KeepMovesThatLoseNoHeader(const Recovery& rec, std::vector<Move> moves) {
  const Base& base = rec.base;
  std::stable_sort(moves.begin(), moves.end(),
                   [](const Move& a, const Move& b) { return a.to != b.to ? a.to < b.to : a.run > b.run; });
  moves.erase(std::unique(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.to == b.to; }),
              moves.end());
  for (bool dropped = true; dropped;) {
    std::vector<bool> source(size_t{base.jdx_num} + 1, false);
    std::vector<uint32_t> placed;
    for (const Move& m : moves) {
      source[m.from] = true;
      placed.push_back(m.hdr);
    }
    std::sort(placed.begin(), placed.end());
    const size_t before = moves.size();
    std::erase_if(moves, [&](const Move& m) {
      if (m.to > base.jdx_num || source[m.to]) return false;
      const uint32_t h = base.HdrOffset(m.to);
      return SubfieldsWholeAt(rec, m.to) && !std::binary_search(placed.begin(), placed.end(), h) &&
             !LeadsToAnothersHeader(rec, m.to);
    });
    dropped = moves.size() != before;
  }
  return moves;
}

// A span of bytes in a file, [from, to).
struct Span {
  uint64_t from, to;
  bool operator<(const Span& o) const { return from < o.from; }
};

// The header and text spans of the header at `h`, when its text lies
// inside the .jdt (an empty text takes no span).
void SpansOf(const Base& base, uint32_t h, std::vector<Span>& headers, std::vector<Span>& texts) {
  const HeaderView v = base.Header(h);
  headers.push_back({h, uint64_t{h} + kHeaderSize + static_cast<uint64_t>(v.SubfieldLen())});
  const int64_t t = v.TxtOffset();
  const int64_t len = v.TxtLen();
  if (t >= 0 && len > 0 && t + len <= int64_t{base.jdt_size})
    texts.push_back({static_cast<uint64_t>(t), static_cast<uint64_t>(t + len)});
}

// Spans sorted by their starts, with the furthest end among each prefix:
// a span [from, to) meets one of them exactly when some span that starts
// before `to` ends after `from`.
struct SpanList {
  std::vector<Span> spans;
  std::vector<uint64_t> furthest;

  void Seal() {
    std::sort(spans.begin(), spans.end());
    furthest.resize(spans.size());
    uint64_t end = 0;
    for (size_t i = 0; i < spans.size(); ++i) furthest[i] = end = std::max(end, spans[i].to);
  }
  bool Meets(uint64_t from, uint64_t to) const {
    const auto before = static_cast<size_t>(std::lower_bound(spans.begin(), spans.end(), Span{to, to}) - spans.begin());
    return before > 0 && furthest[before - 1] > from;
  }
};

// The moves whose header or text would share bytes with a message that is
// already in its place (a record that leads to a whole header of its own
// number, not moved): such a move would give a record bytes of that
// message, and the bytes do not say which of the two is right. The record
// stays where it is, for the search and the repair.
std::vector<Move> DropMovesOntoMessagesInPlace(const Recovery& rec, std::vector<Move> moves) {
  const Base& base = rec.base;
  if (moves.empty()) return moves;
  std::vector<bool> source(size_t{base.jdx_num} + 1, false);
  for (const Move& m : moves) source[m.from] = true;
  SpanList headers, texts;
  for (MsgPos p = 1; p <= base.jdx_num; ++p)
    if (!source[p] && LeadsToOwnHeader(rec, p)) SpansOf(base, base.HdrOffset(p), headers.spans, texts.spans);
  headers.Seal();
  texts.Seal();
  std::erase_if(moves, [&](const Move& m) {
    std::vector<Span> h, t;
    SpansOf(base, m.hdr, h, t);
    return headers.Meets(h[0].from, h[0].to) || (!t.empty() && texts.Meets(t[0].from, t[0].to));
  });
  return moves;
}

}  // namespace

bool RealignIndex(Recovery& rec) {
  Base& base = rec.base;
  const std::vector<Move> kept = DropMovesOntoMessagesInPlace(rec, KeepMovesThatLoseNoHeader(rec, PlanMoves(rec)));
  if (kept.empty()) return false;
  const MsgPos old_count = base.jdx_num;
  MsgPos highest = old_count;
  for (const Move& m : kept) highest = std::max(highest, m.to);
  if (highest > old_count) base.GrowIndex(highest);  // new records wiped
  // Every source gives up its record, then every target takes its header.
  std::vector<bool> vacated(size_t{highest} + 1, false);
  for (const Move& m : kept) {
    base.WipeRecord(m.from);
    vacated[m.from] = true;
  }
  for (const Move& m : kept) {
    base.SetUserCRC(m.to, m.crc);
    base.SetHdrOffset(m.to, m.hdr);
    vacated[m.to] = false;
    rec.Report(Problem::kRecordRealigned, m.to);
  }
  // Records left empty at the end of the index by records that moved up
  // are no messages.
  MsgPos keep = highest;
  while (keep > 0 && vacated[keep]) --keep;
  if (keep < highest) {
    base.ShrinkIndex(keep);
    rec.log.ReportBase(Problem::kRecordsDropped);
  }
  return true;
}

}  // namespace basvet
