#include "recover/chains.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <vector>

#include "chain_bounds.h"
#include "check/message.h"
#include "jam_builder.h"
#include "recover/passes.h"
#include "test_base.h"

namespace basvet {
namespace {

// The placed texts answer as the set of bytes they were given, in whatever
// order the spans came (ascending, descending, overlapping, more runs than
// are kept apart), against a plain array of bytes.
TEST(PlacedTextsTest, AnswersAsTheBytesGiven) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    PlacedTexts placed;
    std::vector<bool> taken(600, false);
    const int spans = 1 + static_cast<int>(rng() % 30);
    for (int i = 0; i < spans; ++i) {
      // Mostly ascending, as the passes add them, with some out of order.
      const uint64_t from = rng() % 4 == 0 ? rng() % 500 : (static_cast<uint64_t>(i) * 17 + rng() % 9) % 500;
      const uint64_t to = from + rng() % 40;
      placed.Add(from, to);
      for (uint64_t b = from; b < to; ++b) taken[b] = true;
    }
    for (uint64_t from = 0; from < 560; from += 3) {
      for (const uint64_t len : {0u, 1u, 5u, 60u}) {
        bool any = false;
        for (uint64_t b = from; b < from + len && b < taken.size(); ++b) any = any || taken[b];
        ASSERT_EQ(placed.Overlaps(from, from + len), any) << "round " << round << " [" << from << ", +" << len << ")";
      }
      uint64_t next = 9999;
      for (uint64_t b = from; b < taken.size(); ++b)
        if (taken[b]) {
          next = b;
          break;
        }
      ASSERT_EQ(placed.NextStart(from, 9999), next) << "round " << round << " from " << from;
    }
  }
}

// Texts far longer than a piece of a span holds, added mostly in order
// and joined as they touch: the answers are those of the texts given.
TEST(PlacedTextsTest, LongTextsAnswerAsGiven) {
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    PlacedTexts placed;
    std::vector<std::pair<uint64_t, uint64_t>> given;
    uint64_t at = 0;
    for (int i = 0; i < 40; ++i) {
      const uint64_t from = rng() % 5 == 0 ? rng() % (at + 1) : at + rng() % 3 * 1000;
      const uint64_t to = from + 1 + rng() % 200000;
      placed.Add(from, to);
      given.emplace_back(from, to);
      at = std::max(at, to);
    }
    const auto overlaps = [&](uint64_t from, uint64_t to) {
      return std::any_of(given.begin(), given.end(), [&](const auto& g) { return from < g.second && g.first < to; });
    };
    const auto next_start = [&](uint64_t from) {
      uint64_t next = UINT64_MAX;
      for (const auto& [f, t] : given)
        if (t > from) next = std::min(next, std::max(f, from));
      return next;
    };
    std::vector<uint64_t> probes;
    for (const auto& [f, t] : given)
      for (const uint64_t e : {f, t, f + 65535, f + 65536, f + 131070})
        for (const int d : {-1, 0, 1}) {
          if (d < 0 && e == 0) continue;
          probes.push_back(d < 0 ? e - 1 : e + static_cast<uint64_t>(d));
        }
    for (const uint64_t q : probes) {
      for (const uint64_t len : {1u, 100u, 70000u}) {
        ASSERT_EQ(placed.Overlaps(q, q + len), overlaps(q, q + len))
            << "round " << round << " [" << q << ", +" << len << ")";
      }
      ASSERT_EQ(placed.NextStart(q, UINT64_MAX), next_start(q)) << "round " << round << " from " << q;
    }
  }
}

// The offset set answers as a plain set of what it was given, whatever the
// order: ascending as the passes add them, descending (a new run each
// time, merged as they pile up), repeated, and at random.
TEST(OffsetSetTest, AnswersAsAPlainSet) {
  std::mt19937 rng(11);
  for (int order = 0; order < 4; ++order) {
    OffsetSet set;
    std::set<uint32_t> plain;
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint32_t v = order == 0 ? i * 3 : order == 1 ? 9000 - i * 3 : order == 2 ? i / 4 * 7 : rng() % 9000;
      set.Insert(v);
      plain.insert(v);
      if (i % 97 != 0) continue;
      for (uint32_t q = 0; q < 9100; q += 13) {
        ASSERT_EQ(set.Contains(q), plain.count(q) != 0) << "order " << order << ", " << q;
        uint32_t below = 0;
        const auto at = plain.lower_bound(q);
        ASSERT_EQ(set.Below(q, &below), at != plain.begin()) << "order " << order << ", " << q;
        if (at != plain.begin()) {
          ASSERT_EQ(below, *std::prev(at)) << "order " << order << ", " << q;
        }
      }
    }
  }
}

// The position set answers as a plain set while listed, as members are
// inserted up to and past where it turns into bits, and after.
TEST(PositionSetTest, AnswersAsAPlainSetListedOrAsBits) {
  constexpr size_t kUniverse = 3000;
  std::mt19937 rng(11);
  std::vector<bool> plain(kUniverse, false);
  PositionSet set(kUniverse);
  ASSERT_EQ(set.universe(), kUniverse);
  for (int step = 0; step < 400; ++step) {
    // Mostly ascending, as the passes insert them, some repeated.
    const auto n =
        static_cast<MsgPos>(step % 5 == 0 ? rng() % kUniverse : size_t{static_cast<uint32_t>(step)} * 7 % kUniverse);
    set.Insert(n);
    plain[n] = true;
    if (step % 20 != 0) continue;
    for (size_t q = 0; q < kUniverse; ++q)
      ASSERT_EQ(set.Contains(static_cast<MsgPos>(q)), plain[q]) << step << ", " << q;
  }
  for (size_t q = 0; q < kUniverse; ++q) ASSERT_EQ(set.Contains(static_cast<MsgPos>(q)), plain[q]) << q;
  set.Reset(10);
  for (MsgPos q = 0; q < 10; ++q) EXPECT_FALSE(set.Contains(q));
}

using testing::BaseBuilder;
using testing::Bounds;
using testing::SetChains;
using testing::TestBase;
using testing::ToChain;
using testing::Walk;

// ---------------------------------------------------------------------------
// ChainList

// The chain holding n and the record before it, found by walking from the
// head as the plain list would.
ChainList::Found LinearFind(const ChainList& list, MsgPos n) {
  ChainId prev = kHead;
  for (ChainId c = list.First(); c != kNil; prev = c, c = list.Next(c))
    if (list.MsgFrom(c) <= n && n <= list.MsgTo(c)) return {prev, c};
  return {prev, kNil};
}

TEST(ChainListTest, InsertAndRemoveKeepTheOrderBehindTheHead) {
  ChainList list;
  EXPECT_EQ(list.First(), kNil);
  const ChainId a = list.InsertAfter(kHead, ToChain({1, 2, 0, 0, 0, 0}));
  const ChainId c = list.InsertAfter(a, ToChain({7, 9, 0, 0, 0, 0}));
  const ChainId b = list.InsertAfter(a, ToChain({4, 5, 0, 0, 0, 0}));
  EXPECT_EQ(list.live(), 3u);
  EXPECT_EQ(list.First(), a);
  EXPECT_EQ(list.Next(a), b);
  EXPECT_EQ(list.Next(b), c);
  EXPECT_EQ(list.Next(c), kNil);

  list.RemoveAfter(a);  // b
  EXPECT_EQ(list.Next(a), c);
  list.RemoveAfter(kHead);  // a
  EXPECT_EQ(list.First(), c);
  EXPECT_EQ(list.live(), 1u);
  list.Clear();
  EXPECT_EQ(list.First(), kNil);
  EXPECT_EQ(list.live(), 0u);
}

TEST(ChainListTest, FindAfterTheRememberedChainWasFreedAndItsSlotReused) {
  ChainList list;
  const ChainId a = list.InsertAfter(kHead, ToChain({3, 4, 0, 0, 0, 0}));
  const ChainId b = list.InsertAfter(a, ToChain({6, 7, 0, 0, 0, 0}));
  const ChainId c = list.InsertAfter(b, ToChain({10, 11, 0, 0, 0, 0}));
  ASSERT_EQ(list.Find(10).chain, c);  // the search stopped behind b
  list.RemoveAfter(a);                // b is freed
  EXPECT_EQ(list.Find(11).chain, c);
  EXPECT_EQ(list.Find(11).prev, a);
  // The freed slot now holds a chain at the front of the list.
  const ChainId front = list.InsertAfter(kHead, ToChain({1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(list.Find(1).chain, front);
  EXPECT_EQ(list.Find(3).chain, a);
  EXPECT_EQ(list.Find(3).prev, front);
  EXPECT_EQ(list.Find(10).chain, c);
  EXPECT_EQ(list.Find(5).chain, kNil);
  EXPECT_EQ(list.Find(12).chain, kNil);
}

// Random sequences of the operations the passes make (narrowing from either
// end, splitting in the middle with the lower part inserted before, removing,
// inserting into gaps), with lookups mostly moving forward and now and then
// jumping back, on positions 1 to `last`. `make(from, to, rng)` gives the
// chain a change leaves. Every lookup must agree with a walk from the head,
// and every chain must read back as it was last given, under its id.
template <typename Make>
void ExerciseChainList(ChainList& list, MsgPos last, Make make, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  std::map<ChainId, Bounds> given;
  const auto bounds_of = [](const Chain& c) {
    return Bounds{c.msg_from, c.msg_to, c.jhr_from, c.jhr_to, c.jdt_from, c.jdt_to};
  };
  const auto set = [&](ChainId id, MsgPos from, MsgPos to) {
    const Chain c = make(from, to, rng);
    list.Set(id, c);
    given[id] = bounds_of(c);
  };
  const auto insert = [&](ChainId prev, MsgPos from, MsgPos to) {
    const Chain c = make(from, to, rng);
    given[list.InsertAfter(prev, c)] = bounds_of(c);
  };
  insert(kHead, 1, last);
  MsgPos cursor = 1;
  for (int step = 0; step < 3000; ++step) {
    // The chains as a vector of (prev, id), in order.
    std::vector<std::pair<ChainId, ChainId>> order;
    for (ChainId p = kHead, c = list.First(); c != kNil; p = c, c = list.Next(c)) order.push_back({p, c});
    ASSERT_EQ(order.size(), list.live());
    ASSERT_EQ(order.size(), given.size());
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(bounds_of(list[order[i].second]), given[order[i].second]) << "step " << step;
      if (i > 0) {
        ASSERT_LT(list.MsgTo(order[i - 1].second), list.MsgFrom(order[i].second));
      }
    }

    const uint32_t op = pick(0, 9);
    if (op <= 4) {
      cursor = pick(0, 9) == 0 ? pick(0, last + 5) : cursor + pick(0, 6);
      if (cursor > last + 5) cursor = 1;
      const ChainList::Found want = LinearFind(list, cursor);
      const ChainList::Found got = list.Find(cursor);
      ASSERT_EQ(got.chain, want.chain) << "n = " << cursor;
      if (want.chain != kNil) {
        ASSERT_EQ(got.prev, want.prev) << "n = " << cursor;
      }
      continue;
    }
    if (order.empty()) {
      insert(kHead, pick(1, last / 4), pick(last * 3 / 4, last));
      continue;
    }
    const auto [prev, id] = order[pick(0, static_cast<uint32_t>(order.size()) - 1)];
    const MsgPos from = list.MsgFrom(id);
    const MsgPos to = list.MsgTo(id);
    const auto remove = [&, prev = prev, id = id] {
      list.RemoveAfter(prev);
      given.erase(id);
    };
    switch (op) {
      case 5:  // split in the middle: lower part inserted before
        if (to - from >= 2) {
          const MsgPos n = pick(from + 1, to - 1);
          set(id, n + 1, to);
          insert(prev, from, n - 1);
        }
        break;
      case 6: from < to ? set(id, from + 1, to) : remove(); break;
      case 7: from < to ? set(id, from, to - 1) : remove(); break;
      case 8: remove(); break;
      case 9: {  // a new chain in the gap after this one
        const ChainId next = list.Next(id);
        const MsgPos limit = next == kNil ? last + 5 : list.MsgFrom(next) - 1;
        if (to + 1 <= limit) {
          const MsgPos start = pick(to + 1, limit);
          insert(id, start, pick(start, limit));
        }
        break;
      }
    }
  }
}

// A list without a sound core keeps every chain's bounds as given.
TEST(ChainListTest, FindFromTheFingerAgreesWithAWalkFromTheHead) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    ChainList list;
    ExerciseChainList(
        list, 400,
        [](MsgPos from, MsgPos to, std::mt19937&) {
          return ToChain({from, to, 0, 0, 0, 0});
        },
        seed);
  }
}

// A list beside a sound core, on a base of sound messages: most chains get
// the bounds their neighbours set (those of one message keep only their
// message while their link is implied), some bounds a byte off them, and
// those at either end of the index no neighbour.
TEST(ChainListTest, ChainsBesideASoundCoreReadBackInEveryForm) {
  BaseBuilder b;
  constexpr int kMessages = 120;
  for (int i = 0; i < kMessages; ++i) b.Add();
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  tb.rec.sound.Find(tb.rec);
  ASSERT_EQ(tb.rec.sound.size(), size_t{kMessages});
  const auto make = [&](MsgPos from, MsgPos to, std::mt19937& rng) {
    if (from < 2 || to + 1 > kMessages) return ToChain({from, to, 1, 2, 3, 4});
    const int below = static_cast<int>(from) - 1;
    const int above = static_cast<int>(to) + 1;
    Bounds c{from,
             to,
             b.HeaderEnd(below),
             b.HeaderOffset(above) - 1,
             b.TextOffset(below) + b.TextLen(below),
             b.TextOffset(above) - 1};
    if (rng() % 5 == 0) ++c.jdt_from;
    return ToChain(c);
  };
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    ChainList list(tb.base, tb.rec.sound);
    ExerciseChainList(list, kMessages, make, seed);
  }
}

// ---------------------------------------------------------------------------
// SplitChain, on a base of five sound messages stored in order.

class SplitChainTest : public ::testing::Test {
 protected:
  static BaseBuilder Built() {
    BaseBuilder b;
    for (int i = 0; i < 5; ++i) b.Add();
    return b;
  }

  SplitChainTest() : b_(Built()), tb_(b_.files().jhr, b_.files().jdx, b_.files().jdt) {
    EXPECT_TRUE(tb_.loaded);
    InitChains(tb_.rec);
  }

  uint32_t H(int n) const { return b_.HeaderOffset(n); }
  uint32_t E(int n) const { return b_.HeaderEnd(n); }
  uint32_t T(int n) const { return b_.TextOffset(n); }
  uint32_t TE(int n) const { return b_.TextOffset(n) + b_.TextLen(n); }
  uint32_t JhrLast() const { return static_cast<uint32_t>(b_.files().jhr.size()) - 1; }
  uint32_t JdtLast() const { return static_cast<uint32_t>(b_.files().jdt.size()) - 1; }

  // Classifies n (the precondition of the split) and splits it.
  bool Split(int n) {
    EXPECT_TRUE(CheckMessage(tb_.chk, static_cast<uint32_t>(n)).Usable());
    return SplitChain(tb_.rec, n);
  }

  BaseBuilder b_;
  TestBase tb_;
};

TEST_F(SplitChainTest, StartChainCoversBothFilesBehindTheHeaderInfoBlock) {
  EXPECT_EQ(Walk(tb_.rec.chains), (std::vector<Bounds>{{1, 5, 1024, JhrLast(), 0, JdtLast()}}));
  EXPECT_EQ(tb_.rec.counters.unresolved, 5);
}

TEST_F(SplitChainTest, Cases) {
  const Bounds all{1, 5, 1024, JhrLast(), 0, JdtLast()};
  const Bounds only3{3, 3, E(2), H(4) - 1, TE(2), T(4) - 1};
  struct Case {
    const char* name;
    std::vector<Bounds> before;
    int n;
    bool result;
    std::vector<Bounds> after;
  };
  const Case cases[] = {
      {"front", {all}, 1, true, {{2, 5, E(1), JhrLast(), TE(1), JdtLast()}}},
      {"back", {all}, 5, true, {{1, 4, 1024, H(5) - 1, 0, T(5) - 1}}},
      {"alone", {only3}, 3, true, {}},
      {"middle", {all}, 3, true, {{1, 2, 1024, H(3) - 1, 0, T(3) - 1}, {4, 5, E(3), JhrLast(), TE(3), JdtLast()}}},
      {"in no chain", {{1, 2, 1024, H(3) - 1, 0, T(3) - 1}}, 4, true, {{1, 2, 1024, H(3) - 1, 0, T(3) - 1}}},
      {"text starts before the window",
       {{3, 5, E(2), JhrLast(), TE(2) + 1, JdtLast()}},
       3,
       false,
       {{3, 5, E(2), JhrLast(), TE(2) + 1, JdtLast()}}},
      {"text ends one byte after the window",
       {{3, 5, E(2), JhrLast(), TE(2), TE(3) - 2}},
       3,
       false,
       {{3, 5, E(2), JhrLast(), TE(2), TE(3) - 2}}},
      {"text ends at the window's last byte",
       {{3, 5, E(2), JhrLast(), TE(2), TE(3) - 1}},
       3,
       true,
       {{4, 5, E(3), JhrLast(), TE(3), TE(3) - 1}}},
      {"empty text window",
       {{3, 5, E(2), JhrLast(), T(3), T(3) - 1}},
       3,
       false,
       {{3, 5, E(2), JhrLast(), T(3), T(3) - 1}}},
      {"window end 0xFFFFFFFF is the largest offset",
       {{3, 5, E(2), JhrLast(), T(3), 0xFFFFFFFFu}},
       3,
       true,
       {{4, 5, E(3), JhrLast(), TE(3), 0xFFFFFFFFu}}},
      // The header is not tested against the header window: the first
      // message's header lies before it, and jhr_from moves back.
      {"header before the header window",
       {{3, 5, E(3) + 100, JhrLast(), TE(2), JdtLast()}},
       3,
       true,
       {{4, 5, E(3), JhrLast(), TE(3), JdtLast()}}},
  };
  // Without a sound core every bound is kept as given; with the five found
  // sound, a chain between two of them reads its bounds from them, and the
  // list must answer the same.
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound ? "sound core found" : "no sound core");
    if (sound) tb_.rec.sound.Find(tb_.rec);
    ASSERT_EQ(tb_.rec.sound.size(), sound ? 5u : 0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SetChains(tb_.rec.chains, c.before);
      tb_.rec.counters.unresolved = 5;
      EXPECT_EQ(Split(c.n), c.result);
      EXPECT_EQ(Walk(tb_.rec.chains), c.after);
      EXPECT_EQ(tb_.rec.counters.unresolved, 4) << "every call counts the message as resolved";
    }
  }
}

// Chains between sound messages in each form the list keeps: one message
// with the bounds its neighbours set, a longer run with them, and bounds a
// byte off them (which the list must keep, not read from the neighbours).
// Each reads back as it was set, and again after every change of a chain
// from one form to another, under the same id.
TEST_F(SplitChainTest, BoundsBetweenSoundMessagesReadBackAsSet) {
  tb_.rec.sound.Find(tb_.rec);
  ASSERT_EQ(tb_.rec.sound.size(), 5u);
  const std::vector<Bounds> single{{2, 2, E(1), H(3) - 1, TE(1), T(3) - 1}, {4, 4, E(3), H(5) - 1, TE(3), T(5) - 1}};
  const std::vector<Bounds> longer{{2, 3, E(1), H(4) - 1, TE(1), T(4) - 1}, {4, 4, E(3), H(5) - 1, TE(3), T(5) - 1}};
  const std::vector<Bounds> off{{2, 2, E(1) + 1, H(3) - 1, TE(1), T(3) - 1}, {4, 4, E(3), H(5) - 1, TE(3), T(5) - 2}};
  for (const std::vector<Bounds>* first : {&single, &longer, &off}) {
    for (const std::vector<Bounds>* second : {&single, &longer, &off}) {
      SetChains(tb_.rec.chains, *first);
      ASSERT_EQ(Walk(tb_.rec.chains), *first);
      std::vector<ChainId> ids;
      for (ChainId c = tb_.rec.chains.First(); c != kNil; c = tb_.rec.chains.Next(c)) ids.push_back(c);
      for (size_t i = 0; i < ids.size(); ++i) tb_.rec.chains.Set(ids[i], ToChain((*second)[i]));
      EXPECT_EQ(Walk(tb_.rec.chains), *second);
      for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(tb_.rec.chains.Find((*second)[i].msg_to).chain, ids[i]);
    }
  }
}

TEST_F(SplitChainTest, MiddleKeepsTheRecordForTheUpperPartAndInsertsTheLowerBeforeIt) {
  SetChains(tb_.rec.chains, {{1, 5, 1024, JhrLast(), 0, JdtLast()}});
  const ChainId original = tb_.rec.chains.First();
  ASSERT_TRUE(Split(3));
  const ChainId lower = tb_.rec.chains.First();
  EXPECT_NE(lower, original);
  EXPECT_EQ(tb_.rec.chains.Next(lower), original);
  EXPECT_EQ(tb_.rec.chains.MsgFrom(original), 4);
  EXPECT_EQ(tb_.rec.chains.MsgTo(lower), 2);
}

// Message 2's text at offset 0 (message 1's bytes): the lower chain's text
// window ends at 0 - 1, the largest offset, so any later text passes.
TEST(SplitChainTextAtZeroTest, LowerChainEndsAt0xFFFFFFFF) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  b.SetTxtOffset(2, 0);
  b.SetTxtLen(2, static_cast<int32_t>(b.TextLen(1)));
  b.SetTxtOffset(1, static_cast<int32_t>(b.TextOffset(3)));  // message 1 now points at the last text
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  InitChains(tb.rec);
  const uint32_t jhr_last = static_cast<uint32_t>(b.files().jhr.size()) - 1;
  const uint32_t jdt_last = static_cast<uint32_t>(b.files().jdt.size()) - 1;

  ASSERT_EQ(CheckMessage(tb.chk, 2).result, TError::Good);
  ASSERT_TRUE(SplitChain(tb.rec, 2));
  EXPECT_EQ(Walk(tb.rec.chains), (std::vector<Bounds>{{1, 1, 1024, b.HeaderOffset(2) - 1, 0, 0xFFFFFFFFu},
                                                      {3, 3, b.HeaderEnd(2), jhr_last, b.TextLen(1), jdt_last}}));

  ASSERT_EQ(CheckMessage(tb.chk, 1).result, TError::Good);
  EXPECT_TRUE(SplitChain(tb.rec, 1));
  EXPECT_EQ(Walk(tb.rec.chains), (std::vector<Bounds>{{3, 3, b.HeaderEnd(2), jhr_last, b.TextLen(1), jdt_last}}));
  EXPECT_EQ(tb.rec.counters.unresolved, 1);
}

}  // namespace
}  // namespace basvet
