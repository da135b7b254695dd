/*
 * Values sit in sorted runs that only insertion reshapes, and each lookup binary-searches them in
 * turn. The position set starts on such runs and switches once, for good, to a bit per position.
 */
#include "recover/position_set.h"

#include <algorithm>
#include <iterator>

namespace basvet {

void OffsetSet::Insert(uint32_t offset) {
  // An equal value is appended too, so duplicates stay in the run.
  if (!runs_.empty() && runs_.back().back() <= offset) {
    runs_.back().push_back(offset);
    return;
  }
  runs_.push_back({offset});
  // Invariant afterwards: every run is under half the size of the one
  // before it, save the newest, which is then the only one to have grown.
  while (runs_.size() >= 2 && 2 * runs_.back().size() >= runs_[runs_.size() - 2].size()) {
    // With run sizes 5, 2 and a new 1, the merges leave 5, 3 and then 8.
    std::vector<uint32_t>& older = runs_[runs_.size() - 2];
    const std::vector<uint32_t>& newer = runs_.back();
    std::vector<uint32_t> merged;
    merged.reserve(older.size() + newer.size());
    std::merge(older.begin(), older.end(), newer.begin(), newer.end(), std::back_inserter(merged));
    older = std::move(merged);
    runs_.pop_back();
  }
}

bool OffsetSet::Contains(uint32_t offset) const {
  for (const std::vector<uint32_t>& run : runs_)
    if (std::binary_search(run.begin(), run.end(), offset)) return true;
  return false;
}

bool OffsetSet::Below(uint32_t offset, uint32_t* below) const {
  bool found = false;
  for (const std::vector<uint32_t>& run : runs_) {
    const auto at = std::lower_bound(run.begin(), run.end(), offset);
    if (at == run.begin()) continue;
    // `*below` is read only after a run has set it, so it needs no initial value.
    if (!found || *std::prev(at) > *below) *below = *std::prev(at);
    found = true;
  }
  return found;
}

void PositionSet::Insert(MsgPos n) {
  if (as_bits_) {
    bits_[n] = true;
    return;
  }
  // With 3200 positions, 100 insertions stay listed and the 101st switches to bits.
  if (ListedTakesMore(inserted_ + 1)) {
    bits_.assign(universe_, false);
    listed_.ForEach([&](uint32_t m) { bits_[m] = true; });
    listed_ = OffsetSet();
    as_bits_ = true;
    bits_[n] = true;
    return;
  }
  listed_.Insert(n);
  ++inserted_;
}

}  // namespace basvet
