#include "check/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/coding.h"
#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::InfoField;
using testing::JamFile;
using testing::Message;
using testing::ReceiverCRC;
using testing::TestBase;

const uint32_t kAllCRC = ReceiverCRC("All");
constexpr uint32_t kWrongCRC = 0x12345678u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Offsets written out from the JAM format.
uint16_t RevisionAt(const Image& jhr, uint32_t hdr) { return GetU16(jhr.data() + hdr + 4); }
uint32_t UserCRCOf(const Image& jdx, int n) { return GetU32(jdx.data() + (n - 1) * 8); }

Message NoLineEnd() {
  Message m;
  m.origin = false;
  m.body = "a text without a line end";
  return m;
}

// Message 2 of three, shaped and damaged by `make`, checked once. Only the
// Revision of its header and the UserCRC of its record may change.
struct MessageCase {
  const char* name;
  std::function<void(BaseBuilder&)> make;
  TError want;
  std::string lines;  // the report, "\n" for CR LF
  uint16_t revision;  // of the header at message 2's offset, afterwards
  uint32_t user_crc;  // of record 2, afterwards
  int32_t invalid;    // InvalidIndices
  int cur;            // the message whose header is current afterwards (0: none)
};

void Add3(BaseBuilder& b, const Message& second = {}) {
  b.Add();
  b.Add(second);
  b.Add();
}

const MessageCase kMessageCases[] = {
    {"a sound message", [](BaseBuilder& b) { Add3(b); }, TError::Good, "", 1, kAllCRC, 0, 2},
    {"no CRC in the record: replaced silently",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetUserCRC(2, kNone);
     },
     TError::Good, "", 1, kAllCRC, 0, 2},
    {"a wrong CRC",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: index CRC minor error\n", 1, kAllCRC, 1, 2},
    {"the CRC is that of the lower-cased name",
     [](BaseBuilder& b) {
       Message m;
       m.to = "SySoP Of ALL";
       Add3(b, m);
       b.SetUserCRC(2, ReceiverCRC("sysop of all"));
     },
     TError::Good, "", 1, ReceiverCRC("sysop of all"), 0, 2},
    {"Revision 0",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetRevision(2, 0);
     },
     TError::Good, "Msg 2: revision minor error\n", 1, kAllCRC, 0, 2},
    {"Revision 2 and a wrong CRC: the revision first",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: revision minor error\nMsg 2: index CRC minor error\n", 1, kAllCRC, 1, 2},
    {"no receiver: the CRC becomes the no-CRC value silently",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       Add3(b, m);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoReceiver, "", 1, kNone, 0, 2},
    {"Revision 2 and no receiver",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       Add3(b, m);
       b.SetRevision(2, 2);
     },
     TError::NoReceiver, "Msg 2: revision minor error\n", 1, kNone, 0, 2},
    {"Revision 0 and an empty receiver subfield",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       m.extra = {{3, ""}};
       Add3(b, m);
       b.SetRevision(2, 0);
       b.SetUserCRC(2, kAllCRC);
     },
     TError::NoReceiver, "Msg 2: revision minor error\n", 1, kNone, 0, 2},
    {"a receiver of 256 bytes",
     [](BaseBuilder& b) {
       Message m;
       m.to = std::string(256, 'a');
       Add3(b, m);
     },
     TError::NoReceiver, "", 1, kNone, 0, 2},
    {"a wrong MsgNum wins over a missing line end; nothing mended",
     [](BaseBuilder& b) {
       Add3(b, NoLineEnd());
       b.SetMsgNum(2, 7);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::BadMsgNum, "", 2, kWrongCRC, 0, 2},
    {"no line end: nothing mended",
     [](BaseBuilder& b) {
       Add3(b, NoLineEnd());
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoTxtEol, "", 2, kWrongCRC, 0, 2},
    {"a wrong MsgNum on a sound header: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetMsgNum(2, 3);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::BadMsgNum, "", 2, kWrongCRC, 0, 2},
    {"the record leads to the next message's header",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetHdrOffset(2, b.HeaderOffset(3));
     },
     TError::BadMsgNum, "", 1, kAllCRC, 0, 3},
    {"a deleted header is checked like any other",
     [](BaseBuilder& b) {
       Message m;
       m.deleted = true;
       Add3(b, m);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: revision minor error\nMsg 2: index CRC minor error\n", 1, kAllCRC, 1, 2},
    {"no header (0xFFFFFFFF)",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetHdrOffset(2, 0xFFFFFFFFu);
     },
     TError::BadJHROfs, "", 1, kAllCRC, 0, 0},
    {"HdrOffset 0",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetHdrOffset(2, 0);
     },
     TError::BadJHROfs, "", 1, kAllCRC, 0, 0},
    {"no signature: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.BreakSignature(2);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoJAMSign, "", 2, kWrongCRC, 0, 2},
    {"an empty text: usable, nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetTxtLen(2, 0);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoTxtEol, "", 1, kWrongCRC, 0, 2},
    {"a wrong SubfieldLen: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetSubfieldLen(2, 1);
       b.SetRevision(2, 0);
     },
     TError::BadSubFields, "", 0, kAllCRC, 0, 2},
};

TEST(CheckMessageTest, ClassifiesAndMendsOneMessage) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    c.make(b);
    const Bytes& jhr = b.files().jhr;
    const Bytes& jdx = b.files().jdx;
    TestBase tb(jhr, jdx, b.files().jdt);
    ASSERT_TRUE(tb.loaded);

    const TError got = CheckMessage(tb.chk, 2);
    EXPECT_EQ(got, c.want) << TErrorName(got);
    EXPECT_EQ(tb.Lines(), c.lines);
    EXPECT_EQ(tb.chk.InvalidIndices(), c.invalid);
    EXPECT_EQ(tb.chk.has_cur, c.cur != 0);
    if (c.cur != 0) {
      EXPECT_EQ(tb.chk.cur_hdr, b.HeaderOffset(c.cur));
    }

    BaseBuilder want = b;
    want.SetRevision(2, c.revision);
    want.SetUserCRC(2, c.user_crc);
    EXPECT_EQ(RevisionAt(tb.base.jhr, b.HeaderOffset(2)), c.revision);
    EXPECT_EQ(tb.base.jhr, want.files().jhr) << "a header byte other than the Revision changed";
    EXPECT_EQ(UserCRCOf(tb.base.jdx, 2), c.user_crc);
    EXPECT_EQ(tb.base.jdx, want.files().jdx) << "an index byte other than record 2's UserCRC changed";
  }
}

// Every pass classifies the same message again: a mended fault is mended
// in memory, so the next check prints nothing and counts nothing.
TEST(CheckMessageTest, AMendedMessageIsSilentTheNextTime) {
  BaseBuilder b;
  Add3(b);
  b.SetRevision(2, 2);
  b.SetUserCRC(2, kWrongCRC);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);

  EXPECT_EQ(CheckMessage(tb.chk, 2), TError::Good);
  EXPECT_EQ(tb.Lines(), "Msg 2: revision minor error\nMsg 2: index CRC minor error\n");
  EXPECT_EQ(tb.chk.InvalidIndices(), 1);
  const Image jhr = tb.base.jhr;
  const Image jdx = tb.base.jdx;
  for (int again = 0; again < 2; ++again) {
    tb.out.text.clear();
    EXPECT_EQ(CheckMessage(tb.chk, 2), TError::Good);
    EXPECT_EQ(tb.out.text, "");
    EXPECT_EQ(tb.chk.InvalidIndices(), 1);
    EXPECT_EQ(tb.base.jhr, jhr);
    EXPECT_EQ(tb.base.jdx, jdx);
  }
}

// A base whose numbering starts at 1000 (older messages packed away): index
// position n carries message number n + 999, and problem lines name it.
TEST(CheckMessageTest, ABaseNumberedFrom1000) {
  BaseBuilder b(1000);
  Add3(b);
  b.SetRevision(2, 2);
  b.SetUserCRC(2, kWrongCRC);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  ASSERT_EQ(tb.base.base_num, 1000u);

  EXPECT_EQ(CheckMessage(tb.chk, 1), TError::Good);
  EXPECT_EQ(CheckMessage(tb.chk, 2), TError::Good);
  EXPECT_EQ(CheckMessage(tb.chk, 3), TError::Good);
  EXPECT_EQ(tb.Lines(), "Msg 1001: revision minor error\nMsg 1001: index CRC minor error\n");
  EXPECT_EQ(tb.chk.InvalidIndices(), 1);
}

TEST(CheckMessageTest, InABaseNumberedFrom1000TheIndexPositionIsAWrongNumber) {
  BaseBuilder b(1000);
  Add3(b);
  b.SetMsgNum(3, 3);
  b.SetMsgNum(2, 2);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  EXPECT_EQ(CheckMessage(tb.chk, 1), TError::Good);
  EXPECT_EQ(CheckMessage(tb.chk, 2), TError::BadMsgNum);
  EXPECT_EQ(CheckMessage(tb.chk, 3), TError::BadMsgNum);
}

// The base number comes from the header-info block only when the block is
// sound and the number leaves room for every index position; otherwise
// positions are numbered from 1.
struct BaseNumberCase {
  const char* name;
  uint32_t built_from;
  std::function<void(BaseBuilder&)> damage;
  uint32_t base_num;
  TError want;  // for each of the three messages
};

void PutBaseNumber(BaseBuilder& b, uint32_t v) { b.SetInfo(InfoField::kBaseMsgNum, v); }
void PokeInfo(BaseBuilder& b, size_t at, uint8_t v) { b.Poke(JamFile::kJhr, at, v); }

const BaseNumberCase kBaseNumberCases[] = {
    {"numbered from 1000", 1000, [](BaseBuilder&) {}, 1000, TError::Good},
    {"from 1000, the info block's signature broken", 1000, [](BaseBuilder& b) { PokeInfo(b, 0, 'X'); }, 1,
     TError::BadMsgNum},
    {"from 1000, the info block's last signature byte not zero", 1000, [](BaseBuilder& b) { PokeInfo(b, 3, 1); }, 1,
     TError::BadMsgNum},
    {"from 1000, the base number wiped to 0", 1000, [](BaseBuilder& b) { PutBaseNumber(b, 0); }, 1, TError::BadMsgNum},
    {"from 1, the info block's signature broken", 1, [](BaseBuilder& b) { PokeInfo(b, 1, 0); }, 1, TError::Good},
    {"from 1, the base number 0", 1, [](BaseBuilder& b) { PutBaseNumber(b, 0); }, 1, TError::Good},
    {"the last message numbered 2^31 - 1", 2147483645u, [](BaseBuilder&) {}, 2147483645u, TError::Good},
    {"one more would overflow the last number", 2147483645u, [](BaseBuilder& b) { PutBaseNumber(b, 2147483646u); }, 1,
     TError::BadMsgNum},
    {"a base number with bit 31 set", 1, [](BaseBuilder& b) { PutBaseNumber(b, 0x80000001u); }, 1, TError::Good},
};

TEST(CheckMessageTest, TheBaseNumberFallsBackTo1) {
  for (const BaseNumberCase& c : kBaseNumberCases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b(c.built_from);
    Add3(b);
    c.damage(b);
    TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
    ASSERT_TRUE(tb.loaded);
    EXPECT_EQ(tb.base.base_num, c.base_num);
    for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(CheckMessage(tb.chk, n), c.want) << n;
    EXPECT_EQ(tb.out.text, "");
  }
}

// A header file too short to hold a whole header-info block has no base
// number, even when its first bytes look like one.
TEST(CheckMessageTest, AHeaderFileShorterThanTheInfoBlockIsNumberedFrom1) {
  // The first 100 bytes of a block numbered from 1000, and a header there.
  BaseBuilder b(1000);
  b.TruncateJhr(100);
  b.PutRawHeader(100, {.msg_num = 1000, .txt_offset = 0, .txt_len = 3});
  b.PutBytes(JamFile::kJdx, 0, testing::EncodeRecord(kNone, 100));
  ASSERT_EQ(b.files().jhr.size(), 176u);
  TestBase tb(b.files().jhr, b.files().jdx, Bytes{'H', 'i', '\r'});
  ASSERT_TRUE(tb.loaded);
  EXPECT_EQ(tb.base.base_num, 1u);
  // Its first 1024 bytes are the header-info block, whatever they hold.
  EXPECT_EQ(CheckMessage(tb.chk, 1), TError::BadJHROfs);
}

}  // namespace
}  // namespace basvet
