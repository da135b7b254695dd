// The judge decides what the fuzz invariants and the property tests demand
// of a repair, so each of its conditions is pinned here on bases from the
// builder: what makes a message sound, what does not, and how the base
// number is decided.
#include "layout_judge.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "jam_builder.h"

namespace basvet::testing {
namespace {

// The deleted headers do not vote here unless no live one does, since `undelete` keeps its default
// of false.
Judgement JudgeOf(const BaseBuilder& b) { return JudgeBase(b.files().jhr, b.files().jdx, b.files().jdt); }

// One character for each index position in order, so "SS-SS" says that of five messages only
// number 3 is not sound.
std::string SoundMap(const Judgement& j) {
  std::string s;
  for (const JudgedMessage& m : j.messages) s += m.sound ? 'S' : '-';
  return s;
}

// The expected ranges come from the builder's own record of where it put things. Swapping and
// moving headers and texts first makes the order in the files differ from the index order, so a
// judge that assumed the two agree would fail.
TEST(LayoutJudge, ReadsABuiltBaseAsTheBuilderLaidItOut) {
  BaseBuilder b(1000);
  b.AddMany(4);
  b.Add(Message{.to = "", .body = "no final line end", .origin = false});
  b.Add(Message{.body = "", .origin = false, .deleted = true});
  b.AddMany(2);
  b.SwapHeaders(2, 3);
  b.SwapTexts(7, 8);
  b.MoveTextToEnd(1);
  const Judgement j = JudgeOf(b);
  ASSERT_EQ(j.base, 1000u) << j.Describe();
  EXPECT_EQ(j.base_reason, "the header-info block");
  // An assertion that ends the test, because the loop below looks up positions 1 to 8 and at()
  // throws on a missing one.
  ASSERT_EQ(j.messages.size(), 8u);
  EXPECT_EQ(SoundMap(j), "SSSSSSSS") << j.Describe();
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const JudgedMessage& m = j.at(static_cast<uint32_t>(n));
    // Record n fills bytes 8(n - 1) to 8n of the .jdx: record 3 is [16, 24).
    EXPECT_EQ(m.record, (ByteRange{8u * (n - 1), 8u * n}));
    EXPECT_EQ(m.header.header, (ByteRange{b.HeaderOffset(n), b.HeaderEnd(n)}));
    EXPECT_EQ(m.header.fixed, (ByteRange{b.HeaderOffset(n), b.HeaderOffset(n) + 76u}));
    EXPECT_EQ(m.header.subfields, (ByteRange{b.HeaderOffset(n) + 76u, b.HeaderEnd(n)}));
    EXPECT_EQ(m.header.text, (ByteRange{b.TextOffset(n), b.TextOffset(n) + b.TextLen(n)}));
    EXPECT_EQ(m.header.msg_num, b.MsgNum(n));
    EXPECT_EQ(m.header.receiver_crc, m.user_crc);  // the builder writes the right CRC
    EXPECT_EQ(m.header.deleted(), n == 6);
    // Walks the subfield area from its start: a head must begin where the data before it ended,
    // and the last data must end with the area. A gap, an overlap or a subfield left out breaks
    // the chain.
    uint64_t tiled = m.header.subfields.from;
    for (const JudgedSubfield& sf : m.header.subfield_list) {
      EXPECT_EQ(sf.head.from, tiled);
      tiled = sf.data.to;
    }
    EXPECT_EQ(tiled, m.header.subfields.to);
  }
  EXPECT_EQ(j.at(5).header.receiver_crc, 0xFFFFFFFFu);
  EXPECT_TRUE(j.at(6).header.text.empty());
}

// Each fault of message 3 of a five-message base, with the messages it
// leaves sound and a part of the reason the judge gives for message 3.
TEST(LayoutJudge, EachConditionDecides) {
  // The limits are missed by as little as one byte: 1023 is one below the lowest HdrOffset, and at
  // size - 75 the 76 fixed bytes end one past the file. A SubfieldLen 8 too long takes in one more
  // head, which is the start of header 4. Message 4 stays sound there, because message 3 is no
  // longer a candidate and its range no longer counts. Cutting the .jdt one byte into text 3 costs
  // messages 3, 4 and 5 their texts.
  const struct {
    const char* name;
    std::function<void(BaseBuilder&)> damage;
    const char* sound;
    const char* why;
  } cases[] = {
      {"HdrOffset inside the header-info block", [](BaseBuilder& b) { b.SetHdrOffset(3, 1023); }, "SS-SS", "no room"},
      {"fixed part past the end of the .jhr",
       [](BaseBuilder& b) { b.SetHdrOffset(3, static_cast<uint32_t>(b.files().jhr.size() - 75)); }, "SS-SS", "no room"},
      {"wiped record", [](BaseBuilder& b) { b.WipeIndex(3); }, "SS-SS", "no room"},
      {"no signature", [](BaseBuilder& b) { b.BreakSignature(3); }, "SS-SS", "no signature"},
      {"another number", [](BaseBuilder& b) { b.SetMsgNum(3, 4); }, "SS-SS", "not the number"},
      {"negative SubfieldLen", [](BaseBuilder& b) { b.SetSubfieldLen(3, -1); }, "SS-SS", "reaches past"},
      {"SubfieldLen past the .jhr", [](BaseBuilder& b) { b.SetSubfieldLen(3, 1 << 20); }, "SS-SS", "reaches past"},
      {"SubfieldLen inside the last subfield",
       [](BaseBuilder& b) { b.SetSubfieldLen(3, static_cast<int32_t>(b.SubfieldLen(3) - 1)); }, "SS-SS",
       "past the subfield area"},
      {"SubfieldLen over the next header's signature",
       [](BaseBuilder& b) { b.SetSubfieldLen(3, static_cast<int32_t>(b.SubfieldLen(3) + 8)); }, "SS-SS",
       "starts with the signature"},
      {"a subfield head cut by SubfieldLen",
       [](BaseBuilder& b) { b.SetSubfieldLen(3, static_cast<int32_t>(b.SubfieldLen(3) - b.LastSubfieldSize(3) + 4)); },
       "SS-SS", "head"},
      {"negative DatLen",
       [](BaseBuilder& b) { b.PutBytes(JamFile::kJhr, b.HeaderOffset(3) + 76 + 4, EncodeRecord(0xFFFFFFFFu, 0)); },
       "SS-SS", "DatLen -1"},
      {"negative TxtOffset", [](BaseBuilder& b) { b.SetTxtOffset(3, -1); }, "SS-SS", "outside the .jdt"},
      {"negative TxtLen", [](BaseBuilder& b) { b.SetTxtLen(3, -1); }, "SS-SS", "outside the .jdt"},
      {"text past the end of the .jdt", [](BaseBuilder& b) { b.TruncateJdt(b.TextOffset(3) + 1); }, "SS---",
       "outside the .jdt"},
      {"a text grown into the next one", [](BaseBuilder& b) { b.SetTxtLen(3, static_cast<int32_t>(b.TextLen(3) + 1)); },
       "SS--S", "overlaps"},
      {"two records, one header", [](BaseBuilder& b) { b.SetHdrOffset(4, b.HeaderOffset(3)); }, "SSS-S", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each case, so that one case's damage does not carry over into the next.
    BaseBuilder b;
    b.AddMany(5);
    c.damage(b);
    const Judgement j = JudgeOf(b);
    EXPECT_EQ(SoundMap(j), c.sound) << j.Describe();
    // Character 2 of the map is position 3. Where message 3 stays sound, the reason is taken from
    // message 4: with two records on one header, the header carries the number of position 3, so
    // record 4 is no candidate and cannot spoil message 3 by overlapping it.
    const std::string& why = std::string(c.sound).substr(2, 1) == "-" ? j.at(3).why : j.at(4).why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// What the judge takes as legal: none of these makes a message unsound.
TEST(LayoutJudge, LegalLayoutsAndFieldMendsStaySound) {
  const struct {
    const char* name;
    std::function<void(BaseBuilder&)> build;
  } cases[] = {
      {"a text without its final line end and one after it",
       [](BaseBuilder& b) {
         // The text of message 3 follows a text that stops in the middle of a line; the judge goes
         // by TxtOffset and TxtLen and does not look for line ends.
         b.AddMany(1);
         b.Add(Message{.body = "half a line", .origin = false});
         b.AddMany(1);
       }},
      {"empty texts, the last at the end of the .jdt",
       [](BaseBuilder& b) {
         b.Add(Message{.body = "", .origin = false});
         b.AddMany(1);
         b.Add(Message{.body = "", .origin = false});
       }},
      {"unused bytes before and between texts and headers",
       [](BaseBuilder& b) {
         b.PutBytes(JamFile::kJdt, 0, {'g', 'a', 'r', 'b'});
         // 1024 is the lowest offset a header may have, so these bytes lie just where a first
         // header could begin. They have to go in before a message is added.
         b.PutBytes(JamFile::kJhr, 1024, {0, 0, 0, 0, 0, 0, 0, 0, 0});
         b.AddMany(1);
         // Written at the current end of each file, so the bytes lengthen it, and the two messages
         // added next come after them.
         b.PutBytes(JamFile::kJhr, b.files().jhr.size(), {0xEE, 0xEE});
         b.PutBytes(JamFile::kJdt, b.files().jdt.size(), {0, 0, 0});
         b.AddMany(2);
       }},
      {"an edited message",
       [](BaseBuilder& b) {
         b.AddMany(3);
         // Text 2 now lies behind text 3, so the texts are no longer in index order.
         b.MoveTextToEnd(2);
       }},
      {"Revision, UserCRC and the deleted bit",
       [](BaseBuilder& b) {
         b.AddMany(3);
         // Three messages with one change each, so that a wrong verdict points to the field that
         // caused it.
         b.SetRevision(1, 7);
         b.SetUserCRC(2, 0x12345678);
         b.SetAttribute(3, 0x80000000u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    c.build(b);
    // The cases add different numbers of messages, so the count of sound ones is compared with the
    // builder's own count instead of a map.
    const Judgement j = JudgeOf(b);
    EXPECT_EQ(j.SoundCount(), static_cast<size_t>(b.count())) << j.Describe();
  }
}

// A header laid inside the data of another header's subfield: the two
// header ranges overlap, so neither message is sound.
TEST(LayoutJudge, HeadersThatOverlapAreNeitherSound) {
  BaseBuilder b;
  b.AddMany(2);
  b.Add(Message{.extra = {{kSfKludge, std::string(200, 'k')}}});
  b.AddMany(2);
  // The 76 fixed bytes planted here end 74 bytes before header 3 does, and 150 is less than the
  // 200 bytes of kludge data, so the planted header lies within that data.
  const uint32_t inside = b.HeaderEnd(3) - 150;
  // The number has to be 4: only candidates are checked for overlap, and with another number
  // message 3 would stay sound. The text is one byte of the old text 4, which no other record uses
  // now, so the headers alone collide.
  b.PutRawHeader(inside, RawHeader{.msg_num = 4, .txt_offset = static_cast<int32_t>(b.TextOffset(4)), .txt_len = 1});
  b.SetHdrOffset(4, inside);
  const Judgement j = JudgeOf(b);
  EXPECT_EQ(SoundMap(j), "SS--S") << j.Describe();
  EXPECT_NE(j.at(3).why.find("header overlaps"), std::string::npos);
  // Shows that message 4 met the conditions on its own and lost its soundness to the overlap.
  EXPECT_TRUE(j.at(4).candidate);
}

TEST(LayoutJudge, DecidesTheBaseNumber) {
  // A header at position n votes for MsgNum - n + 1. The block can give a number only if the last
  // message stays within 2^31 - 1: five messages from 0x7FFFFFFB end at 0x7FFFFFFF, which fits,
  // while from 0x7FFFFFFD they end at 0x80000001, so the headers must decide.
  const struct {
    const char* name;
    uint32_t built_from;
    std::function<void(BaseBuilder&)> damage;
    std::optional<uint32_t> base;
    const char* reason;
    const char* sound;
  } cases[] = {
      {"from the block", 1000, [](BaseBuilder&) {}, 1000u, "block", "SSSSS"},
      {"numbered from 0", 0, [](BaseBuilder&) {}, 0u, "block", "SSSSS"},
      {"numbered from 0xFFFFFFFF: -1, 0, 1, ...", 0xFFFFFFFFu, [](BaseBuilder&) {}, 0xFFFFFFFFu, "headers", "SSSSS"},
      {"near the top: the last numbers past 2^31 - 1", 0x7FFFFFFDu, [](BaseBuilder&) {}, 0x7FFFFFFDu, "headers",
       "SSSSS"},
      {"the largest the block holds", 0x7FFFFFFBu, [](BaseBuilder&) {}, 0x7FFFFFFBu, "block", "SSSSS"},
      {"the block says another number", 5, [](BaseBuilder& b) { b.SetInfo(InfoField::kBaseMsgNum, 1); }, 5u, "headers",
       "SSSSS"},
      {"the block lost its signature", 5, [](BaseBuilder& b) { b.BreakInfoSignature(); }, 5u, "headers", "SSSSS"},
      {"two headers of five carry another number: the block holds", 1,
       [](BaseBuilder& b) {
         // Both votes are for 8 (8 - 1 + 1 and 9 - 2 + 1), but two of five are no majority, so the
         // block's 1 holds.
         b.SetMsgNum(1, 8);
         b.SetMsgNum(2, 9);
       },
       1u, "block", "--SSS"},
      {"three usable headers of five carry another number, two the block's: the block holds", 1,
       [](BaseBuilder& b) {
         // Numbers 10, 11 and 12 at positions 1 to 3 all vote for 10. Headers 4 and 5 still carry
         // the numbers that the block's 1 gives them, and the block is expected to hold.
         for (int n = 1; n <= 3; ++n) b.SetMsgNum(n, n + 9);
       },
       1u, "block", "---SS"},
      {"three usable headers of five carry another number, none the block's", 1,
       [](BaseBuilder& b) {
         for (int n = 1; n <= 3; ++n) b.SetMsgNum(n, n + 9);
         // With records 4 and 5 wiped, no header a record leads to speaks for the block, and the
         // same three votes for 10 now win.
         b.WipeIndex(4);
         b.WipeIndex(5);
       },
       10u, "headers", "SSS--"},
      {"one usable header against the block: the block holds", 5,
       [](BaseBuilder& b) {
         for (int n = 2; n <= 5; ++n) b.WipeIndex(n);
         // The base was built with numbers 5 to 9, so 7 is a number that message 3 was given, and
         // the lone vote for 5 does not displace it. Message 1 carries 5 where base 7 wants 7, so
         // nothing is sound.
         b.SetInfo(InfoField::kBaseMsgNum, 7);
       },
       7u, "block", "-----"},
      {"a single header decides when the block cannot", 5,
       [](BaseBuilder& b) {
         for (int n = 2; n <= 5; ++n) b.WipeIndex(n);
         // No message was given number 0, so the block's number has no header behind it and the
         // single vote for 5 is enough.
         b.SetInfo(InfoField::kBaseMsgNum, 0);
       },
       5u, "headers", "S----"},
      {"wiped records do not vote", 5,
       [](BaseBuilder& b) {
         b.BreakInfoSignature();
         // Headers 4 and 5 are the only voters left, and two of two are a majority although the
         // index has five records.
         for (int n = 1; n <= 3; ++n) b.WipeIndex(n);
       },
       5u, "headers", "---SS"},
      {"no block and no majority", 1,
       [](BaseBuilder& b) {
         b.BreakInfoSignature();
         b.SetMsgNum(1, 8);
         b.SetMsgNum(2, 20);
         // The votes are 8, 19 and 28, and 1 from headers 4 and 5. Two of five are no majority,
         // and the block without its signature cannot step in.
         b.SetMsgNum(3, 30);
       },
       std::nullopt, "undecided", "-----"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b(c.built_from);
    b.AddMany(5);
    c.damage(b);
    const Judgement j = JudgeOf(b);
    EXPECT_EQ(j.base, c.base) << j.Describe();
    EXPECT_NE(j.base_reason.find(c.reason), std::string::npos) << j.base_reason;
    EXPECT_EQ(SoundMap(j), c.sound) << j.Describe();
  }
  // A base number passed in overrides both.
  BaseBuilder b(5);
  b.AddMany(3);
  // Base 6 wants numbers 6, 7 and 8 where the headers carry 5, 6 and 7, so no message is a
  // candidate, though block and headers agree on 5.
  EXPECT_EQ(SoundMap(JudgeBaseNumberedFrom(b.files().jhr, b.files().jdx, b.files().jdt, 6)), "---");
  EXPECT_EQ(SoundMap(JudgeBaseNumberedFrom(b.files().jhr, b.files().jdx, b.files().jdt, 5)), "SSS");
}

// With /U a deleted message is live after the run and votes in the next
// one: it votes now too. Two live headers outvote the block alone, and
// with two deleted ones that carry other numbers they have no majority.
TEST(LayoutJudge, WithUndeleteTheDeletedHeadersVote) {
  BaseBuilder b(5);
  b.AddMany(5);
  for (const int n : {3, 4}) {
    // The top bit is the one that deleted() tests.
    b.SetAttribute(n, 0x81000001u);
    // Numbers 30 and 40 vote for 28 and 37, so the two deleted headers agree neither with each
    // other nor with the live ones.
    b.SetMsgNum(n, 10 * n);
  }
  b.WipeIndex(5);
  b.SetInfo(InfoField::kBaseMsgNum, 1);
  const Judgement plain = JudgeOf(b);
  // Only headers 1 and 2 vote, both for 5, which outweighs the block's 1.
  EXPECT_EQ(plain.base, 5u) << plain.Describe();
  EXPECT_EQ(SoundMap(plain), "SS---");
  const Judgement undeleting = JudgeBase(b.files().jhr, b.files().jdx, b.files().jdt, true);
  // Four headers vote now and 5 gets two of them, not more than half. The block's 1 holds, and no
  // header carries the number it asks for.
  EXPECT_EQ(undeleting.base, 1u) << undeleting.Describe();
  EXPECT_EQ(SoundMap(undeleting), "-----");
}

TEST(LayoutJudge, TheReceiverIsTheFirstReceiverSubfieldOfOneTo255Bytes) {
  // The expected values use the same ReceiverCRC as the judge, so this pins which subfield is
  // chosen, not the arithmetic of the CRC. 255 and 256 bytes are the two sides of the length
  // limit, and a later receiver subfield is not tried when the first one does not qualify.
  const struct {
    const char* name;
    Message m;
    uint32_t crc;
  } cases[] = {
      {"a name", {.to = "Sysop"}, ReceiverCRC("Sysop")},
      {"no receiver", {.to = ""}, 0xFFFFFFFFu},
      {"255 bytes", {.to = std::string(255, 'a')}, ReceiverCRC(std::string(255, 'a'))},
      {"256 bytes", {.to = std::string(256, 'a')}, 0xFFFFFFFFu},
      {"an empty one first", {.to = "", .extra = {{kSfReceiver, ""}, {kSfReceiver, "Sysop"}}}, 0xFFFFFFFFu},
      {"the first of two", {.to = "All", .extra = {{kSfReceiver, "Sysop"}}}, ReceiverCRC("All")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    b.Add(c.m);
    const Judgement j = JudgeOf(b);
    // Holds for the cases without a receiver too: a missing or overlong name does not make a
    // message unsound.
    ASSERT_TRUE(j.at(1).sound) << j.Describe();
    EXPECT_EQ(j.at(1).header.receiver_crc, c.crc);
  }
}

}  // namespace
}  // namespace basvet::testing
