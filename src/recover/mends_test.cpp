#include "recover/mends.h"

#include <gtest/gtest.h>

#include <string>

#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Message;
using testing::ReceiverCRC;
using testing::TestBase;

constexpr uint32_t kWrongCRC = 0x12345678u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint16_t RevisionAt(const Image& jhr, uint32_t hdr) { return GetU16(jhr.data() + hdr + 4); }

// Every pass classifies the same message again: a mended fault is mended
// in memory, so the next check prints nothing and counts nothing.
TEST(MendsTest, AMendedMessageIsSilentTheNextTime) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  b.SetRevision(2, 2);
  b.SetUserCRC(2, kWrongCRC);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);

  EXPECT_EQ(CheckAndMend(tb.rec, 2).result, TError::Good);
  EXPECT_EQ(tb.Lines(), "Msg 2: revision minor error\nMsg 2: index CRC minor error\n");
  EXPECT_EQ(tb.printer.InvalidIndices(), 1);
  EXPECT_EQ(RevisionAt(tb.base.jhr, b.HeaderOffset(2)), 1);
  EXPECT_EQ(tb.base.UserCRC(2), ReceiverCRC("All"));
  const Image jhr = tb.base.jhr;
  const Image jdx = tb.base.jdx;
  for (int again = 0; again < 2; ++again) {
    tb.out.text.clear();
    EXPECT_EQ(CheckAndMend(tb.rec, 2).result, TError::Good);
    EXPECT_EQ(tb.out.text, "");
    EXPECT_EQ(tb.printer.InvalidIndices(), 1);
    EXPECT_EQ(tb.base.jhr, jhr);
    EXPECT_EQ(tb.base.jdx, jdx);
  }
}

// A CRC filled in where there was none, or cleared where no receiver backs
// it, is a change with a line only --verbose shows; in a base numbered
// from 1000 the lines name the message's number.
TEST(MendsTest, CrcChangesWithoutADefaultLineShowWithVerbose) {
  BaseBuilder b(1000);
  b.Add();
  Message no_receiver;
  no_receiver.to = "";
  b.Add(no_receiver);
  b.SetUserCRC(1, kNone);
  b.SetUserCRC(2, kWrongCRC);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  tb.chk.base_num = 1000;
  tb.rec.wiped_at_start.Reset(3);  // as the survey of the index found them
  tb.console.set_verbose(true);
  CheckAndMend(tb.rec, 1);
  CheckAndMend(tb.rec, 2);
  EXPECT_EQ(tb.Lines(), "Msg 1000: receiver CRC filled in\nMsg 1001: receiver CRC cleared, no receiver name\n");
  EXPECT_EQ(tb.base.UserCRC(1), ReceiverCRC("All"));
  EXPECT_EQ(tb.base.UserCRC(2), kNone);
  EXPECT_EQ(tb.printer.InvalidIndices(), 0);
}

// A record that was wiped before the passes and now leads to its header
// again (the lost-header search found it) gets its CRC without a line of
// its own: the line that gave it the header names the change.
TEST(MendsTest, NoCrcLineForARecordThatWasWiped) {
  BaseBuilder b;
  b.Add();
  b.WipeIndex(1);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  tb.console.set_verbose(true);
  tb.rec.wiped_at_start.Reset(2);
  tb.rec.wiped_at_start.Insert(0);
  tb.rec.wiped_at_start.Insert(1);
  tb.base.SetHdrOffset(1, b.HeaderOffset(1));  // as the search attaches it
  CheckAndMend(tb.rec, 1);
  EXPECT_EQ(tb.base.UserCRC(1), ReceiverCRC("All"));
  EXPECT_EQ(tb.Lines(), "");
}

}  // namespace
}  // namespace basvet
