#include "recover/header_info.h"

#include <gtest/gtest.h>

#include <functional>

#include "check/message.h"
#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::InfoField;
using testing::JamFile;
using testing::Message;
using testing::TestBase;

int32_t MsgNumAt(const Image& jhr, uint32_t hdr) { return GetI32(jhr.data() + hdr + 48); }

// The base number a base's live headers and header-info block decide on,
// and the numbers its headers carry afterwards: each header keeps its own
// unless the headers agree on numbers no base can hold, and then carries
// its position under the number decided.
struct DecideCase {
  const char* name;
  uint32_t built_from;
  std::function<void(BaseBuilder&)> damage;
  uint32_t base_num;
  bool renumbered;         // every header carries its position + base_num - 1 now
  int damaged_number = 0;  // the message whose number the damage changed, if any
};

void PutBaseNumber(BaseBuilder& b, uint32_t v) { b.SetInfo(InfoField::kBaseMsgNum, v); }

const DecideCase kDecideCases[] = {
    {"numbered from 1000", 1000, [](BaseBuilder&) {}, 1000, false},
    {"numbered from 0, as the block says: kept", 0, [](BaseBuilder&) {}, 0, false},
    {"from 0xFFFFFFFF, which no base can hold: renumbered from 1", 0xFFFFFFFFu, [](BaseBuilder&) {}, 1, true},
    {"near the top, the last numbers past 2^31 - 1: renumbered from 1", 0x7FFFFFFEu, [](BaseBuilder&) {}, 1, true},
    {"the last message numbered 2^31 - 1", 0x7FFFFFFBu, [](BaseBuilder&) {}, 0x7FFFFFFBu, false},
    {"from 1000, the block's number wiped to 0", 1000, [](BaseBuilder& b) { PutBaseNumber(b, 0); }, 1000, false},
    {"from 1000, the block's signature broken", 1000, [](BaseBuilder& b) { b.BreakInfoSignature(); }, 1000, false},
    {"from 5, the block says 7, the first three messages deleted and wiped", 5,
     [](BaseBuilder& b) {
       for (int n = 1; n <= 3; ++n) {
         b.SetAttribute(n, 0x80000000u);
         b.WipeIndex(n);
       }
       PutBaseNumber(b, 7);
     },
     5, false},
    {"the block overwritten and the .jdt cut before every text", 1000,
     [](BaseBuilder& b) {
       b.Fill(JamFile::kJhr, 0, 200, 0x5A);
       b.TruncateJdt(0);
     },
     1000, false},
    {"two records inserted at the start: the block stands", 1,
     [](BaseBuilder& b) {
       b.InsertRecord(1, 0xFFFFFFFFu, 0xFFFFFFFFu);
       b.InsertRecord(1, 0xFFFFFFFFu, 0xFFFFFFFFu);
     },
     1, false},
    {"the first record removed: the block stands", 1, [](BaseBuilder& b) { b.RemoveRecord(1); }, 1, false},
    {"one live header against a sound block: the block stands", 1,
     [](BaseBuilder& b) {
       for (int n = 1; n <= 4; ++n) b.WipeIndex(n);
       b.SetMsgNum(5, 77);
     },
     1, false, 5},
};

TEST(DecideBaseNumberTest, TheLiveHeadersDecide) {
  for (const DecideCase& c : kDecideCases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b(c.built_from);
    for (int i = 0; i < 5; ++i) b.Add();
    std::vector<int32_t> numbers;
    for (int n = 1; n <= 5; ++n) numbers.push_back(b.MsgNum(n));
    c.damage(b);
    TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
    ASSERT_TRUE(tb.loaded);
    DecideBaseNumber(tb.rec, SurveyIndex(tb.base));
    EXPECT_EQ(tb.chk.base_num, c.base_num);
    for (int n = 1; n <= 5; ++n) {
      const int32_t want = c.renumbered ? static_cast<int32_t>(n + c.base_num - 1) : numbers[n - 1];
      if (n == c.damaged_number) continue;
      EXPECT_EQ(MsgNumAt(tb.base.jhr, b.HeaderOffset(n)), want) << n;
    }
    EXPECT_EQ(tb.Lines(), c.renumbered
                              ? "Headers numbered beyond what a message base can hold: each renumbered from its "
                                "position\n"
                              : "");
  }
}

// A header file too short to hold a whole header-info block has no base
// number, even when its first bytes look like one; its first 1024 bytes
// are the block, whatever they hold.
TEST(DecideBaseNumberTest, AHeaderFileShorterThanTheInfoBlockIsNumberedFrom1) {
  BaseBuilder b(1000);
  b.TruncateJhr(100);
  b.PutRawHeader(100, {.msg_num = 1000, .txt_offset = 0, .txt_len = 3});
  b.PutBytes(JamFile::kJdx, 0, testing::EncodeRecord(0xFFFFFFFFu, 100));
  ASSERT_EQ(b.files().jhr.size(), 176u);
  TestBase tb(b.files().jhr, b.files().jdx, Bytes{'H', 'i', '\r'});
  ASSERT_TRUE(tb.loaded);
  DecideBaseNumber(tb.rec, SurveyIndex(tb.base));
  EXPECT_EQ(tb.chk.base_num, 1u);
  EXPECT_EQ(CheckMessage(tb.chk, 1).result, TError::BadJHROfs);
}

// While the header file comes in, the survey reads no byte it was not told
// is in: the image past that point holds other bytes here, and the survey
// is the one of the whole file, on sound and damaged bases and on one whose
// records lead far from header order (which keeps more of each header).
// When the read ends short, the survey says it is of no use.
TEST(SurveyIndexTest, FollowingTheReadGivesTheSurveyOfTheWholeFile) {
  const std::function<void(BaseBuilder&)> damages[] = {
      [](BaseBuilder&) {},
      [](BaseBuilder& b) {
        b.SetSubfieldLen(3, 100000);  // an area past the end of the file
        b.SetSubfieldLen(5, -8);
        b.SetSubfieldLen(7, 2);  // an area that ends inside a subfield
        b.SetAttribute(9, 0x80000000u);
        b.WipeIndex(11);
        b.SetHdrOffset(13, 0x7FFFFFF0u);
        b.BreakSignature(15);
        b.SetTxtOffset(17, -4);
      },
      [](BaseBuilder& b) {
        for (int n = 1; n + 1 <= b.count(); n += 2) b.SwapRecords(n, n + 1);  // far from header order
      },
      [](BaseBuilder& b) { b.TruncateJhr(b.files().jhr.size() - 30); },  // the last header cut
  };
  for (const auto& damage : damages) {
    BaseBuilder b;
    b.AddMany(2100);
    damage(b);
    TestBase t(b.files().jhr, b.files().jdx, b.files().jdt);
    ASSERT_TRUE(t.loaded);
    const IndexSurvey whole = SurveyIndex(t.base);
    const uint64_t size = t.base.jhr.size();
    testing::JhrComingIn coming(t.base);
    const auto arriving = [&](uint64_t end) { return coming.In(end); };
    bool complete = false;
    const IndexSurvey followed = SurveyIndex(t.base, arriving, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(followed.end, whole.end);
    EXPECT_EQ(followed.undeleted, whole.undeleted);
    ASSERT_EQ(followed.wiped.universe(), whole.wiped.universe());
    for (MsgPos n = 0; n < whole.wiped.universe(); ++n)
      ASSERT_EQ(followed.wiped.Contains(n), whole.wiped.Contains(n)) << n;
    EXPECT_EQ(followed.whole_subfields, whole.whole_subfields);
    EXPECT_EQ(followed.msg_num, whole.msg_num);
    EXPECT_EQ(followed.deleted, whole.deleted);
    EXPECT_EQ(followed.whole_fixed_part, whole.whole_fixed_part);
    EXPECT_EQ(followed.far_texts, whole.far_texts);
    const auto cut_short = [&](uint64_t end) { return end <= size / 2; };
    SurveyIndex(t.base, cut_short, &complete);
    EXPECT_FALSE(complete);
  }
}

}  // namespace
}  // namespace basvet
