#include "recover/sound_core.h"

#include <algorithm>

#include "check/header.h"
#include "recover/recovery.h"
#include "recover/text_window.h"

namespace basvet {
namespace {

// The bytes a candidate's header (with its subfields) and text take.
struct Place {
  uint64_t hdr = 0, hdr_end = 0;
  uint64_t txt = 0, txt_end = 0;
};

Place PlaceOfCandidate(const Base& base, MsgPos n) {
  const uint32_t h = base.HdrOffset(n);
  const HeaderView v = base.Header(h);
  Place p;
  p.hdr = h;
  p.hdr_end = uint64_t{h} + kHeaderSize + static_cast<uint64_t>(v.SubfieldLen());
  p.txt = static_cast<uint64_t>(v.TxtOffset());
  p.txt_end = p.txt + static_cast<uint64_t>(v.TxtLen());
  return p;
}

// Sorts the positions by the start of the span `start` gives, unless they
// are in that order already (a base stored in index order).
template <typename Start>
void SortBy(std::vector<MsgPos>& positions, Start start) {
  const auto before = [&](MsgPos a, MsgPos b) { return start(a) < start(b); };
  if (!std::is_sorted(positions.begin(), positions.end(), before))
    std::stable_sort(positions.begin(), positions.end(), before);
}

// A sweep over spans in the order of their starts. Invariant: `holder` is
// the position, among those swept, whose span reaches furthest; a span that
// starts before that end shares bytes with it (and with every other it
// shares bytes with, the holder shares bytes too, so each such pair meets
// the holder once). `settle(holder, current)` decides each such pair by
// marking the loser or losers in `lost`.
template <typename Start, typename End, typename Settle>
void SweepOverlaps(const std::vector<MsgPos>& by_start, Start start, End end, Settle settle) {
  bool have = false;
  MsgPos holder = 0;
  for (const MsgPos n : by_start) {
    if (have && start(n) < end(holder)) settle(holder, n);
    if (!have || end(n) > end(holder)) holder = n;
    have = true;
  }
}

}  // namespace

// The common case, in one pass over the index: every candidate's header
// begins at or after the end of the one before, and so does its text (a
// base stored in index order, unused bytes allowed). No two share a byte,
// so every candidate is sound, and the lists come out sorted. False, with
// the core left empty, as soon as a candidate breaks that order.
bool SoundCore::FindInOrder(Recovery& rec) {
  Base& base = rec.base;
  uint64_t hdr_end = 0, txt_end = 0;
  texts_as_headers_ = true;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    const uint32_t h = base.HdrOffset(n);
    if (!LeadsToWholeHeader(rec, n) || base.Header(h).MsgNum() != rec.chk.MsgNumber(n)) continue;
    const Place p = PlaceOfCandidate(base, n);
    const bool has_text = p.txt_end > p.txt;
    if (p.hdr < hdr_end || (has_text && p.txt < txt_end)) {
      sound_.assign(size_t{base.jdx_num} + 1, false);
      by_header_.clear();
      by_text_.clear();
      return false;
    }
    hdr_end = p.hdr_end;
    sound_[n] = true;
    // While every sound header has a text, in the same order, one list
    // serves both; the first empty text starts the list of texts.
    if (!has_text && texts_as_headers_) {
      by_text_ = by_header_;
      texts_as_headers_ = false;
    }
    by_header_.push_back(h);
    if (has_text) {
      txt_end = p.txt_end;
      if (!texts_as_headers_) by_text_.push_back(h);
    }
  }
  return true;
}

void SoundCore::Find(Recovery& rec) {
  Base& base = rec.base;
  base_ = &base;
  sound_.assign(size_t{base.jdx_num} + 1, false);
  by_header_.clear();
  by_text_.clear();
  texts_as_headers_ = false;
  if (FindInOrder(rec)) return;
  texts_as_headers_ = false;

  // The candidates: records that lead to a whole header of their own.
  std::vector<MsgPos> candidates;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    const uint32_t h = base.HdrOffset(n);
    if (LeadsToWholeHeader(rec, n) && base.Header(h).MsgNum() == rec.chk.MsgNumber(n)) candidates.push_back(n);
  }
  const auto hdr_start = [&](MsgPos n) { return PlaceOfCandidate(base, n).hdr; };
  const auto hdr_end = [&](MsgPos n) { return PlaceOfCandidate(base, n).hdr_end; };
  const auto txt_start = [&](MsgPos n) { return PlaceOfCandidate(base, n).txt; };
  const auto txt_end = [&](MsgPos n) { return PlaceOfCandidate(base, n).txt_end; };
  std::vector<bool> lost(size_t{base.jdx_num} + 1, false);

  // Headers: a header that starts inside another's fixed part leaves both
  // in doubt; one that starts inside another's subfield area is bytes of
  // that area (a subfield there holds them, since the area's subfields
  // tile around them).
  SortBy(candidates, hdr_start);
  SweepOverlaps(candidates, hdr_start, hdr_end, [&](MsgPos holder, MsgPos n) {
    lost[n] = true;
    if (hdr_start(n) < hdr_start(holder) + kHeaderSize) lost[holder] = true;
  });

  // Texts (an empty text takes no byte). Each end of a text is evidence of
  // its place: a start where a text may begin (TextMayBeginAt, or right
  // where another text ends), an end where a text may end (TextMayEndAt, or
  // right where another text begins). Of
  // two texts that share bytes, the one with more of that evidence keeps
  // its place: the other's reference or length was damaged, and its ends
  // fall inside the bytes of a line. On equal evidence, the later one keeps
  // its place when it begins where a text may and the other does not start
  // with it (that one's length ran over it); the earlier one when only it
  // begins so; else neither.
  std::vector<MsgPos> with_text;
  for (const MsgPos n : candidates)
    if (txt_end(n) > txt_start(n)) with_text.push_back(n);
  std::vector<uint64_t> starts, ends;
  for (const MsgPos n : with_text) {
    starts.push_back(txt_start(n));
    ends.push_back(txt_end(n));
  }
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  const auto begins = [&](MsgPos n) {
    return TextMayBeginAt(base, txt_start(n)) || std::binary_search(ends.begin(), ends.end(), txt_start(n));
  };
  const auto ends_well = [&](MsgPos n) {
    return TextMayEndAt(base, txt_end(n)) || std::binary_search(starts.begin(), starts.end(), txt_end(n));
  };
  SortBy(with_text, txt_start);
  SweepOverlaps(with_text, txt_start, txt_end, [&](MsgPos holder, MsgPos n) {
    const bool same_start = txt_start(n) == txt_start(holder);
    const bool later_begins = !same_start && begins(n);
    const bool earlier_begins = begins(holder);
    const int later = int{later_begins} + int{ends_well(n)};
    const int earlier = int{earlier_begins} + int{ends_well(holder)};
    if (later != earlier) {
      lost[later > earlier ? holder : n] = true;
      return;
    }
    if (!later_begins) lost[n] = true;
    if (later_begins || !earlier_begins) lost[holder] = true;
  });

  for (const MsgPos n : candidates) sound_[n] = !lost[n];
  for (const MsgPos n : candidates)
    if (!lost[n]) by_header_.push_back(base.HdrOffset(n));
  for (const MsgPos n : with_text)
    if (!lost[n]) by_text_.push_back(base.HdrOffset(n));
}

namespace {

// The spans of the sound header at `h`.
uint64_t HdrEndOf(const Base& base, uint32_t h) {
  return uint64_t{h} + kHeaderSize + static_cast<uint64_t>(base.Header(h).SubfieldLen());
}
uint64_t TxtOf(const Base& base, uint32_t h) { return static_cast<uint64_t>(base.Header(h).TxtOffset()); }
uint64_t TxtEndOf(const Base& base, uint32_t h) {
  return TxtOf(base, h) + static_cast<uint64_t>(base.Header(h).TxtLen());
}

// The partition point of `list` under `below` (true for a prefix of the
// list, false for the rest), searched outward from `*hint`, where the last
// search ended, with steps that double; `*hint` becomes the answer. The
// passes ask about bytes in the order they work through them, so the answer
// is mostly a step or two away, among headers just read, where a search
// from the middle would read a header far off at every step. The answer is
// the same wherever the hint stands.
template <typename Below>
size_t PartitionNear(const std::vector<uint32_t>& list, size_t* hint, Below below) {
  size_t lo = 0;
  size_t hi = list.size();  // the answer lies in [lo, hi]
  const size_t h = std::min(*hint, list.size());
  if (h == 0 || below(list[h - 1])) {
    // Every entry before h is below: gallop forward from h.
    lo = h;
    size_t step = 1;
    while (lo + step <= list.size() && below(list[lo + step - 1])) {
      lo += step;
      step *= 2;
    }
    hi = std::min(lo + step - 1, list.size());
  } else {
    // The entry before h is not: gallop back from h - 1.
    hi = h - 1;
    size_t step = 1;
    while (hi >= step && !below(list[hi - step])) {
      hi -= step;
      step *= 2;
    }
    lo = hi >= step ? hi - step + 1 : 0;
  }
  const auto at = std::partition_point(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                       list.begin() + static_cast<std::ptrdiff_t>(hi), below);
  *hint = static_cast<size_t>(at - list.begin());
  return *hint;
}

// Whether [from, to) meets a span of the disjoint spans listed by their
// starts: only the last span that starts before `to` can.
template <typename Start, typename End>
bool MeetsSpan(const std::vector<uint32_t>& by_start, size_t* hint, uint64_t from, uint64_t to, Start start, End end) {
  if (to <= from) return false;
  const size_t after = PartitionNear(by_start, hint, [&](uint32_t h) { return start(h) < to; });
  return after != 0 && end(by_start[after - 1]) > from;
}

}  // namespace

// A core not yet found holds no message: nothing is taken.
bool SoundCore::OverlapsHeader(uint64_t from, uint64_t to) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  return MeetsSpan(
      by_header_, &header_hint_, from, to, [](uint32_t h) { return uint64_t{h}; },
      [&](uint32_t h) { return HdrEndOf(base, h); });
}

bool SoundCore::OverlapsText(uint64_t from, uint64_t to) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  return MeetsSpan(
      TextList(), &text_hint_, from, to, [&](uint32_t h) { return TxtOf(base, h); },
      [&](uint32_t h) { return TxtEndOf(base, h); });
}

bool SoundCore::TakenBy(uint32_t offset) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  // A sound header takes only its own bytes.
  const size_t at = PartitionNear(by_header_, &header_hint_, [&](uint32_t h) { return h < offset; });
  if (at < by_header_.size() && by_header_[at] == offset) return false;
  const HeaderView h = base.Header(offset);
  const int64_t area = h.SubfieldLen();
  const uint64_t hdr_end = uint64_t{offset} + kHeaderSize + static_cast<uint64_t>(area < 0 ? 0 : area);
  if (OverlapsHeader(offset, hdr_end)) return true;
  const int64_t txt = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (txt < 0 || len <= 0) return false;
  return OverlapsText(static_cast<uint64_t>(txt), static_cast<uint64_t>(txt) + static_cast<uint64_t>(len));
}

uint64_t SoundCore::NextTextStart(uint64_t from, uint64_t none) const {
  if (base_ == nullptr) return none;
  const Base& base = *base_;
  const std::vector<uint32_t>& texts = TextList();
  const size_t at = PartitionNear(texts, &text_hint_, [&](uint32_t h) { return TxtOf(base, h) < from; });
  return at == texts.size() ? none : TxtOf(base, texts[at]);
}

}  // namespace basvet
