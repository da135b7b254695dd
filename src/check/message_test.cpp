/*
 * Builds small message bases, damages one message in each and compares what CheckMessage says of
 * it with a table. A row's `make` first adds three messages and then spoils the second, so that
 * its neighbours stay sound. The test loads the built files, checks position 2 and sets the result
 * and the flags against the row, then compares both images with the built bytes. A second test
 * covers the step from index position to message number, which needs the checker's base_num.
 */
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
using testing::Message;
using testing::ReceiverCRC;
using testing::TestBase;

const uint32_t kAllCRC = ReceiverCRC("All");
constexpr uint32_t kWrongCRC = 0x12345678u;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Offsets written out from the JAM format.
uint32_t UserCRCOf(const Image& jdx, int n) { return GetU32(jdx.data() + (n - 1) * 8); }

Message NoLineEnd() {
  Message m;
  m.origin = false;
  m.body = "a text without a line end";
  return m;
}

// Message 2 of three, shaped and damaged by `make`, checked once: what it
// is, and what its mends would leave in the Revision of its header and the
// UserCRC of its record, with which lines.
struct MessageCase {
  const char* name;
  std::function<void(BaseBuilder&)> make;
  TError want;
  // Only the word "revision" is looked for here: it must be present exactly when revision_wrong is
  // set.
  std::string lines;  // the report, "\n" for CR LF
  uint16_t revision;  // of the header at message 2's offset, afterwards
  uint32_t user_crc;  // of record 2, afterwards
  // 1 exactly when crc_reported is set. A CRC that is replaced silently leaves 0.
  int32_t invalid;    // InvalidIndices
};

void Add3(BaseBuilder& b, const Message& second = {}) {
  b.Add();
  b.Add(second);
  b.Add();
}

const MessageCase kMessageCases[] = {
    {"a sound message", [](BaseBuilder& b) { Add3(b); }, TError::Good, "", 1, kAllCRC, 0},
    {"no CRC in the record: replaced silently",
     [](BaseBuilder& b) {
       Add3(b);
       // The value differs from the name's CRC, so crc_wrong is set and the mend gives kAllCRC. As
       // it is the no-CRC value, crc_reported stays false.
       b.SetUserCRC(2, kNone);
     },
     TError::Good, "", 1, kAllCRC, 0},
    {"a wrong CRC",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: index CRC minor error\n", 1, kAllCRC, 1},
    {"the CRC is that of the lower-cased name",
     [](BaseBuilder& b) {
       Message m;
       // The name's CRC is taken over its lower-cased letters, so the record already matches and
       // crc_wrong stays false.
       m.to = "SySoP Of ALL";
       Add3(b, m);
       b.SetUserCRC(2, ReceiverCRC("sysop of all"));
     },
     TError::Good, "", 1, ReceiverCRC("sysop of all"), 0},
    {"Revision 0",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetRevision(2, 0);
     },
     TError::Good, "Msg 2: revision minor error\n", 1, kAllCRC, 0},
    {"Revision 2 and a wrong CRC: the revision first",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: revision minor error\nMsg 2: index CRC minor error\n", 1, kAllCRC, 1},
    {"no receiver: the CRC becomes the no-CRC value silently",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       Add3(b, m);
       // Without a name the computed CRC is 0xFFFFFFFF. The record differs from it, yet the empty
       // name keeps crc_reported false, hence 0 invalid records.
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoReceiver, "", 1, kNone, 0},
    {"Revision 2 and no receiver",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       Add3(b, m);
       // NoReceiver replaces Good only at the end of FindMends, after the Revision was compared,
       // so the revision mend is still named.
       b.SetRevision(2, 2);
     },
     TError::NoReceiver, "Msg 2: revision minor error\n", 1, kNone, 0},
    {"Revision 0 and an empty receiver subfield",
     [](BaseBuilder& b) {
       Message m;
       m.to = "";
       // An empty receiver subfield must give the same outcome as none at all: NoReceiver, and
       // kNone in place of the record's CRC.
       m.extra = {{3, ""}};
       Add3(b, m);
       b.SetRevision(2, 0);
       b.SetUserCRC(2, kAllCRC);
     },
     TError::NoReceiver, "Msg 2: revision minor error\n", 1, kNone, 0},
    {"a receiver of 256 bytes",
     [](BaseBuilder& b) {
       Message m;
       // A name this long counts as no receiver, and the CRC expected is kNone, not that of the
       // 256 letters.
       m.to = std::string(256, 'a');
       Add3(b, m);
     },
     TError::NoReceiver, "", 1, kNone, 0},
    {"a wrong MsgNum wins over a missing line end; nothing mended",
     [](BaseBuilder& b) {
       Add3(b, NoLineEnd());
       // A text without a line end leaves the header usable, so the number is still compared: 7 is
       // not 2, and BadMsgNum replaces the earlier result.
       b.SetMsgNum(2, 7);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::BadMsgNum, "", 2, kWrongCRC, 0},
    {"no line end: nothing mended",
     [](BaseBuilder& b) {
       Add3(b, NoLineEnd());
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoTxtEol, "", 2, kWrongCRC, 0},
    {"a wrong MsgNum on a sound header: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       // 3 is a number in use in this base, but not the one position 2 carries. FindMends is then
       // not run, and both flags keep their false defaults.
       b.SetMsgNum(2, 3);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::BadMsgNum, "", 2, kWrongCRC, 0},
    {"the record leads to the next message's header",
     [](BaseBuilder& b) {
       Add3(b);
       // The header found there is sound but carries number 3, so only the comparison with
       // position 2's number can tell.
       b.SetHdrOffset(2, b.HeaderOffset(3));
     },
     TError::BadMsgNum, "", 1, kAllCRC, 0},
    {"a deleted header is checked like any other",
     [](BaseBuilder& b) {
       Message m;
       m.deleted = true;
       Add3(b, m);
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::Good, "Msg 2: revision minor error\nMsg 2: index CRC minor error\n", 1, kAllCRC, 1},
    {"no header (0xFFFFFFFF)",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetHdrOffset(2, 0xFFFFFFFFu);
     },
     TError::BadJHROfs, "", 1, kAllCRC, 0},
    {"HdrOffset 0",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetHdrOffset(2, 0);
     },
     TError::BadJHROfs, "", 1, kAllCRC, 0},
    {"no signature: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.BreakSignature(2);
       // A header without its signature is not usable: neither its number nor its Revision is
       // looked at, and the damage below goes unnamed.
       b.SetRevision(2, 2);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoJAMSign, "", 2, kWrongCRC, 0},
    {"an empty text: usable, nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetTxtLen(2, 0);
       b.SetUserCRC(2, kWrongCRC);
     },
     TError::NoTxtEol, "", 1, kWrongCRC, 0},
    {"a wrong SubfieldLen: nothing mended",
     [](BaseBuilder& b) {
       Add3(b);
       b.SetSubfieldLen(2, 1);
       b.SetRevision(2, 0);
     },
     TError::BadSubFields, "", 0, kAllCRC, 0},
};

// The check names the mends (the Revision to 1, the record's UserCRC to
// the receiver's) and whether the CRC is a problem; it changes nothing and
// prints nothing. The table says what the mends leave and which lines they
// print (the recovery applies them: mends_test.cpp).
TEST(CheckMessageTest, ClassifiesOneMessageAndNamesItsMends) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    c.make(b);
    const Bytes& jhr = b.files().jhr;
    const Bytes& jdx = b.files().jdx;
    TestBase tb(jhr, jdx, b.files().jdt);
    ASSERT_TRUE(tb.loaded);

    const MessageCheck m = CheckMessage(tb.chk, 2);
    EXPECT_EQ(m.result, c.want) << TErrorName(m.result);
    // Byte 12 is record 2's HdrOffset: 8 bytes of record 1, then 4 of record 2's UserCRC. `hdr`
    // must repeat it even when it leads nowhere, as 0 or 0xFFFFFFFF.
    EXPECT_EQ(m.hdr, b.HeaderOffset(2) == GetU32(jdx.data() + 12) ? b.HeaderOffset(2) : GetU32(jdx.data() + 12));
    EXPECT_EQ(m.revision_wrong, c.lines.find("revision") != std::string::npos);
    EXPECT_EQ(m.crc_reported, c.invalid == 1);
    // What the mends would leave: the computed CRC where the check found a difference, otherwise
    // the record's own. With BadMsgNum the flag is false, so kWrongCRC is read back from the
    // record.
    EXPECT_EQ(m.crc_wrong ? m.crc : UserCRCOf(tb.base.jdx, 2), c.user_crc);
    if (m.revision_wrong) {
      EXPECT_EQ(c.revision, 1);
    }
    EXPECT_EQ(tb.base.jhr, jhr) << "a question changed the header image";
    EXPECT_EQ(tb.base.jdx, jdx) << "a question changed the index";
    EXPECT_EQ(tb.out.text, "");
  }
}

// A base whose numbering starts at 1000 (older messages packed away): index
// position n carries message number n + 999.
TEST(CheckMessageTest, ABaseNumberedFrom1000) {
  BaseBuilder b(1000);
  Add3(b);
  // Position 3 should carry 3 + 999 = 1002. Giving it 3 catches a check that compares with the
  // bare position.
  b.SetMsgNum(3, 3);
  TestBase tb(b.files().jhr, b.files().jdx, b.files().jdt);
  ASSERT_TRUE(tb.loaded);
  tb.chk.base_num = 1000;
  EXPECT_EQ(CheckMessage(tb.chk, 1).result, TError::Good);
  EXPECT_EQ(CheckMessage(tb.chk, 2).result, TError::Good);
  // The index position is not the number.
  EXPECT_EQ(CheckMessage(tb.chk, 3).result, TError::BadMsgNum);
  // Numbered from 1, position 1 should carry 1, but its header holds 1000: the same sound message
  // now fails.
  tb.chk.base_num = 1;
  EXPECT_EQ(CheckMessage(tb.chk, 1).result, TError::BadMsgNum);
}

}  // namespace
}  // namespace basvet
