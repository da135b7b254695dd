#include "recover/text_window.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "check/subfields.h"
#include "recover/repair_guards.h"

namespace basvet {

namespace {

// The memo slot for `pattern`: its own when it has one, else a free slot,
// else the first slot is taken over.
TextSearchMemo& MemoFor(Recovery& rec, std::string_view pattern) {
  for (TextSearchMemo& memo : rec.search_memo)
    if (memo.pattern == pattern) return memo;
  TextSearchMemo& slot = rec.search_memo[1].pattern.empty() ? rec.search_memo[1] : rec.search_memo[0];
  slot = TextSearchMemo{};
  slot.pattern = std::string(pattern);
  return slot;
}

// Whether `pattern` occurs at `pos`, its bytes read one by one through the
// cache (a failed read gives 0, which no pattern holds).
bool OccursAt(Base& base, uint64_t pos, std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i)
    if (ReadJdtByte(base, static_cast<uint32_t>(pos + i)) != static_cast<uint8_t>(pattern[i])) return false;
  return true;
}

// The search itself, forward from `from`, one cache block at a time: an
// occurrence inside a block is found by a fast search of its bytes, one
// that straddles the block's end is tested where it starts. An occurrence
// must end inside the file as loaded. A failed read ends the search with
// nothing found (the failure is pending).
uint32_t ScanJDT(Base& base, uint32_t from, std::string_view pattern, bool* found) {
  const uint64_t length = pattern.size();  // at least 1
  if (uint64_t{from} + length > base.jdt_size) return from;
  const uint64_t last = base.jdt_size - length;  // the last start an occurrence may have
  const std::boyer_moore_horspool_searcher search(pattern.begin(), pattern.end());
  // Invariant: no occurrence starts in [from, p).
  for (uint64_t p = from; p <= last;) {
    const std::span<const uint8_t> bytes = JdtBytesAt(base, static_cast<uint32_t>(p));
    if (bytes.empty()) return from;
    // The block's bytes up to the end of the file as loaded.
    const uint64_t size = std::min<uint64_t>(bytes.size(), last + length - p);
    const char* const begin = reinterpret_cast<const char*>(bytes.data());
    const char* const end = begin + size;
    const char* const hit = search(begin, end).first;
    if (hit != end) {
      *found = true;
      return static_cast<uint32_t>(p + static_cast<uint64_t>(hit - begin));
    }
    const uint64_t block_end = p + size;
    for (uint64_t q = block_end - std::min(size, length - 1); q < block_end && q <= last; ++q)
      if (OccursAt(base, q, pattern)) {
        *found = true;
        return static_cast<uint32_t>(q);
      }
    p = block_end;
  }
  return from;
}

}  // namespace

bool EndsOriginLine(Base& base, uint64_t pos) {
  if (pos < kOriginMark.size() + 1 || pos > base.jdt_size || ReadJdtByte(base, static_cast<uint32_t>(pos - 1)) != ')')
    return false;
  // A line end right after it closes the line: the text runs through it.
  if (pos < base.jdt_size && IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(pos)))) return false;
  // Back over the line to the carriage return before it: an origin line is
  // one short line, so the walk is bounded.
  const uint64_t first = pos > kLongestOriginLine ? pos - kLongestOriginLine : 0;
  for (uint64_t p = pos - 1; p-- > first;) {
    if (ReadJdtByte(base, static_cast<uint32_t>(p)) != '\r') continue;
    return p + kOriginMark.size() < pos && OccursAt(base, p, kOriginMark);
  }
  return false;
}

bool TextMayBeginAt(Base& base, uint64_t t) {
  return t == 0 || IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(t - 1))) || EndsOriginLine(base, t);
}

bool TextMayEndAt(Base& base, uint64_t e) {
  return e == base.jdt_size || IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(e - 1))) || EndsOriginLine(base, e);
}

uint32_t SearchJDT(Recovery& rec, uint32_t from, std::string_view pattern) {
  // The first occurrence at or after memo.from is memo.found, so it is also
  // the first one at or after any later start up to memo.found; when there
  // was none, there is none after a later start either. Without this a base
  // whose texts have no origin line would be read to its end once per
  // repaired message.
  TextSearchMemo& memo = MemoFor(rec, pattern);
  if (memo.valid && from >= memo.from) {
    if (!memo.hit) return from;
    if (from <= memo.found) return memo.found;
  }
  bool hit = false;
  const uint32_t result = ScanJDT(rec.base, from, pattern, &hit);
  memo.valid = true;
  memo.from = from;
  memo.found = result;
  memo.hit = hit;
  return result;
}

namespace {

// Where a rebuilt text that starts at w.from ends (its last byte), when the
// next text's start is not known: at the closing carriage return of the
// first origin line from w.from on. The last origin line would skip one
// that the body quotes, but a window whose end is not known runs to the end
// of the .jdt, where the texts of edited messages lie: the first is the
// safer guess. An origin line that no carriage return closes runs to the
// end of the file, as when the .jdt was cut short inside it; when the
// window reaches that end and no later message's text can lie in it, the
// text keeps every byte up to that end.
int64_t SearchedEnd(Recovery& rec, const TextBounds& w) {
  Base& base = rec.base;
  // Positions found lie inside the text file, below 2^31.
  const uint32_t o = SearchJDT(rec, static_cast<uint32_t>(w.from), kOriginMark);
  const uint32_t e = SearchJDT(rec, o + 1, kLineEnd);
  // A search that finds nothing answers with its start, which may lie at or
  // past the end of the file: only bytes inside it are read.
  const auto inside = [&](uint32_t pos, std::string_view pattern) {
    return uint64_t{pos} + pattern.size() <= base.jdt_size && OccursAt(base, pos, pattern);
  };
  const bool unclosed = inside(o, kOriginMark) && !inside(e, kLineEnd);
  if (unclosed && w.alone && w.to >= int64_t{base.jdt_size} - 1) return int64_t{base.jdt_size} - 1;
  return e;
}

// How many origin lines the window holds, counted no further than `most`
// + 1.
uint64_t OriginLinesIn(Recovery& rec, const TextBounds& w, uint64_t most) {
  if (w.to < w.from) return 0;
  uint64_t found = 0;
  for (uint64_t p = static_cast<uint64_t>(w.from); found <= most;) {
    const uint32_t o = SearchJDT(rec, static_cast<uint32_t>(p), kOriginMark);
    if (o == p && !(uint64_t{o} + kOriginMark.size() <= rec.base.jdt_size && OccursAt(rec.base, o, kOriginMark)))
      break;  // none from p on
    if (uint64_t{o} + kOriginMark.size() - 1 > static_cast<uint64_t>(w.to)) break;
    ++found;
    p = uint64_t{o} + 1;
  }
  return found;
}

// Whether the window's origin lines let the rebuilt text be told from the
// others that may lie in it, when no known text bounds it: exactly one for
// it and each later text, so that the first one ends the first text; for a
// text alone in its window, one at most (none: its first line is all that
// can be told). Two or more origin lines before a lone text's window ends
// are texts of messages whose headers are gone: none of them is more its
// own than the others.
bool OriginLinesTellTheText(Recovery& rec, const TextBounds& w) {
  if (w.to < w.from) return true;
  if (w.later == 0) return OriginLinesIn(rec, w, 1) <= 1;
  const uint64_t wanted = uint64_t{w.later} + 1;
  return OriginLinesIn(rec, w, wanted) == wanted;
}

}  // namespace

bool FixTxtOfs(Recovery& rec, MsgPos n, const TextBounds& w) {
  Base& base = rec.base;
  const HeaderRef h = base.HeaderToWrite(base.HdrOffset(n));
  // Signed 32-bit quantities, compared in 64 bits so that nothing wraps.
  // A length of 0 or below is rebuilt all the same while the window holds a
  // byte, since keeping it would leave the message, and every later
  // message of its chain, unrepaired. The rebuilt length is at least 1
  // then, so a second call changes nothing.
  const int64_t room = int64_t{w.to} - w.from + 1;
  const int64_t t = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (t == w.from && room >= len && (len >= 1 || room < 1)) {
    // It starts at the window and fits it.
    const int64_t end = t + len;
    if (room < 1 || end == w.next) return false;
    if (w.next < 0) return w.alone && ExtendThroughOrigin(rec, n, w.to);
    if (end < w.next) {
      const bool extend = !IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(end - 1))) &&
                          IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(w.next - 1)));
      if (!extend) return false;
      h.SetTxtLen(static_cast<int32_t>(w.next - t));
      rec.Report(Problem::kTextLength, n);
      return true;
    }
    // It runs into the next text: rebuilt below.
  }
  if (w.next < 0 && !OriginLinesTellTheText(rec, w)) return false;
  rec.Report(Problem::kTextOffset, n);
  h.SetTxtOffset(w.from);
  int64_t e = w.next >= 0 ? w.next - 1 : SearchedEnd(rec, w);
  // The window end is signed: 0xFFFFFFFF counts as -1 and caps the text at
  // length 0.
  if (e > w.to) e = w.to;
  h.SetTxtLen(static_cast<int32_t>(e - w.from + 1));
  return true;
}

bool ExtendThroughOrigin(Recovery& rec, MsgPos n, int64_t last) {
  Base& base = rec.base;
  const HeaderRef h = base.HeaderToWrite(base.HdrOffset(n));
  const int64_t t = h.TxtOffset();
  const int64_t end = t + h.TxtLen();
  if (t < 0 || end > base.jdt_size || end <= t || IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(end - 1))))
    return false;
  const uint32_t o = SearchJDT(rec, static_cast<uint32_t>(t), kOriginMark);
  if (o == static_cast<uint32_t>(t) && ReadJdtByte(base, o) != '\r') return false;  // no origin line at all
  const int64_t e = SearchJDT(rec, o + 1, kLineEnd);                                // a position inside the text file
  if (e < end || e > last || ReadJdtByte(base, static_cast<uint32_t>(e)) != '\r') return false;
  h.SetTxtLen(static_cast<int32_t>(e - t + 1));
  rec.Report(Problem::kTextLength, n);
  return true;
}

namespace {

// Whether record n leads to a header that is whole but perhaps for its text
// reference and carries n's number.
bool WholeButForItsText(Recovery& rec, MsgPos n) {
  const Base& base = rec.base;
  const uint32_t h = base.HdrOffset(n);
  return base.FixedPartFits(h) && base.Header(h).HasSignature() && base.Header(h).MsgNum() == rec.chk.MsgNumber(n) &&
         SubfieldsConsistent(base, h, base.jhr_size);
}

}  // namespace

bool MendTextCutByEnd(Recovery& rec, MsgPos n) {
  Base& base = rec.base;
  if (!WholeButForItsText(rec, n)) return false;
  const HeaderView h = base.Header(base.HdrOffset(n));
  const int64_t t = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (t < 0 || t >= base.jdt_size || len <= 0 || t + len <= base.jdt_size) return false;
  if (t > 0 && !IsLineEnd(ReadJdtByte(base, static_cast<uint32_t>(t - 1)))) return false;
  if (TextTaken(rec, static_cast<uint64_t>(t), base.jdt_size)) return false;
  base.HeaderToWrite(h.offset()).SetTxtLen(static_cast<int32_t>(base.jdt_size - t));
  rec.Report(Problem::kTextCut, n);
  return true;
}

bool KeepWithoutText(Recovery& rec, MsgPos n) {
  Base& base = rec.base;
  if (!WholeButForItsText(rec, n)) return false;
  const HeaderView h = base.Header(base.HdrOffset(n));
  if (h.TxtOffset() < static_cast<int64_t>(base.jdt_size) || h.TxtLen() < 0) return false;
  const HeaderRef w = base.HeaderToWrite(h.offset());
  w.SetTxtOffset(static_cast<int32_t>(base.jdt_size));
  w.SetTxtLen(0);
  rec.Report(Problem::kTextGone, n);
  return true;
}

bool JdtLostItsTail(Recovery& rec) {
  if (rec.jdt_lost_tail == Recovery::Tail::kUnknown) {
    const Base& base = rec.base;
    // The texts of whole headers that reach past the end, as [start, end)
    // in 64 bits: no field can wrap them.
    std::vector<std::pair<int64_t, int64_t>> reaching;
    // The reach is read first: few texts reach past the end, and the walk
    // of the subfields is asked only of those.
    for (MsgPos n = 1; n <= base.jdx_num; ++n) {
      base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
      if (!base.FixedPartFits(base.HdrOffset(n))) continue;
      const HeaderView h = base.Header(base.HdrOffset(n));
      const int64_t end = int64_t{h.TxtOffset()} + h.TxtLen();
      if (h.TxtLen() > 0 && end > int64_t{base.jdt_size} && WholeButForItsText(rec, n))
        reaching.emplace_back(h.TxtOffset(), end);
    }
    // A lost tail held distinct texts; a damaged reference overlaps others
    // as often as not (a length of 0x7FFFFFFF overlaps every text after it).
    std::sort(reaching.begin(), reaching.end());
    int apart = 0;
    int64_t ends_before = INT64_MIN;  // the largest end among the texts before i
    for (size_t i = 0; i < reaching.size(); ++i) {
      const bool clear_before = reaching[i].first >= ends_before;
      const bool clear_after = i + 1 == reaching.size() || reaching[i].second <= reaching[i + 1].first;
      if (clear_before && clear_after) ++apart;
      ends_before = std::max(ends_before, reaching[i].second);
    }
    rec.jdt_lost_tail = apart >= 2 ? Recovery::Tail::kLost : Recovery::Tail::kKept;
  }
  return rec.jdt_lost_tail == Recovery::Tail::kLost;
}

bool KeepHeaderWithoutText(Recovery& rec, MsgPos n) {
  Base& base = rec.base;
  const uint32_t h = base.HdrOffset(n);
  if (!base.FixedPartFits(h) || !IsWholeHeader(base, h) || base.Header(h).MsgNum() != rec.chk.MsgNumber(n))
    return false;
  // A header made from remains (its signature restored) may stand where
  // another message's header lay: without its text, nothing of it proves
  // it n's.
  if (rec.signatures_restored.Contains(h)) return false;
  const int64_t area = base.Header(h).SubfieldLen();
  if (rec.sound.OverlapsHeader(h, uint64_t{h} + kHeaderSize + static_cast<uint64_t>(area))) return false;
  // Nor one whose subfields hold another message's header: kept, the two
  // would share bytes, and the next run would give one of them up.
  if (AreaHoldsOtherHeader(rec, n, h, static_cast<int32_t>(area))) return false;
  // A deleted message's header is kept only with /U, which undeletes it;
  // without, its record is wiped as the re-deletion would wipe it.
  const uint32_t attribute = base.Header(h).Attribute();
  if ((attribute & kAttrDeleted) != 0 && !rec.undelete) return false;
  const HeaderRef w = base.HeaderToWrite(h);
  if ((attribute & kAttrDeleted) != 0) w.SetAttribute(attribute & ~kAttrDeleted);
  w.SetTxtOffset(static_cast<int32_t>(base.jdt_size));
  w.SetTxtLen(0);
  rec.Report(Problem::kTextDropped, n);
  return true;
}

bool KeepEmptyTextPastEnd(Recovery& rec, MsgPos n) {
  return rec.base.Header(rec.base.HdrOffset(n)).TxtLen() == 0 && KeepWithoutText(rec, n);
}

bool FixTxtOfs(Recovery& rec, MsgPos n, int32_t jdt_from, int32_t jdt_to) {
  TextBounds w;
  w.from = jdt_from;
  w.to = jdt_to;
  return FixTxtOfs(rec, n, w);
}

}  // namespace basvet
