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
// so every candidate is sound, and the index orders them by header and by
// text alike. False, with `sound` left clear, as soon as a candidate
// breaks that order.
bool SoundCore::FindInOrder(Recovery& rec, std::vector<bool>* sound) {
  Base& base = rec.base;
  uint64_t hdr_end = 0, txt_end = 0;
  std::vector<bool> with_text;  // started at the first empty text
  bool some_empty = false;
  for (MsgPos n = 1; n <= base.jdx_num; ++n) {
    base.PrefetchHeaderOf(n + Base::kPrefetchAhead);
    const uint32_t h = base.HdrOffset(n);
    if (!LeadsToWholeHeader(rec, n) || base.Header(h).MsgNum() != rec.chk.MsgNumber(n)) continue;
    const Place p = PlaceOfCandidate(base, n);
    const bool has_text = p.txt_end > p.txt;
    if (p.hdr < hdr_end || (has_text && p.txt < txt_end)) {
      sound->assign(size_t{base.jdx_num} + 1, false);
      return false;
    }
    hdr_end = p.hdr_end;
    (*sound)[n] = true;
    // While every sound header has a text, the sound positions are the
    // texts' too; the first empty text starts a set of their own.
    if (!has_text && !some_empty) {
      with_text = *sound;
      with_text[n] = false;
      some_empty = true;
    }
    if (has_text) {
      txt_end = p.txt_end;
      if (some_empty) with_text[n] = true;
    }
  }
  sound_ = PositionBits(*sound);
  texts_as_headers_ = !some_empty;
  if (some_empty) with_text_ = PositionBits(with_text);
  return true;
}

void SoundCore::Find(Recovery& rec) {
  Base& base = rec.base;
  base_ = &base;
  sound_ = PositionBits();
  with_text_ = PositionBits();
  listed_ = false;
  std::vector<uint32_t>().swap(by_header_);
  std::vector<uint32_t>().swap(by_text_);
  texts_as_headers_ = false;
  header_hint_ = text_hint_ = 0;
  std::vector<bool> sound(size_t{base.jdx_num} + 1, false);
  if (FindInOrder(rec, &sound)) return;
  listed_ = true;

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

  for (const MsgPos n : candidates) sound[n] = !lost[n];
  sound_ = PositionBits(sound);
  for (const MsgPos n : candidates)
    if (!lost[n]) by_header_.push_back(base.HdrOffset(n));
  for (const MsgPos n : with_text)
    if (!lost[n]) by_text_.push_back(base.HdrOffset(n));
}

void SoundCore::KeepOffsets() {
  if (listed_) return;
  by_header_.reserve(sound_.count());
  for (uint64_t n = sound_.AtOrAfter(0); n != PositionBits::kNone; n = sound_.AtOrAfter(n + 1))
    by_header_.push_back(base_->HdrOffset(static_cast<MsgPos>(n)));
  if (!texts_as_headers_) {
    by_text_.reserve(with_text_.count());
    for (uint64_t n = with_text_.AtOrAfter(0); n != PositionBits::kNone; n = with_text_.AtOrAfter(n + 1))
      by_text_.push_back(base_->HdrOffset(static_cast<MsgPos>(n)));
  }
  with_text_ = PositionBits();
  listed_ = true;
  header_hint_ = text_hint_ = 0;  // list indexes from here on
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

}  // namespace

// The sound headers in one order: listed by offset, or (in index order) as
// the members of a set of positions whose records lead to them. A place in
// it is a list index, or a position; End() is past the last.
struct SoundOrder {
  const Base* base = nullptr;
  const std::vector<uint32_t>* list = nullptr;  // when listed
  const PositionBits* members = nullptr;        // else
  uint64_t* hint = nullptr;                     // where the last search of this order ended

  uint64_t End() const { return list != nullptr ? list->size() : members->universe(); }
  // The header at `place`, which is not End().
  uint32_t At(uint64_t place) const {
    return list != nullptr ? (*list)[place] : base->HdrOffset(static_cast<MsgPos>(place));
  }
  // The place before `place`; false at the first.
  bool Before(uint64_t place, uint64_t* before) const {
    if (place == 0) return false;
    if (list != nullptr) {
      *before = place - 1;
      return true;
    }
    *before = members->AtOrBefore(place - 1);
    return *before != PositionBits::kNone;
  }
};

SoundOrder SoundCore::Headers() const {
  if (listed_) return {base_, &by_header_, nullptr, &header_hint_};
  return {base_, nullptr, &sound_, &header_hint_};
}

SoundOrder SoundCore::Texts() const {
  if (listed_) return {base_, texts_as_headers_ ? &by_header_ : &by_text_, nullptr, &text_hint_};
  return {base_, nullptr, texts_as_headers_ ? &sound_ : &with_text_, &text_hint_};
}

namespace {

// The first p in [lo, hi] with not_below(p), which holds at hi; not_below
// is false and then true along [lo, hi].
template <typename NotBelow>
uint64_t FirstNotBelow(uint64_t lo, uint64_t hi, NotBelow not_below) {
  // Invariant: the answer lies in [lo, hi].
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (not_below(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The first p in [0, end] with not_below(p) (which holds at end), searched
// outward from `*hint`, where the last search ended, with steps that
// double; `*hint` becomes the answer. The passes ask about bytes in the
// order they work through them, so the answer is mostly a step or two
// away, among headers just read, where a search from the middle would read
// a header far off at every step. The answer is the same wherever the hint
// stands.
template <typename NotBelow>
uint64_t GallopFromHint(uint64_t end, uint64_t* hint, NotBelow not_below) {
  const uint64_t h = std::min(*hint, end);
  uint64_t lo = 0, hi = end;  // the answer lies in [lo, hi]
  uint64_t step = 1;
  if (h == 0 || !not_below(h - 1)) {
    // Every p before h is below: gallop forward from h.
    lo = h;
    while (lo + step <= end && !not_below(lo + step - 1)) {
      lo += step;
      step *= 2;
    }
    hi = std::min(lo + step - 1, end);
  } else {
    // p = h - 1 is not: gallop back from it.
    hi = h - 1;
    while (hi >= step && not_below(hi - step)) {
      hi -= step;
      step *= 2;
    }
    lo = hi >= step ? hi - step + 1 : 0;
  }
  *hint = FirstNotBelow(lo, hi, not_below);
  return *hint;
}

// The first place of `order` whose header is not `below` (true for the
// headers of a prefix of the order, false for the rest), or End().
// Listed, the places are searched themselves. In index order they are the
// set's members, and the search runs over every position p, asking of the
// first member at or after it: that question is false and then true along
// the positions as well, and the first position it holds at is the answer.
template <typename Below>
uint64_t PartitionNear(const SoundOrder& order, Below below) {
  if (order.list != nullptr)
    return GallopFromHint(order.End(), order.hint, [&](uint64_t i) { return i == order.End() || !below(order.At(i)); });
  const PositionBits& members = *order.members;
  const uint64_t p = GallopFromHint(order.End(), order.hint, [&](uint64_t q) {
    if (q == order.End()) return true;
    const uint64_t n = members.AtOrAfter(q);
    return n == PositionBits::kNone || !below(order.At(n));
  });
  const uint64_t n = p == order.End() ? PositionBits::kNone : members.AtOrAfter(p);
  return n == PositionBits::kNone ? order.End() : n;
}

// Whether [from, to) meets a span of the disjoint spans of `order` (ordered
// by their starts): only the last span that starts before `to` can.
template <typename Start, typename End>
bool MeetsSpan(const SoundOrder& order, uint64_t from, uint64_t to, Start start, End end) {
  if (to <= from) return false;
  const uint64_t after = PartitionNear(order, [&](uint32_t h) { return start(h) < to; });
  uint64_t last = 0;
  return order.Before(after, &last) && end(order.At(last)) > from;
}

}  // namespace

// A core not yet found holds no message: nothing is taken.
bool SoundCore::OverlapsHeader(uint64_t from, uint64_t to) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  return MeetsSpan(
      Headers(), from, to, [](uint32_t h) { return uint64_t{h}; }, [&](uint32_t h) { return HdrEndOf(base, h); });
}

bool SoundCore::OverlapsText(uint64_t from, uint64_t to) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  return MeetsSpan(
      Texts(), from, to, [&](uint32_t h) { return TxtOf(base, h); }, [&](uint32_t h) { return TxtEndOf(base, h); });
}

bool SoundCore::TakenBy(uint32_t offset) const {
  if (base_ == nullptr) return false;
  const Base& base = *base_;
  // A sound header takes only its own bytes.
  const SoundOrder headers = Headers();
  const uint64_t at = PartitionNear(headers, [&](uint32_t h) { return h < offset; });
  if (at != headers.End() && headers.At(at) == offset) return false;
  const HeaderView h = base.Header(offset);
  const int64_t area = h.SubfieldLen();
  const uint64_t hdr_end = uint64_t{offset} + kHeaderSize + static_cast<uint64_t>(area < 0 ? 0 : area);
  if (OverlapsHeader(offset, hdr_end)) return true;
  const int64_t txt = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (txt < 0 || len <= 0) return false;
  return OverlapsText(static_cast<uint64_t>(txt), static_cast<uint64_t>(txt) + static_cast<uint64_t>(len));
}

bool SoundCore::HeaderBefore(uint32_t offset, uint32_t* found) const {
  if (base_ == nullptr) return false;
  const SoundOrder headers = Headers();
  const uint64_t at = PartitionNear(headers, [&](uint32_t h) { return h < offset; });
  uint64_t before = 0;
  if (!headers.Before(at, &before)) return false;
  *found = headers.At(before);
  return true;
}

bool SoundCore::HeaderAfter(uint32_t offset, uint32_t* found) const {
  if (base_ == nullptr) return false;
  const SoundOrder headers = Headers();
  const uint64_t at = PartitionNear(headers, [&](uint32_t h) { return h <= offset; });
  if (at == headers.End()) return false;
  *found = headers.At(at);
  return true;
}

uint64_t SoundCore::NextTextStart(uint64_t from, uint64_t none) const {
  if (base_ == nullptr) return none;
  const Base& base = *base_;
  const SoundOrder texts = Texts();
  const uint64_t at = PartitionNear(texts, [&](uint32_t h) { return TxtOf(base, h) < from; });
  return at == texts.End() ? none : TxtOf(base, texts.At(at));
}

}  // namespace basvet
