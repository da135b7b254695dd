#include "recover/census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/layout.h"

namespace basvet {
namespace {

// A header image with the signature at each of `at` (ascending, each with
// its fixed part inside the image) and 'J' bytes that start no signature.
Base ImageWith(const std::vector<uint32_t>& at, uint32_t size) {
  Base base;
  base.jhr.assign(size, 0);
  base.jhr_size = size;
  for (uint32_t p = kHeaderInfoSize; p + 1 < size; p += 97) base.jhr[p] = 'J';
  for (const uint32_t p : at) PutSignature(base.jhr.data() + p);
  return base;
}

// The answers a plain sorted list gives.
struct Expected {
  const std::vector<uint32_t>& at;
  bool AtOrAfter(uint64_t offset, uint32_t* found) const {
    const auto i = std::lower_bound(at.begin(), at.end(), offset, [](uint32_t e, uint64_t o) { return e < o; });
    if (i == at.end()) return false;
    *found = *i;
    return true;
  }
  bool Before(uint32_t offset, uint32_t* found) const {
    const auto i = std::lower_bound(at.begin(), at.end(), offset);
    if (i == at.begin()) return false;
    *found = *(i - 1);
    return true;
  }
};

// Asks the census about every offset near each of `at` and a few beyond
// them, and compares each answer with a plain sorted list's.
void ExpectAnswersAsAPlainList(const std::vector<uint32_t>& at, uint32_t size) {
  const Base base = ImageWith(at, size);
  Census census;
  census.Take(base);
  ASSERT_EQ(census.listed(), at.size());
  const Expected plain{at};
  std::vector<uint64_t> questions = {0, 1, kHeaderInfoSize, size, uint64_t{size} + 5, 0xFFFFFFFFull};
  for (const uint32_t a : at)
    for (const int d : {-1, 0, 1}) questions.push_back(static_cast<uint64_t>(int64_t{a} + d));
  for (const uint64_t q : questions) {
    uint32_t got = 0, want = 0;
    const bool has = plain.AtOrAfter(q, &want);
    ASSERT_EQ(census.ListedAtOrAfter(q, &got), has) << "at or after " << q;
    if (has) {
      EXPECT_EQ(got, want) << "at or after " << q;
    }
    if (q > 0xFFFFFFFFull) continue;
    const auto q32 = static_cast<uint32_t>(q);
    const bool before = plain.Before(q32, &want);
    ASSERT_EQ(census.Before(q32, &got), before) << "before " << q;
    if (before) {
      EXPECT_EQ(got, want) << "before " << q;
    }
    const bool after = q32 < 0xFFFFFFFFu && plain.AtOrAfter(uint64_t{q32} + 1, &want);
    ASSERT_EQ(census.After(q32, &got), after) << "after " << q;
    if (after) {
      EXPECT_EQ(got, want) << "after " << q;
    }
  }
}

// Groups close at 256 entries and at a step of 64 KiB or more.
TEST(CensusTest, AnswersAsAPlainListAcrossGroupBorders) {
  std::vector<uint32_t> at;
  uint32_t p = kHeaderInfoSize;
  for (int i = 0; i < 300; ++i, p += kHeaderSize) at.push_back(p);  // a group fills up
  p += 0xFFFF - kHeaderSize;                                        // a step of exactly 0xFFFF stays in the group
  at.push_back(p);
  p += 0x10000;  // one of 64 KiB starts a new group
  at.push_back(p);
  p += 200000;
  at.push_back(p);
  for (int i = 0; i < 600; ++i) {
    p += 80 + static_cast<uint32_t>(i % 7);
    at.push_back(p);
  }
  const uint32_t size = p + kHeaderSize + 10;
  at.push_back(size - kHeaderSize);  // the last offset whose fixed part fits
  ExpectAnswersAsAPlainList(at, size);
}

// More entries than one chunk of storage holds, in groups of uneven sizes
// (a long step now and then), so that groups end at the chunk's border
// wherever it falls among them.
TEST(CensusTest, AnswersAsAPlainListAcrossChunkBorders) {
  std::vector<uint32_t> at;
  uint32_t p = kHeaderInfoSize;
  for (int i = 0; i < 140000; ++i) {
    at.push_back(p);
    p += i % 1000 == 999 ? 0x10000 : kHeaderSize + static_cast<uint32_t>(i % 5);
  }
  ExpectAnswersAsAPlainList(at, p + kHeaderSize);
}

// An image too small for a header, one without any, and a signature whose
// fixed part would end outside the file.
TEST(CensusTest, ListsOnlyHeadersWhoseFixedPartFits) {
  for (const uint32_t size : {0u, kHeaderInfoSize, kHeaderInfoSize + kHeaderSize - 1}) {
    Census census;
    census.Take(ImageWith({}, size));
    EXPECT_EQ(census.listed(), 0u) << size;
    uint32_t found = 0;
    EXPECT_FALSE(census.ListedAtOrAfter(0, &found));
    EXPECT_FALSE(census.Before(0xFFFFFFFFu, &found));
  }
  const uint32_t size = kHeaderInfoSize + 3 * kHeaderSize;
  Base base = ImageWith({kHeaderInfoSize}, size);
  PutSignature(base.jhr.data() + size - kHeaderSize + 1);  // 75 bytes from its start to the end
  PutSignature(base.jhr.data());                           // the header-info block's is no header
  Census census;
  census.Take(base);
  ASSERT_EQ(census.listed(), 1u);
  uint32_t found = 0;
  EXPECT_FALSE(census.After(kHeaderInfoSize, &found));
}

}  // namespace
}  // namespace basvet
