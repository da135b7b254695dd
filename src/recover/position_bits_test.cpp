#include "recover/position_bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace basvet {
namespace {

// Every answer against a walk over the plain bits, for sets of every size
// up to four levels of summary, from empty to full, with members spread
// evenly, in clusters, or only at the two ends (the longest gaps a search
// must cross).
TEST(PositionBitsTest, AnswersAsAWalkOverThePlainBits) {
  struct Shape {
    const char* name;
    double density;
    bool clustered;
    bool ends_only;
  };
  const Shape shapes[] = {
      {"empty", 0.0, false, false}, {"sparse", 0.001, false, false}, {"half", 0.5, false, false},
      {"full", 1.0, false, false},  {"clusters", 0.3, true, false},  {"ends", 0.0, false, true},
  };
  std::mt19937 rng(7);
  for (const uint64_t universe : {0u, 1u, 63u, 64u, 65u, 4095u, 4096u, 4097u, 262145u, 300000u}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.name << ", universe " << universe);
      std::vector<bool> bits(universe, false);
      std::bernoulli_distribution member(shape.density);
      for (uint64_t p = 0; p < universe; ++p) {
        if (shape.clustered)
          bits[p] = (p / 700) % 3 == 0 && member(rng);
        else
          bits[p] = member(rng);
      }
      if (shape.ends_only && universe > 0) bits[0] = bits[universe - 1] = true;
      const PositionBits set(bits);
      uint64_t count = 0;
      for (const bool b : bits) count += b ? 1 : 0;
      EXPECT_EQ(set.count(), count);

      // The answers at every position, from walks in both directions.
      std::vector<uint64_t> after(universe + 1, PositionBits::kNone), before(universe, PositionBits::kNone);
      for (uint64_t p = universe; p-- > 0;) after[p] = bits[p] ? p : after[p + 1];
      for (uint64_t p = 0; p < universe; ++p) before[p] = bits[p] ? p : (p == 0 ? PositionBits::kNone : before[p - 1]);
      for (uint64_t p = 0; p < universe; ++p) {
        ASSERT_EQ(set.Has(p), bits[p]) << p;
        ASSERT_EQ(set.AtOrAfter(p), after[p]) << p;
        ASSERT_EQ(set.AtOrBefore(p), before[p]) << p;
      }
      // Past the universe: nothing after, the last member before.
      EXPECT_FALSE(set.Has(universe));
      EXPECT_EQ(set.AtOrAfter(universe), PositionBits::kNone);
      EXPECT_EQ(set.AtOrBefore(universe + 5), universe == 0 ? PositionBits::kNone : before[universe - 1]);
    }
  }
}

}  // namespace
}  // namespace basvet
