#include "check/quick_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::JamFile;
using testing::Message;
using testing::TestBase;

QuickVerdict VerdictOf(const BaseBuilder& b) {
  TestBase t(b.files().jhr, b.files().jdx, b.files().jdt);
  EXPECT_TRUE(t.loaded);
  return QuickCheck(t.base, t.crc, false);
}

struct QuickCase {
  const char* name;
  std::function<void(BaseBuilder&)> make;  // on three sound messages
};

// Each leaves the base for the passes: a layout a writer may leave that
// the passes must look at (a deleted message, unused bytes, an order of
// its own), a mend to make, or a fault.
const QuickCase kForThePasses[] = {
    {"a deleted message", [](BaseBuilder& b) { b.SetAttribute(2, kAttrDeleted); }},
    {"a live message's wiped record", [](BaseBuilder& b) { b.WipeIndex(2); }},
    {"a deleted message's wiped record, and a Revision to mend",
     [](BaseBuilder& b) {
       b.SetAttribute(2, kAttrDeleted);
       b.WipeIndex(2);
       b.SetRevision(2, 0);
     }},
    {"headers stored out of order", [](BaseBuilder& b) { b.SwapHeaders(2, 3); }},
    {"texts stored out of order", [](BaseBuilder& b) { b.SwapTexts(2, 3); }},
    {"a byte after the last header", [](BaseBuilder& b) { b.Poke(JamFile::kJhr, b.files().jhr.size(), 0); }},
    {"a Revision to mend", [](BaseBuilder& b) { b.SetRevision(2, 2); }},
    {"a receiver CRC to mend", [](BaseBuilder& b) { b.SetUserCRC(2, 0x12345678u); }},
    {"no CRC in the record", [](BaseBuilder& b) { b.SetUserCRC(2, 0xFFFFFFFFu); }},
    {"a message number off by one", [](BaseBuilder& b) { b.SetMsgNum(2, b.MsgNum(2) + 1); }},
    {"a broken signature", [](BaseBuilder& b) { b.BreakSignature(3); }},
    {"a SubfieldLen that disagrees",
     [](BaseBuilder& b) { b.SetSubfieldLen(2, static_cast<int32_t>(b.SubfieldLen(2)) - 1); }},
    {"a text past the .jdt", [](BaseBuilder& b) { b.TruncateJdt(b.files().jdt.size() - 1); }},
    {"a partial index record", [](BaseBuilder& b) { b.TruncateJdx(b.files().jdx.size() - 3); }},
    {"the index one record short", [](BaseBuilder& b) { b.TruncateJdx(b.files().jdx.size() - 8); }},
    {"a header-info block without its signature", [](BaseBuilder& b) { b.BreakInfoSignature(); }},
};

TEST(QuickCheckTest, PassesASoundBaseAndLeavesEveryOtherToThePasses) {
  BaseBuilder sound;
  sound.AddMany(3);
  EXPECT_EQ(VerdictOf(sound), QuickVerdict::kNeedsNothing);
  for (const QuickCase& c : kForThePasses) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    b.AddMany(3);
    c.make(b);
    EXPECT_EQ(VerdictOf(b), QuickVerdict::kNeedsTheRecovery);
  }
}

// Messages writers leave, sound as they are: a text without its final line
// end, an empty text, a header without a receiver (its record's CRC
// 0xFFFFFFFF), unused bytes between headers or texts, a message deleted as
// a writer deletes it (the bit set, the record wiped). None needs anything, save the deleted one with /U, which
// undeletes it.
TEST(QuickCheckTest, PassesWhatWritersLeave) {
  Message no_line_end;
  no_line_end.origin = false;
  no_line_end.body = "a text without a line end";
  Message empty;
  empty.origin = false;
  empty.body = "";
  Message no_receiver;
  no_receiver.to = "";
  for (const Message& m : {no_line_end, empty, no_receiver}) {
    BaseBuilder b;
    b.Add();
    b.Add(m);
    b.Add();
    EXPECT_EQ(VerdictOf(b), QuickVerdict::kNeedsNothing);
  }
  // Unused bytes between two headers and between two texts.
  BaseBuilder gaps;
  gaps.Add();
  gaps.Fill(JamFile::kJhr, gaps.files().jhr.size(), 40, 0);
  gaps.Fill(JamFile::kJdt, gaps.files().jdt.size(), 40, 0);
  gaps.AddMany(2);
  EXPECT_EQ(VerdictOf(gaps), QuickVerdict::kNeedsNothing);
  BaseBuilder deleted;
  deleted.AddMany(3);
  deleted.SetAttribute(2, kAttrDeleted);
  deleted.WipeIndex(2);
  EXPECT_EQ(VerdictOf(deleted), QuickVerdict::kNeedsNothing);
  TestBase t(deleted.files().jhr, deleted.files().jdx, deleted.files().jdt);
  EXPECT_EQ(QuickCheck(t.base, t.crc, true), QuickVerdict::kNeedsTheRecovery);
}

// The block's numbering: one from 0 holds every position, one whose last
// positions pass 2^31 - 1 does not; and an empty index is the passes'.
TEST(QuickCheckTest, PassesOnlyANumberingThatHoldsEveryPosition) {
  BaseBuilder near_top(0x7FFFFFFFu);
  near_top.AddMany(2);
  EXPECT_EQ(VerdictOf(near_top), QuickVerdict::kNeedsTheRecovery);
  BaseBuilder zero(0);
  zero.AddMany(2);
  EXPECT_EQ(VerdictOf(zero), QuickVerdict::kNeedsNothing);
  EXPECT_EQ(VerdictOf(BaseBuilder()), QuickVerdict::kNeedsTheRecovery);
}

// While the header file comes in, the check reads no byte it was not told
// is in: the image past that point holds other bytes here, and the verdict
// is the one on the whole file. When the read ends short, it is no pass.
TEST(QuickCheckTest, FollowingTheReadGivesTheVerdictOfTheWholeFile) {
  BaseBuilder b;
  b.AddMany(40);
  BaseBuilder bad;
  bad.AddMany(40);
  bad.SetRevision(37, 3);
  for (const BaseBuilder* base : {&b, &bad}) {
    TestBase t(base->files().jhr, base->files().jdx, base->files().jdt);
    const QuickVerdict whole = QuickCheck(t.base, t.crc, false);
    const uint64_t size = t.base.jhr.size();
    testing::JhrComingIn coming(t.base);
    EXPECT_EQ(QuickCheck(t.base, t.crc, false, [&](uint64_t end) { return coming.In(end); }), whole);
    const auto cut_short = [&](uint64_t end) { return end <= size / 2; };
    EXPECT_EQ(QuickCheck(t.base, t.crc, false, cut_short), QuickVerdict::kNeedsTheRecovery);
  }
}

// A .jdt that cannot be read makes no pass, and its failure is not the
// check's to report: the latch is left as it was, for the passes' own reads.
TEST(QuickCheckTest, AFailedTextReadIsNoPassAndLeavesTheLatchAlone) {
  BaseBuilder b;
  b.AddMany(3);
  TestBase t(b.files().jhr, b.files().jdx, b.files().jdt);
  t.fs.Node("t.jdt").read_error = EIO;
  EXPECT_EQ(QuickCheck(t.base, t.crc, false), QuickVerdict::kNeedsTheRecovery);
  EXPECT_EQ(t.latch.pending(), 0);
  // A failure pending before the check (a console write) stays pending.
  t.fs.Node("t.jdt").read_error = 0;
  t.latch.Fail(ENOSPC, "writing the report");
  EXPECT_EQ(QuickCheck(t.base, t.crc, false), QuickVerdict::kNeedsTheRecovery);
  EXPECT_EQ(t.latch.pending(), ENOSPC);
}

}  // namespace
}  // namespace basvet
