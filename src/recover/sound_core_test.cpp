#include "recover/sound_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "jam_builder.h"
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

// The sound core's answers about the bytes of its messages, against a plain
// list of their spans, with the questions asked in ascending, descending and
// random order: the searches start where the last one ended, and the
// answers must not depend on where that was.
class SoundCoreQuestions : public ::testing::TestWithParam<bool> {
 protected:
  // Forty messages in index order; with the parameter, every fifth has an
  // empty text, so the texts are listed apart from the headers.
  static BaseBuilder Built(bool empty_texts) {
    BaseBuilder b;
    for (int i = 0; i < 40; ++i) {
      Message m;
      m.body = std::string(static_cast<size_t>(1 + (i * 37) % 90), 'x') + "\r";
      if (empty_texts && i % 5 == 0) {
        m.body.clear();
        m.origin = false;
      }
      b.Add(m);
    }
    return b;
  }
};

TEST_P(SoundCoreQuestions, AnswerAsAPlainListOfSpansInAnyOrder) {
  const BaseBuilder b = Built(GetParam());
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  SoundCore& core = tb.rec.sound;
  core.Find(tb.rec);
  ASSERT_EQ(core.size(), 40u);

  std::vector<Span> headers, texts;
  std::vector<uint64_t> edges = {0};
  for (int n = 1; n <= 40; ++n) {
    headers.push_back({b.HeaderOffset(n), b.HeaderEnd(n)});
    if (b.TextLen(n) > 0) texts.push_back({b.TextOffset(n), uint64_t{b.TextOffset(n)} + b.TextLen(n)});
  }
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
  for (const auto* order : {&edges, &descending, &shuffled}) {
    for (const uint64_t q : *order) {
      for (const uint64_t len : {1u, 12u, 400u}) {
        ASSERT_EQ(core.OverlapsHeader(q, q + len), meets(headers, q, q + len)) << q << " +" << len;
        ASSERT_EQ(core.OverlapsText(q, q + len), meets(texts, q, q + len)) << q << " +" << len;
      }
      ASSERT_EQ(core.NextTextStart(q, 999999), next_start(q)) << q;
    }
    // A sound header is taken by no other sound message.
    for (int n = 40; n >= 1; n -= 3) ASSERT_FALSE(core.TakenBy(b.HeaderOffset(n))) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SoundCoreQuestions, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "SomeTextsEmpty" : "EveryMessageWithText";
});

}  // namespace
}  // namespace basvet
