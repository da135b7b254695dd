#include "recover/census.h"

#include <algorithm>
#include <cstring>

#include "recover/sound_core.h"

namespace basvet {

void Census::Clear() {
  groups_.clear();
  chunks_.clear();
  size_ = 0;
  hint_ = 0;
  entry_hint_ = 0;
  taken_ = true;
  sound_ = nullptr;
}

void Census::TakeBeside(const Base& base, const SoundCore& sound) {
  Clear();
  sound_ = &sound;
  if (base.jhr_size < kHeaderInfoSize + kHeaderSize) return;
  const uint64_t last = uint64_t{base.jhr_size} - kHeaderSize;
  // Every sound header starts with a signature at or after the end of the
  // header-info block and has its fixed part inside the file: it is one of
  // the starts the walk meets, and is passed over there.
  uint64_t p = NextSignature(base, kHeaderInfoSize, last);
  sound.ForEachHeader([&](uint32_t h) {
    for (; p < h && p <= last; p = NextSignature(base, p + 1, last)) Add(static_cast<uint32_t>(p));
    if (p == h) p = NextSignature(base, p + 1, last);
  });
  for (; p <= last; p = NextSignature(base, p + 1, last)) Add(static_cast<uint32_t>(p));
}

void Census::Add(uint32_t offset) {
  // Offsets come in ascending order. A chunk is left unset until its
  // entries are added: its untouched pages cost nothing.
  const bool chunk_starts = (size_ & (kChunk - 1)) == 0;
  if (chunk_starts) chunks_.push_back(std::unique_ptr<uint16_t[]>(new uint16_t[kChunk]));
  if (chunk_starts || offset - groups_.back().base > 0xFFFFu || size_ - groups_.back().first >= kGroupMax)
    groups_.push_back({offset, static_cast<uint32_t>(size_)});
  chunks_.back()[size_ & (kChunk - 1)] = static_cast<uint16_t>(offset - groups_.back().base);
  ++size_;
}

size_t Census::FirstInGroupAtOrAfter(size_t g, uint64_t offset) const {
  const uint64_t distance = offset - groups_[g].base;
  if (distance > 0xFFFFu) return EndOf(g);
  // The group lies in one chunk: its distances are one array.
  const size_t first = groups_[g].first;
  const size_t end = EndOf(g);
  const auto d = static_cast<uint16_t>(distance);
  // As with the groups, the last answer or the one after it is usually
  // right again.
  for (const size_t i : {entry_hint_, entry_hint_ + 1})
    if (i >= first && i <= end && (i == first || Distance(i - 1) < d) && (i == end || Distance(i) >= d))
      return entry_hint_ = i;
  const uint16_t* const from = DistanceAt(first);
  const uint16_t* const to = from + (end - first);
  entry_hint_ = first + static_cast<size_t>(std::lower_bound(from, to, d) - from);
  return entry_hint_;
}

bool Census::EndsGroupsAtOrBefore(size_t g, uint64_t offset) const {
  return g <= groups_.size() && (g == 0 || groups_[g - 1].base <= offset) &&
         (g == groups_.size() || groups_[g].base > offset);
}

size_t Census::GroupsAtOrBefore(uint64_t offset) const {
  // The passes ask about offsets that mostly move forward a little at a
  // time: the last answer, or the one after it, is usually right again.
  if (EndsGroupsAtOrBefore(hint_, offset)) return hint_;
  if (EndsGroupsAtOrBefore(hint_ + 1, offset)) return ++hint_;
  const auto after =
      std::upper_bound(groups_.begin(), groups_.end(), offset, [](uint64_t o, const Group& g) { return o < g.base; });
  hint_ = static_cast<size_t>(after - groups_.begin());
  return hint_;
}

bool Census::ListedAtOrAfter(uint64_t offset, uint32_t* found) const {
  // The last group that starts at or before offset; the answer is in it or
  // is the first entry of the group after it.
  const size_t g = GroupsAtOrBefore(offset);
  if (g > 0) {
    const size_t i = FirstInGroupAtOrAfter(g - 1, offset);
    if (i < EndOf(g - 1)) {
      *found = groups_[g - 1].base + Distance(i);
      return true;
    }
  }
  if (g == groups_.size()) return false;
  *found = groups_[g].base;
  return true;
}

bool Census::ListedBefore(uint32_t offset, uint32_t* found) const {
  // The last group that starts before offset holds the answer: its first
  // entry at least lies before offset.
  const size_t before = offset == 0 ? 0 : GroupsAtOrBefore(uint64_t{offset} - 1);
  if (before == 0) return false;
  const size_t g = before - 1;
  const size_t i = FirstInGroupAtOrAfter(g, offset);  // > the group's first index
  *found = groups_[g].base + Distance(i - 1);
  return true;
}

bool Census::Before(uint32_t offset, uint32_t* found) const {
  uint32_t listed = 0, sound = 0;
  const bool has_listed = ListedBefore(offset, &listed);
  const bool has_sound = sound_ != nullptr && sound_->HeaderBefore(offset, &sound);
  if (!has_listed && !has_sound) return false;
  *found = !has_sound ? listed : !has_listed ? sound : std::max(listed, sound);
  return true;
}

bool Census::After(uint32_t offset, uint32_t* found) const {
  uint32_t listed = 0, sound = 0;
  const bool has_listed = ListedAtOrAfter(uint64_t{offset} + 1, &listed);
  const bool has_sound = sound_ != nullptr && sound_->HeaderAfter(offset, &sound);
  if (!has_listed && !has_sound) return false;
  *found = !has_sound ? listed : !has_listed ? sound : std::min(listed, sound);
  return true;
}

}  // namespace basvet
