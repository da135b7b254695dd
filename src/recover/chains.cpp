#include "recover/chains.h"

#include <algorithm>
#include <iterator>

#include "recover/recovery.h"

namespace basvet {

template <typename T>
uint32_t ChainList::Pool<T>::Allocate() {
  // Ids only grow: every chain but the start chain comes from a split,
  // which takes a message out of the chains for good, and kept bounds are
  // handed out at most once for each change of a chain; so fewer ids are
  // handed out than a few times the index's records, far below 2^32.
  if ((used_ >> kBlockBits) == blocks_.size()) {
    blocks_.push_back(std::make_unique<T[]>(kBlockSize));
    live_.push_back(0);
  }
  ++live_[used_ >> kBlockBits];
  return used_++;
}

template <typename T>
void ChainList::Pool<T>::Free(uint32_t id) {
  const uint32_t block = id >> kBlockBits;
  // A block still handing out slots stays, empty or not.
  if (--live_[block] == 0 && block < (used_ >> kBlockBits)) blocks_[block].reset();
}

ChainList::ChainList() {
  const ChainId head = records_.Allocate();  // id 0: the head record
  records_[head] = kHasRange | ranges_.Allocate();
  RangeOf(records_[head]) = Range{0, 0, kFromNeighbours, kNil};
}

ChainList::ChainList(const Base& base, const SoundCore& sound) : ChainList() {
  base_ = &base;
  sound_ = &sound;
}

namespace {

// The bounds message n sets for the chain that starts right after it: past
// its header with its subfields, and past its text. 32-bit unsigned
// arithmetic; an end past 2^32 wraps on purpose, as the split computes it.
void BoundsAfter(const Base& base, MsgPos n, uint32_t* jhr_from, uint32_t* jdt_from) {
  const uint32_t h = base.HdrOffset(n);
  const HeaderView hdr = base.Header(h);
  *jhr_from = h + kHeaderSize + static_cast<uint32_t>(hdr.SubfieldLen());
  *jdt_from = static_cast<uint32_t>(hdr.TxtOffset()) + static_cast<uint32_t>(hdr.TxtLen());
}

// The bounds message n sets for the chain that ends right before it: before
// its header and before its text (a bound before offset 0 wraps to
// 0xFFFFFFFF on purpose).
void BoundsBefore(const Base& base, MsgPos n, uint32_t* jhr_to, uint32_t* jdt_to) {
  const uint32_t h = base.HdrOffset(n);
  *jhr_to = h - 1;
  *jdt_to = static_cast<uint32_t>(base.Header(h).TxtOffset()) - 1;
}

}  // namespace

// A sound message's record leads to its whole header, and no pass moves
// that record or changes that header's lengths or text reference while
// chains are kept (the re-deletion comes after the repair, and only the
// message ranges are asked for then); so bounds read from it now are the
// bounds read from it later.
bool ChainList::BoundsFromNeighbours(const Chain& c) const {
  if (sound_ == nullptr || c.msg_from < 2 || c.msg_to == UINT32_MAX) return false;
  const MsgPos below = c.msg_from - 1;
  const MsgPos above = c.msg_to + 1;
  if (!sound_->Has(below) || !sound_->Has(above)) return false;
  uint32_t jhr_from = 0, jdt_from = 0, jhr_to = 0, jdt_to = 0;
  BoundsAfter(*base_, below, &jhr_from, &jdt_from);
  BoundsBefore(*base_, above, &jhr_to, &jdt_to);
  return jhr_from == c.jhr_from && jdt_from == c.jdt_from && jhr_to == c.jhr_to && jdt_to == c.jdt_to;
}

Chain ChainList::WithNeighboursBounds(ChainId id, MsgPos from, MsgPos to, ChainId next) const {
  Chain c;
  c.msg_from = from;
  c.msg_to = to;
  c.next = next;
  if (id == kHead) return c;
  BoundsAfter(*base_, from - 1, &c.jhr_from, &c.jdt_from);
  BoundsBefore(*base_, to + 1, &c.jhr_to, &c.jdt_to);
  return c;
}

void ChainList::Store(ChainId id, const Chain& c, ChainId next) {
  const bool from_neighbours = BoundsFromNeighbours(c);
  if (from_neighbours && c.msg_from == c.msg_to) return KeepSingle(id, c.msg_from, next);
  if (pending_ == id) pending_ = kNil;
  uint32_t& r = records_[id];
  if (IsSingle(r)) {
    // Fewer ranges are handed out than chains are changed or linked anew,
    // far below 2^31.
    r = kHasRange | ranges_.Allocate();
    RangeOf(r).bounds = kFromNeighbours;
  }
  Range& e = RangeOf(r);
  e.msg_from = c.msg_from;
  e.msg_to = c.msg_to;
  e.next = next;
  if (from_neighbours) {
    DropBounds(e);
    return;
  }
  if (e.bounds == kFromNeighbours) e.bounds = bounds_.Allocate();
  bounds_[e.bounds] = Bounds{c.jhr_from, c.jhr_to, c.jdt_from, c.jdt_to};
}

void ChainList::KeepSingle(ChainId id, MsgPos n, ChainId next) {
  DropRange(records_[id]);
  records_[id] = n;
  if (next != kNil && next == LiveAfter(id)) {
    if (pending_ == id) pending_ = kNil;
    return;
  }
  if (pending_ != kNil && pending_ != id) GiveRange(pending_, pending_next_);
  pending_ = id;
  pending_next_ = next;
}

void ChainList::GiveRange(ChainId id, ChainId next) {
  uint32_t& r = records_[id];
  const MsgPos n = r;
  r = kHasRange | ranges_.Allocate();
  RangeOf(r) = Range{n, n, kFromNeighbours, next};
  if (pending_ == id) pending_ = kNil;
}

// Without reading the bounds again: a chain kept as a Range with the bounds
// its neighbours set had them checked when they were stored.
void ChainList::Relink(ChainId id, ChainId next) {
  const uint32_t r = records_[id];
  if (IsSingle(r)) return KeepSingle(id, r, next);
  Range& e = RangeOf(r);
  e.next = next;
  if (id != kHead && e.msg_from == e.msg_to && e.bounds == kFromNeighbours && next != kNil && next == LiveAfter(id))
    KeepSingle(id, e.msg_from, next);
}

void ChainList::DropRange(uint32_t& r) {
  if (IsSingle(r)) return;
  DropBounds(RangeOf(r));
  ranges_.Free(r & ~kHasRange);
  r = 0;
}

void ChainList::DropBounds(Range& e) {
  if (e.bounds == kFromNeighbours) return;
  bounds_.Free(e.bounds);
  e.bounds = kFromNeighbours;
}

void ChainList::Set(ChainId id, const Chain& c) { Store(id, c, Next(id)); }

ChainId ChainList::InsertAfter(ChainId prev, const Chain& c) {
  const ChainId next = Next(prev);
  const ChainId id = records_.Allocate();
  records_[id] = 0;
  Store(id, c, next);
  Relink(prev, id);
  ++live_;
  return id;
}

// The slot is marked freed before the chain before it is linked anew, so
// that a link to the slot after it can be implied.
void ChainList::RemoveAfter(ChainId prev) {
  const ChainId id = Next(prev);
  const ChainId next = Next(id);
  // The finger must never name a freed slot, nor the pending link.
  if (finger_ == id) finger_ = prev;
  if (pending_ == id) pending_ = kNil;
  DropRange(records_[id]);
  records_[id] = kFreed;
  records_.Free(id);
  Relink(prev, next);
  --live_;
}

ChainList::Found ChainList::Find(MsgPos n) {
  // Chains are ordered and disjoint, so every chain before the finger ends
  // below n when the finger itself does; otherwise start from the head.
  ChainId prev = (finger_ != kHead && MsgTo(finger_) < n) ? finger_ : kHead;
  ChainId c = Next(prev);
  while (c != kNil) {
    // Each record read once: its range, and its link when it goes on.
    const uint32_t r = records_[c];
    const Range* e = IsSingle(r) ? nullptr : &RangeOf(r);
    const MsgPos to = e != nullptr ? e->msg_to : r;
    if (to >= n) {
      finger_ = prev;
      const MsgPos from = e != nullptr ? e->msg_from : r;
      return {prev, from <= n ? c : kNil};
    }
    prev = c;
    c = e != nullptr ? e->next : (c == pending_ ? pending_next_ : LiveAfter(c));
  }
  finger_ = prev;
  return {prev, kNil};
}

void ChainList::Clear() {
  while (First() != kNil) RemoveAfter(kHead);
  finger_ = kHead;
}

void PrefetchChainAhead(const Base& base, const ChainList& chains, ChainId prev) {
  constexpr int kAhead = 4;
  ChainId c = prev;
  for (int i = 0; i < kAhead && c != kNil; ++i) c = chains.Next(c);
  if (c == kNil) return;
  const MsgPos first = chains.MsgFrom(c);
  base.PrefetchHeaderOf(first - 1);
  base.PrefetchHeaderOf(first);
  base.PrefetchHeaderOf(chains.MsgTo(c) + 1);
}

void InitChains(Recovery& rec) {
  const Base& base = rec.base;
  Chain start;
  start.msg_from = 1;
  start.msg_to = base.jdx_num;  // 0 for an empty index: the chain holds nothing
  // The header-info block holds no message header.
  start.jhr_from = base.jhr_size < kHeaderInfoSize ? base.jhr_size : kHeaderInfoSize;
  // The last byte of the file. An empty file has none, and its window must
  // leave no room for a header, as a file that ends inside the header-info
  // block leaves none; 0 - 1 would wrap to the largest window there is.
  start.jhr_to = base.jhr_size == 0 ? 0 : base.jhr_size - 1;
  start.jdt_from = 0;
  start.jdt_to = base.jdt_size - 1;
  rec.chains.Clear();
  rec.chains.InsertAfter(kHead, start);
  rec.counters = RunCounters{};
  rec.counters.unresolved = static_cast<int32_t>(base.jdx_num);
  rec.resolved.Reset(size_t{base.jdx_num} + 1);
}

void PlacedTexts::Run::Append(uint64_t f, uint64_t t) {
  while (f < t) {
    const uint64_t piece = std::min(t - f, kMaxLen);
    from.push_back(static_cast<uint32_t>(f));
    len.push_back(static_cast<uint16_t>(piece));
    f += piece;
  }
}

void PlacedTexts::Run::ExtendLast(uint64_t t) {
  const uint64_t end = LastEnd();
  const uint64_t grow = std::min(t - end, kMaxLen - len.back());
  len.back() = static_cast<uint16_t>(len.back() + grow);
  Append(end + grow, t);
}

void PlacedTexts::Run::Take(uint64_t f, uint64_t t) {
  if (empty() || f > LastEnd())
    Append(f, t);
  else if (t > LastEnd())
    ExtendLast(t);
}

void PlacedTexts::Add(uint64_t from, uint64_t to) {
  if (from >= to) return;
  if (!runs_.empty() && (runs_.back().empty() || from >= runs_.back().from.back())) {
    runs_.back().Take(from, to);
    return;
  }
  runs_.emplace_back();
  runs_.back().Append(from, to);
  if (runs_.size() > kMaxRuns) Merge();
}

// Every run merged into one, overlapping and touching spans joined.
void PlacedTexts::Merge() {
  std::vector<std::pair<uint64_t, uint64_t>> all;
  for (const Run& run : runs_)
    for (size_t i = 0; i < run.size(); ++i) all.emplace_back(run.from[i], run.End(i));
  std::sort(all.begin(), all.end());
  Run joined;
  for (const auto& [f, t] : all) joined.Take(f, t);
  runs_.clear();
  runs_.push_back(std::move(joined));
}

bool PlacedTexts::Overlaps(uint64_t from, uint64_t to) const {
  if (from >= to) return false;
  for (const Run& run : runs_) {
    // Most questions are about texts past every span of a run (the passes
    // place texts as they go, and ask about those ahead): no search then.
    if (run.empty() || run.LastEnd() <= from || run.from.front() >= to) continue;
    // The last span that starts before `to` is the only one of the run that
    // can reach past `from`.
    const size_t after = static_cast<size_t>(
        std::partition_point(run.from.begin(), run.from.end(), [&](uint32_t f) { return f < to; }) - run.from.begin());
    if (after > 0 && run.End(after - 1) > from) return true;
  }
  return false;
}

uint64_t PlacedTexts::NextStart(uint64_t from, uint64_t none) const {
  uint64_t next = none;
  for (const Run& run : runs_) {
    if (run.empty() || run.LastEnd() <= from) continue;  // every span ends before `from`
    const size_t after = static_cast<size_t>(
        std::partition_point(run.from.begin(), run.from.end(), [&](uint32_t f) { return f <= from; }) -
        run.from.begin());
    if (after > 0 && run.End(after - 1) > from) return from;
    if (after < run.size()) next = std::min<uint64_t>(next, run.from[after]);
  }
  return next;
}

size_t PlacedTexts::spans() const {
  size_t n = 0;
  for (const Run& run : runs_) n += run.size();
  return n;
}

void NotePlacedText(Recovery& rec, MsgPos n) {
  if (rec.sound.Has(n)) return;  // the sound core holds it already
  const HeaderView h = rec.base.Header(rec.base.HdrOffset(n));
  const int64_t t = h.TxtOffset();
  const int64_t len = h.TxtLen();
  if (t < 0 || len <= 0) return;
  rec.placed_texts.Add(static_cast<uint64_t>(t), static_cast<uint64_t>(t) + static_cast<uint64_t>(len));
}

void MarkResolved(Recovery& rec, MsgPos n) {
  rec.resolved.Insert(n);
  --rec.counters.unresolved;
}

// SplitChain tests only n's text against the chain's window: a text outside
// it leaves the chain as it was. The header bounds are taken from the header
// wherever it lies. Taking the first or last message narrows the chain from
// that end; a message inside it cuts the chain in two, with the new lower
// part inserted before the old record, which keeps the upper part.
bool SplitChain(Recovery& rec, MsgPos n) {
  const ChainList::Found found = rec.chains.Find(n);
  if (found.chain == kNil) {
    --rec.counters.unresolved;
    return true;
  }
  return SplitFoundChain(rec, n, found, rec.chains[found.chain]);
}

bool SplitFoundChain(Recovery& rec, MsgPos n, const ChainList::Found& found, Chain c) {
  --rec.counters.unresolved;

  // Bounds of message n in 32-bit unsigned arithmetic; a bound before
  // offset 0 wraps to 0xFFFFFFFF on purpose.
  const uint32_t h = rec.base.HdrOffset(n);
  const HeaderView hdr = rec.base.Header(h);
  const uint32_t h_end = h + kHeaderSize + static_cast<uint32_t>(hdr.SubfieldLen());
  const uint32_t t = static_cast<uint32_t>(hdr.TxtOffset());
  const uint32_t t_end = t + static_cast<uint32_t>(hdr.TxtLen());

  if (t_end < t || t < c.jdt_from || t_end - 1 > c.jdt_to) return false;

  if (c.msg_from == c.msg_to) {
    rec.chains.RemoveAfter(found.prev);
    return true;
  }
  if (n == c.msg_from) {
    c.msg_from = n + 1;
    c.jhr_from = h_end;
    c.jdt_from = t_end;
  } else if (n == c.msg_to) {
    c.msg_to = n - 1;
    c.jhr_to = h - 1;
    c.jdt_to = t - 1;
  } else {
    Chain lower = c;
    lower.msg_to = n - 1;
    lower.jhr_to = h - 1;
    lower.jdt_to = t - 1;
    c.msg_from = n + 1;
    c.jhr_from = h_end;
    c.jdt_from = t_end;
    rec.chains.InsertAfter(found.prev, lower);
  }
  rec.chains.Set(found.chain, c);
  return true;
}

void FreeChains(Recovery& rec) { rec.chains.Clear(); }

}  // namespace basvet
