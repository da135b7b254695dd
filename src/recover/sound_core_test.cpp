#include "recover/sound_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "jam_builder.h"
#include "recover/census.h"
#include "recover/recovery.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Message;
using testing::TestBase;

struct Span {
  uint64_t from, to;  // [from, to)
};

// The layouts the core keeps apart: in index order every sound message
// with a text (the positions serve headers and texts alike), some texts
// empty (the texts get a set of their own), runs of messages whose records
// lead nowhere (positions that are no member, some of them in long runs),
// and texts stored out of index order (the offsets are listed).
enum class Layout { kEveryMessageWithText, kSomeTextsEmpty, kRecordsWiped, kTextsOutOfOrder };

// The sound core's answers about the bytes of its messages, against a plain
// list of their spans, with the questions asked in ascending, descending and
// random order: the searches start where the last one ended, and the
// answers must not depend on where that was. They are asked again after
// the core was told to list its offsets (as before a sound record is
// wiped): they must not change.
class SoundCoreQuestions : public ::testing::TestWithParam<Layout> {
 protected:
  static constexpr int kMessages = 300;
  static BaseBuilder Built(Layout layout) {
    BaseBuilder b;
    for (int i = 0; i < kMessages; ++i) {
      Message m;
      m.body = std::string(static_cast<size_t>(1 + (i * 37) % 90), 'x') + "\r";
      // A signature's bytes inside a subfield: a header start the census
      // lists that is no message's.
      if (i % 4 == 1) m.subject = std::string("Re: JAM\0 log", 13);
      if (layout == Layout::kSomeTextsEmpty && i % 5 == 0) {
        m.body.clear();
        m.origin = false;
      }
      b.Add(m);
    }
    if (layout == Layout::kRecordsWiped)
      for (int n = 1; n <= kMessages; ++n)
        if (n % 7 == 3 || (n > 100 && n < 260)) b.WipeIndex(n);
    if (layout == Layout::kTextsOutOfOrder)
      for (int n = 1; n + 1 <= kMessages; n += 20) b.SwapTexts(n, n + 1);
    return b;
  }
  static bool Sound(Layout layout, int n) {
    return layout != Layout::kRecordsWiped || !(n % 7 == 3 || (n > 100 && n < 260));
  }
  // The base of a layout, loaded, with its core found.
  struct Found {
    explicit Found(Layout layout) : b(Built(layout)), tb(b.files().jhr, b.files().jdx, b.files().jdt) {
      if (tb.loaded) tb.rec.sound.Find(tb.rec);
    }
    BaseBuilder b;
    TestBase tb;
  };
};

TEST_P(SoundCoreQuestions, AnswerAsAPlainListOfSpansInAnyOrder) {
  const Layout layout = GetParam();
  Found found(layout);
  ASSERT_TRUE(found.tb.loaded);
  const BaseBuilder& b = found.b;
  SoundCore& core = found.tb.rec.sound;

  std::vector<Span> headers, texts;
  std::vector<uint64_t> edges = {0};
  for (int n = 1; n <= kMessages; ++n) {
    ASSERT_EQ(core.Has(static_cast<MsgPos>(n)), Sound(layout, n)) << n;
    if (!Sound(layout, n)) continue;
    headers.push_back({b.HeaderOffset(n), b.HeaderEnd(n)});
    if (b.TextLen(n) > 0) texts.push_back({b.TextOffset(n), uint64_t{b.TextOffset(n)} + b.TextLen(n)});
  }
  ASSERT_EQ(core.size(), headers.size());
  for (const auto* spans : {&headers, &texts})
    for (const Span& s : *spans)
      for (const uint64_t e : {s.from, s.to})
        for (const int d : {-2, -1, 0, 1})
          if (int64_t(e) + d >= 0) edges.push_back(static_cast<uint64_t>(int64_t(e) + d));
  edges.push_back(b.files().jdt.size() + 3);

  const auto meets = [](const std::vector<Span>& spans, uint64_t from, uint64_t to) {
    return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return from < s.to && s.from < to; });
  };
  const auto next_start = [&](uint64_t from) {
    uint64_t next = 999999;
    for (const Span& s : texts)
      if (s.from >= from) next = std::min(next, s.from);
    return next;
  };

  std::vector<uint64_t> descending(edges.rbegin(), edges.rend());
  std::vector<uint64_t> shuffled = edges;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "offsets listed" : "as found");
    if (listed) core.KeepOffsets();
    for (const auto* order : {&edges, &descending, &shuffled}) {
      for (const uint64_t q : *order) {
        for (const uint64_t len : {1u, 12u, 400u, 20000u}) {
          ASSERT_EQ(core.OverlapsHeader(q, q + len), meets(headers, q, q + len)) << q << " +" << len;
          ASSERT_EQ(core.OverlapsText(q, q + len), meets(texts, q, q + len)) << q << " +" << len;
        }
        ASSERT_EQ(core.NextTextStart(q, 999999), next_start(q)) << q;
      }
      // A sound header is taken by no other sound message.
      for (int n = kMessages; n >= 1; n -= 3)
        if (Sound(layout, n)) {
          ASSERT_FALSE(core.TakenBy(b.HeaderOffset(n))) << n;
        }
    }
  }
}

// A census taken beside the core lists every header start but the core's,
// and answers which header start lies before or after an offset as a
// census of every header start does, whether the core reads its offsets
// from the records or lists them.
TEST_P(SoundCoreQuestions, ACensusBesideItAnswersAsAWholeCensus) {
  const Layout layout = GetParam();
  Found found(layout);
  ASSERT_TRUE(found.tb.loaded);
  const BaseBuilder& b = found.b;
  SoundCore& core = found.tb.rec.sound;
  const Base& base = found.tb.rec.base;

  Census whole;
  whole.Take(base);
  std::vector<uint32_t> every, others;
  whole.ForEachListed([&](uint32_t q) { every.push_back(q); });
  std::vector<uint32_t> sound;
  for (int n = 1; n <= kMessages; ++n)
    if (Sound(layout, n)) sound.push_back(b.HeaderOffset(n));
  std::set_difference(every.begin(), every.end(), sound.begin(), sound.end(), std::back_inserter(others));
  ASSERT_EQ(others.size() + sound.size(), every.size());  // every sound header is a header start
  ASSERT_GT(others.size(), size_t{kMessages / 5});        // the signatures inside subjects

  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "offsets listed" : "as found");
    if (listed) core.KeepOffsets();
    Census beside;
    beside.TakeBeside(base, core);
    std::vector<uint32_t> got;
    beside.ForEachListed([&](uint32_t q) { got.push_back(q); });
    ASSERT_EQ(got, others);
    for (uint32_t q = 0; q < base.jhr_size + 3; ++q) {
      uint32_t want = 0, found = 0;
      const bool before = whole.Before(q, &want);
      ASSERT_EQ(beside.Before(q, &found), before) << "before " << q;
      if (before) {
        ASSERT_EQ(found, want) << "before " << q;
      }
      const bool after = whole.After(q, &want);
      ASSERT_EQ(beside.After(q, &found), after) << "after " << q;
      if (after) {
        ASSERT_EQ(found, want) << "after " << q;
      }
      const auto next = std::lower_bound(others.begin(), others.end(), q);
      ASSERT_EQ(beside.ListedAtOrAfter(q, &found), next != others.end()) << "at or after " << q;
      if (next != others.end()) {
        ASSERT_EQ(found, *next) << "at or after " << q;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SoundCoreQuestions,
                         ::testing::Values(Layout::kEveryMessageWithText, Layout::kSomeTextsEmpty,
                                           Layout::kRecordsWiped, Layout::kTextsOutOfOrder),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                           switch (p.param) {
                             case Layout::kEveryMessageWithText: return "EveryMessageWithText";
                             case Layout::kSomeTextsEmpty: return "SomeTextsEmpty";
                             case Layout::kRecordsWiped: return "RecordsWiped";
                             case Layout::kTextsOutOfOrder: return "TextsOutOfOrder";
                           }
                           return "";
                         });

}  // namespace
}  // namespace basvet
