#include "recover/census.h"

#include <algorithm>
#include <cstring>

namespace basvet {

void Census::Take(const Base& base) {
  groups_.clear();
  chunks_.clear();
  size_ = 0;
  taken_ = true;
  if (base.JHRSize < kHeaderInfoSize + kHeaderSize) return;
  const uint8_t* const image = base.jhr.data();
  // The last offset whose fixed part ends inside the file.
  const uint64_t last = uint64_t{base.JHRSize} - kHeaderSize;
  uint64_t p = kHeaderInfoSize;
  // Invariant: every header start below p is listed.
  while (p <= last) {
    const void* hit = std::memchr(image + p, 'J', static_cast<size_t>(last - p + 1));
    if (hit == nullptr) break;
    p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image);
    if (IsSignature(image + p)) Add(static_cast<uint32_t>(p));
    ++p;
  }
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
  const uint16_t* const from = DistanceAt(first);
  const uint16_t* const to = from + (EndOf(g) - first);
  return first + static_cast<size_t>(std::lower_bound(from, to, static_cast<uint16_t>(distance)) - from);
}

bool Census::AtOrAfter(uint64_t offset, uint32_t* found) const {
  // The last group that starts at or before offset; the answer is in it or
  // is the first entry of the group after it.
  const auto after = std::upper_bound(groups_.begin(), groups_.end(), offset,
                                      [](uint64_t o, const Group& g) { return o < g.base; });
  size_t g = static_cast<size_t>(after - groups_.begin());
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

bool Census::Before(uint32_t offset, uint32_t* found) const {
  // The last group that starts before offset holds the answer: its first
  // entry at least lies before offset.
  const auto after = std::lower_bound(groups_.begin(), groups_.end(), offset,
                                      [](const Group& g, uint32_t o) { return g.base < o; });
  if (after == groups_.begin()) return false;
  const size_t g = static_cast<size_t>(after - groups_.begin()) - 1;
  const size_t i = FirstInGroupAtOrAfter(g, offset);  // > the group's first index
  *found = groups_[g].base + Distance(i - 1);
  return true;
}

bool Census::After(uint32_t offset, uint32_t* found) const { return AtOrAfter(uint64_t{offset} + 1, found); }

}  // namespace basvet
