#include "recover/position_bits.h"

#include <bit>
#include <utility>

namespace basvet {

PositionBits::PositionBits(const std::vector<bool>& member) : universe_(member.size()) {
  std::vector<uint64_t> words((universe_ + 63) / 64, 0);
  for (uint64_t p = 0; p < universe_; ++p)
    if (member[p]) {
      words[p >> 6] |= uint64_t{1} << (p & 63);
      ++count_;
    }
  levels_.push_back(std::move(words));
  // Invariant: the last level holds more than one word, or it is the top.
  while (levels_.back().size() > 1) {
    const std::vector<uint64_t>& below = levels_.back();
    std::vector<uint64_t> summary((below.size() + 63) / 64, 0);
    for (size_t w = 0; w < below.size(); ++w)
      if (below[w] != 0) summary[w >> 6] |= uint64_t{1} << (w & 63);
    levels_.push_back(std::move(summary));
  }
}

// The first set bit of `level` at or after bit p, which lies inside it.
uint64_t PositionBits::Up(size_t level, uint64_t p) const {
  const std::vector<uint64_t>& words = levels_[level];
  const uint64_t w = p >> 6;
  const uint64_t rest = words[w] & (~uint64_t{0} << (p & 63));
  if (rest != 0) return (w << 6) + static_cast<uint64_t>(std::countr_zero(rest));
  // The next word that holds a bit, from the level above.
  if (level + 1 == levels_.size() || w + 1 >= words.size()) return kNone;
  const uint64_t next = Up(level + 1, w + 1);
  if (next == kNone) return kNone;
  return (next << 6) + static_cast<uint64_t>(std::countr_zero(words[next]));
}

// The last set bit of `level` at or before bit p, which lies inside it.
uint64_t PositionBits::Down(size_t level, uint64_t p) const {
  const std::vector<uint64_t>& words = levels_[level];
  const uint64_t w = p >> 6;
  const uint64_t upto = words[w] & (~uint64_t{0} >> (63 - (p & 63)));
  if (upto != 0) return (w << 6) + 63 - static_cast<uint64_t>(std::countl_zero(upto));
  if (level + 1 == levels_.size() || w == 0) return kNone;
  const uint64_t prev = Down(level + 1, w - 1);
  if (prev == kNone) return kNone;
  return (prev << 6) + 63 - static_cast<uint64_t>(std::countl_zero(words[prev]));
}

uint64_t PositionBits::AtOrBefore(uint64_t p) const {
  if (universe_ == 0) return kNone;
  return Down(0, p >= universe_ ? universe_ - 1 : p);
}

}  // namespace basvet
