// The builder is the reference every other test trusts, so these tests read
// its bytes with their own little-endian readers and literal offsets.
#include "jam_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace basvet::testing {
namespace {

// A fresh directory in the test's temporary directory, removed with all it
// holds when the test is done with it.
class ScratchDir {
 public:
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string
  // and the finished name is read back from it afterwards. If the constructor throws, no directory
  // was made and no destructor runs for the object.
  ScratchDir() {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "jambuild-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp " + templ);
    path_ = templ;
  }
  // The object owns its directory: a copy would remove the same tree when the first of the two is
  // destroyed, while the other still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    // The overload with an error_code reports a failed removal in ec instead of throwing, which
    // would end the program from inside a destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Set once mkdtemp has succeeded; the destructor deletes whatever this names.
  std::filesystem::path path_;
};

using Bytes = std::vector<uint8_t>;
using ::basvet::testing::InfoField;
using ::basvet::testing::JamFile;

// Little-endian: the bytes 78 56 34 12 give 0x12345678. The top byte is widened to uint32_t before
// its shift, because a promoted int would take a value from 0x80 up into its sign bit. Reading
// through at() turns an offset past the end into std::out_of_range rather than a stray read.
uint32_t U32(const Bytes& f, size_t off) {
  return f.at(off) | (f.at(off + 1) << 8) | (f.at(off + 2) << 16) | (uint32_t{f.at(off + 3)} << 24);
}
uint16_t U16(const Bytes& f, size_t off) { return static_cast<uint16_t>(f.at(off) | (f.at(off + 1) << 8)); }
// Overwrites bytes that exist already and throws std::out_of_range at the end of the vector. An
// expectation in which a file grows therefore has to resize or insert for the part past the end.
void Put(Bytes& f, size_t off, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) f.at(off++) = b;
}

// A file that cannot be opened gives an empty vector, with no error, so a missing file and an
// empty one look the same here. Tests that care about the difference ask std::filesystem::exists.
Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A header field of message n.
uint32_t Field(const BaseBuilder& b, int n, size_t off) { return U32(b.files().jhr, b.HeaderOffset(n) + off); }

// Takes the text from the builder's own places, not from TxtOffset and TxtLen in the header, so a
// damaged header field does not change the result. The place has to lie inside the .jdt: the
// iterators are not checked, so this is not for a base whose text was truncated.
std::string TextOf(const BaseBuilder& b, int n) {
  const Bytes& t = b.files().jdt;
  return std::string(t.begin() + b.TextOffset(n), t.begin() + b.TextOffset(n) + b.TextLen(n));
}

using Sf = std::tuple<uint16_t, uint16_t, std::string>;  // LoID, HiID, data

// Walks message n's subfields over its SubfieldLen; they must fill it exactly.
std::vector<Sf> SubfieldsOf(const BaseBuilder& b, int n) {
  const Bytes& jhr = b.files().jhr;
  // The end comes from the SubfieldLen stored at offset 8 of the header, not from HeaderEnd, so
  // the walk checks the bytes themselves. ExpectSoundBase compares the two separately.
  const size_t end = b.HeaderOffset(n) + 76 + Field(b, n, 8);
  std::vector<Sf> out;
  size_t p = b.HeaderOffset(n) + 76;
  while (p < end) {
    // A subfield head is 8 bytes: LoID at 0, HiID at 2, DatLen at 4. The data follows at 8, so
    // "All" takes 11 bytes and the next head starts at p + 11.
    const uint32_t len = U32(jhr, p + 4);
    EXPECT_LE(p + 8 + len, end) << "subfield runs past SubfieldLen of message " << n;
    // EXPECT_LE records the failure but lets the function run on, so the loop has to stop here
    // itself; otherwise the string below would be built from bytes outside this header, or outside
    // the file.
    if (p + 8 + len > end) break;
    out.emplace_back(U16(jhr, p), U16(jhr, p + 2), std::string(jhr.begin() + p + 8, jhr.begin() + p + 8 + len));
    p += 8 + len;
  }
  return out;
}

// Returns the data of the first subfield with this LoID. A subfield that is absent and one with
// empty data both give an empty string, which suits the receiver check: both mean the empty name.
std::string SubfieldData(const BaseBuilder& b, int n, uint16_t lo_id) {
  for (const auto& [lo, hi, data] : SubfieldsOf(b, n))
    if (lo == lo_id) return data;
  return {};
}

// Everything a sound base built by the builder must satisfy.
void ExpectSoundBase(const BaseBuilder& b) {
  const JamFiles& f = b.files();
  // A failed ASSERT leaves this helper alone; the calling test goes on. The later checks index up
  // to byte 1023 through unchecked iterators, so the size has to be settled first.
  ASSERT_GE(f.jhr.size(), 1024u);
  // The explicit length 4 keeps the zero byte in the comparison; built from the literal alone, the
  // string would end after "JAM".
  EXPECT_EQ(std::string(f.jhr.begin(), f.jhr.begin() + 4), std::string("JAM\0", 4));
  // Ties ModCounter to the number of messages: a base of three messages holds 3 here, whether or
  // not some of them are deleted. ActiveMsgs, checked at the end, is the count that leaves deleted
  // ones out.
  EXPECT_EQ(U32(f.jhr, 8), static_cast<uint32_t>(b.count()));  // ModCounter
  EXPECT_EQ(U32(f.jhr, 16), 0xFFFFFFFFu);
  EXPECT_EQ(U32(f.jhr, 20), b.base_msg_num());
  // The five named fields end at byte 24, and the remaining 1024 - 24 = 1000 bytes of the block
  // have to be zero.
  EXPECT_EQ(std::count(f.jhr.begin() + 24, f.jhr.begin() + 1024, 0), 1000);

  ASSERT_EQ(f.jdx.size(), 8u * b.count());
  // The running places a gapless base must have: the first header right after the info block, the
  // first text at 0. They advance by the sizes of each message, so a gap or an overlap shows up at
  // the next message.
  uint32_t hdr = 1024, txt = 0, active = 0;
  for (int n = 1; n <= b.count(); ++n) {
    SCOPED_TRACE("message " + std::to_string(n));
    // Stops here because the reads below use hdr as their base; with a wrong offset they would
    // report a row of failures that follow from this one.
    ASSERT_EQ(b.HeaderOffset(n), hdr);
    const size_t h = hdr;
    EXPECT_EQ(std::string(f.jhr.begin() + h, f.jhr.begin() + h + 4), std::string("JAM\0", 4));
    EXPECT_EQ(U16(f.jhr, h + 4), 1);
    EXPECT_EQ(b.HeaderEnd(n), h + 76 + U32(f.jhr, h + 8));
    // Position n counts from 1, hence the - 1: in a base numbered from 1000, message 3 carries
    // 1002.
    EXPECT_EQ(U32(f.jhr, h + 48), b.base_msg_num() + n - 1);
    EXPECT_EQ(static_cast<int32_t>(U32(f.jhr, h + 48)), b.MsgNum(n));
    EXPECT_EQ(U32(f.jhr, h + 60), b.TextOffset(n));
    EXPECT_EQ(U32(f.jhr, h + 64), b.TextLen(n));
    // Offset 68 is the message's own password CRC; 0xFFFFFFFF is the CRC of an empty password, the
    // same value the info block holds at offset 16.
    EXPECT_EQ(U32(f.jhr, h + 68), 0xFFFFFFFFu);
    // Counts the messages whose Attribute has bit 31 clear, to be compared with ActiveMsgs after
    // the loop.
    if ((U32(f.jhr, h + 52) & 0x80000000u) == 0) ++active;
    ASSERT_EQ(b.TextOffset(n), txt);

    const std::string to = SubfieldData(b, n, 3);
    // The expected CRC is worked out from the receiver subfield in the header, so header and index
    // are checked against each other. Without that subfield the name is empty and the record must
    // hold 0xFFFFFFFF.
    EXPECT_EQ(U32(f.jdx, 8 * (n - 1)), ReceiverCRC(to));
    EXPECT_EQ(U32(f.jdx, 8 * (n - 1) + 4), hdr);

    EXPECT_EQ(TextOf(b, n).find('\n'), std::string::npos);  // lines end with CR only
    hdr = b.HeaderEnd(n);
    txt += b.TextLen(n);
  }
  // After the last message the running places are the expected file sizes, so bytes left over
  // behind the last header or text fail here.
  EXPECT_EQ(f.jhr.size(), hdr);
  EXPECT_EQ(f.jdt.size(), txt);
  EXPECT_EQ(U32(f.jhr, 12), active);
}

TEST(ReceiverCRC, MatchesTheJamValues) {
  // The values are literals, not computed by a second CRC routine, so a mistake in ReceiverCRC
  // cannot cancel out. The three spellings of "abc" share one value because of the lower-casing;
  // the digits pass through unchanged.
  const struct {
    const char* name;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFFu},    {"abc", 0xCADBBE3Du},       {"ABC", 0xCADBBE3Du},
      {"aBc", 0xCADBBE3Du}, {"123456789", 0x340BC6D9u},  // the complement of the CRC-32 check value
  };
  for (const auto& c : cases) EXPECT_EQ(ReceiverCRC(c.name), c.crc) << '"' << c.name << '"';
}

TEST(ReceiverCRC, LowerCasesOnlyAsciiLetters) {
  // Pairs that differ only in bit 0x20: equal for A..Z, distinct for the
  // neighbours of the range and for bytes from 0x80 up.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Sysop", "SYSOP", true}, {"A", "a", true},        {"Z", "z", true},        {"@", "`", false},
      {"[", "{", false},        {"\xC4", "\xE4", false}, {"\x8E", "\xAE", false},
  };
  // A pair expected to differ cannot collide by chance: a CRC-32 tells apart two inputs of equal
  // length that differ within 32 neighbouring bits, and here they differ in one.
  for (const auto& c : cases) EXPECT_EQ(ReceiverCRC(c.a) == ReceiverCRC(c.b), c.same) << c.a << " / " << c.b;
}

TEST(BaseBuilder, LaysOutThreeMessages) {
  BaseBuilder b;
  Message quiet;
  quiet.to = "";
  quiet.origin = false;
  quiet.body = "No origin here\r";
  EXPECT_EQ(b.Add(), 1);
  EXPECT_EQ(b.Add(Message{.to = "abc"}), 2);
  EXPECT_EQ(b.Add(quiet), 3);
  ExpectSoundBase(b);
  const JamFiles& f = b.files();

  EXPECT_EQ(b.HeaderOffset(1), 1024u);
  EXPECT_EQ(b.HeaderOffset(2), b.HeaderEnd(1));
  EXPECT_EQ(b.TextOffset(1), 0u);
  EXPECT_EQ(b.TextOffset(3), b.TextOffset(2) + b.TextLen(2));
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Field(b, n, 48), static_cast<uint32_t>(n));
  EXPECT_EQ(U32(f.jhr, 12), 3u);  // ActiveMsgs
  EXPECT_NE(U32(f.jhr, 4), 0u);   // DateCreated

  // Record 2 starts at 8 * (2 - 1) = 8, record 3 at 16. The first holds the CRC of "abc", the
  // second the empty-name value, since the third message has no receiver.
  EXPECT_EQ(U32(f.jdx, 8), 0xCADBBE3Du);
  EXPECT_EQ(U32(f.jdx, 16), 0xFFFFFFFFu);
  EXPECT_EQ(TextOf(b, 1), "Body line one\rBody line two\r--- \r * Origin: Harbour Light BBS (2:5020/1)\r");
  EXPECT_EQ(TextOf(b, 3), "No origin here\r");
  // The list also fixes the order of the subfields: origin address, sender, receiver, subject. The
  // third message has the same list without LoID 3, because an empty name leaves its subfield out
  // rather than writing one of length 0.
  EXPECT_EQ(SubfieldsOf(b, 1),
            (std::vector<Sf>{{0, 0, "2:5020/1"}, {2, 0, "Sysop"}, {3, 0, "All"}, {6, 0, "Test message"}}));
  EXPECT_EQ(SubfieldsOf(b, 3), (std::vector<Sf>{{0, 0, "2:5020/1"}, {2, 0, "Sysop"}, {6, 0, "Test message"}}));

  // The bytes the tool never interprets hold values that are neither zero
  // nor the same from one message to the next.
  for (size_t off : {12u, 36u, 40u, 44u, 56u, 72u}) {
    // These are the 32-bit fields: times read, the three dates, Attribute2 and Cost. The MSGID and
    // REPLY CRCs at 16 and 20 are left out, because neither message has such a subfield and both
    // hold 0xFFFFFFFF in each.
    EXPECT_NE(Field(b, 1, off), 0u) << "offset " << off;
    EXPECT_NE(Field(b, 1, off), Field(b, 2, off)) << "offset " << off;
  }
  // The reserved word at offset 6 is 16 bits wide. Read as 32 bits it would take in part of
  // SubfieldLen and could differ for that reason alone.
  EXPECT_NE(U16(f.jhr, b.HeaderOffset(1) + 6), 0);
  EXPECT_NE(U16(f.jhr, b.HeaderOffset(1) + 6), U16(f.jhr, b.HeaderOffset(2) + 6));
}

TEST(BaseBuilder, NumbersFromTheBaseNumber) {
  BaseBuilder b(1000);
  b.AddMany(3);
  ExpectSoundBase(b);
  EXPECT_EQ(U32(b.files().jhr, 20), 1000u);
  // The numbers expected are 1000, 1001 and 1002: the base number belongs to the first message,
  // not to the one before it.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Field(b, n, 48), 999u + n);
  EXPECT_EQ(b.MsgNum(3), 1002);
}

TEST(BaseBuilder, MessageOptionsShapeTextAndSubfields) {
  // Built from the default system and address of Message, so the cases that use it have to leave
  // those two fields alone. The last case sets both and spells its origin line out.
  const std::string origin = "--- \r * Origin: Harbour Light BBS (2:5020/1)\r";
  // Emptying from, to and subject in most rows keeps the expected subfield list down to what the
  // row is about. The address stays by default and gives the single LoID 0 entry; the second row
  // empties that too and expects no subfields.
  const struct {
    const char* name;
    Message m;
    std::string text;
    std::vector<Sf> subfields;
  } cases[] = {
      {"a body without final CR gets one before the tear line",
       {.from = "", .to = "", .subject = "", .body = "One line"},
       "One line\r" + origin,
       {{0, 0, "2:5020/1"}}},
      {"without origin the body is the text, final CR or not",
       {.from = "", .to = "", .subject = "", .address = "", .body = "Half a li", .origin = false},
       "Half a li",
       {}},
      {"an empty body with origin is the tear and origin lines",
       {.from = "", .to = "", .subject = "", .body = ""},
       origin,
       {{0, 0, "2:5020/1"}}},
      {"an empty body without origin is an empty text",
       {.from = "", .to = "", .subject = "", .body = "", .origin = false},
       "",
       {{0, 0, "2:5020/1"}}},
      {"MSGID and extra subfields follow the standard ones, HiID kept",
       {.from = "A",
        .to = "B",
        .subject = "C",
        .msgid = "2:5020/1 0badcafe",
        .address = "1:2/3",
        .system = "Node",
        .body = "x\r",
        .extra = {{7, "Editor 1.0"}, {2000, "TZUTC: 0100", 0x1234}}},
       "x\r--- \r * Origin: Node (1:2/3)\r",
       {{0, 0, "1:2/3"},
        {2, 0, "A"},
        {3, 0, "B"},
        {6, 0, "C"},
        {4, 0, "2:5020/1 0badcafe"},
        {7, 0, "Editor 1.0"},
        {2000, 0x1234, "TZUTC: 0100"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    b.Add(c.m);
    ExpectSoundBase(b);
    EXPECT_EQ(TextOf(b, 1), c.text);
    EXPECT_EQ(SubfieldsOf(b, 1), c.subfields);
    // A message without MSGID must hold 0xFFFFFFFF here. With one, the field is the same
    // lower-casing CRC as for receiver names, so "2:5020/1 0BADCAFE" would give the value of
    // "2:5020/1 0badcafe".
    EXPECT_EQ(Field(b, 1, 16), c.m.msgid.empty() ? 0xFFFFFFFFu : ReceiverCRC(c.m.msgid));  // MSGIDcrc
  }
}

TEST(BaseBuilder, DeletedSetsBit31AndKeepsTheIndexRecord) {
  BaseBuilder b;
  b.Add();
  // The attribute is given without bit 31, and `deleted` adds it: 0x01000005 becomes 0x81000005,
  // with the other bits kept.
  b.Add(Message{.deleted = true, .attribute = 0x01000005u});
  ExpectSoundBase(b);
  EXPECT_EQ(Field(b, 2, 52), 0x81000005u);
  EXPECT_EQ(Field(b, 1, 52), 0x01000001u);
  // Byte 12 is the HdrOffset of record 2 (8 + 4). It still points at the header, because setting
  // `deleted` leaves the index as it is; wiping the record is a separate call.
  EXPECT_EQ(U32(b.files().jdx, 12), b.HeaderOffset(2));
  EXPECT_EQ(U32(b.files().jhr, 12), 1u);  // ActiveMsgs counts the live one only
}

TEST(BaseBuilder, RepliesLinkTheThreadByMessageNumber) {
  // Numbering from 100 keeps positions and message numbers apart: reply_to in Message is a
  // position, while the header links hold numbers, so a mix-up of the two would show.
  BaseBuilder b(100);
  b.Add(Message{.msgid = "2:5020/1 00000001"});  // 100
  b.Add();                                       // 101
  b.Add(Message{.reply_to = 1});                 // 102 answers 100
  b.Add(Message{.reply_to = 1});                 // 103 answers 100
  b.Add(Message{.reply_to = 3});                 // 104 answers 102, which has no MSGID
  ExpectSoundBase(b);
  const struct {
    int n;
    uint32_t reply_to, reply1st, reply_next;
  } links[] = {{1, 0, 102, 0}, {2, 0, 0, 0}, {3, 100, 104, 103}, {4, 100, 0, 0}, {5, 102, 0, 0}};
  for (const auto& l : links) {
    SCOPED_TRACE("message " + std::to_string(l.n));
    EXPECT_EQ(Field(b, l.n, 24), l.reply_to);
    EXPECT_EQ(Field(b, l.n, 28), l.reply1st);
    EXPECT_EQ(Field(b, l.n, 32), l.reply_next);
  }
  EXPECT_EQ(SubfieldData(b, 3, 5), "2:5020/1 00000001");
  EXPECT_EQ(Field(b, 3, 20), ReceiverCRC("2:5020/1 00000001"));  // REPLYcrc
  // The answered message has no MSGID to quote, so there is no REPLY subfield and REPLYcrc keeps
  // the empty value. The link by number in ReplyTo is set all the same.
  EXPECT_EQ(SubfieldData(b, 5, 5), "");
  EXPECT_EQ(Field(b, 5, 20), 0xFFFFFFFFu);
}

TEST(BaseBuilder, ManyMessagesAreSoundVariedAndRepeatable) {
  BaseBuilder b(7);
  EXPECT_EQ(b.AddMany(60), 60);
  ExpectSoundBase(b);
  std::set<uint32_t> lengths, receivers;
  int long_texts = 0, with_msgid = 0, replies = 0;
  // The loop gathers how varied the messages are. The limits checked after it are loose lower
  // bounds, so the generated content can change without breaking this test as long as it stays
  // varied.
  for (int n = 1; n <= 60; ++n) {
    lengths.insert(b.TextLen(n));
    receivers.insert(U32(b.files().jdx, 8 * (n - 1)));
    long_texts += b.TextLen(n) > 255;  // spans more than one text chunk
    with_msgid += !SubfieldData(b, n, 4).empty();
    replies += Field(b, n, 24) != 0;
    const std::string text = TextOf(b, n);
    // The CR in front of the tear line shows that it starts a line of its own, after some body
    // text. A message whose body was empty would fail this.
    EXPECT_NE(text.find("\r--- \r * Origin: "), std::string::npos);
    EXPECT_EQ(text.back(), '\r');
  }
  EXPECT_GT(lengths.size(), 20u);
  EXPECT_GT(receivers.size(), 5u);
  EXPECT_GT(long_texts, 0);
  EXPECT_GT(with_msgid, 10);
  EXPECT_GT(replies, 0);

  // Two calls of 25 and 35 must give the same bytes as one of 60. That holds as long as a message
  // is made from its position alone, with no state carried from call to call and none reset at the
  // start of one.
  BaseBuilder again(7);
  again.AddMany(25);
  again.AddMany(35);
  EXPECT_EQ(again.files().jhr, b.files().jhr);
  EXPECT_EQ(again.files().jdx, b.files().jdx);
  EXPECT_EQ(again.files().jdt, b.files().jdt);
}

// Each damage operation on message 2 of a three-message base changes exactly
// the bytes listed, in little-endian order, and nothing else in any file.
TEST(BaseBuilder, DamageChangesExactlyItsBytes) {
  using Damage = std::function<void(BaseBuilder&)>;
  using Expect = std::function<void(const BaseBuilder&, JamFiles&)>;
  // The offset of header 2 in the builder at hand. The operations listed here leave that place as
  // it was, so the damage and the expectation both find the same header with it.
  auto hdr = [](const BaseBuilder& b) { return size_t{b.HeaderOffset(2)}; };
  // Each row pairs a call on the builder with the same change written out by hand on a copy of the
  // files. Offsets in the .jdx are plain numbers, since record 2 lies at bytes 8 to 15; offsets in
  // the .jhr depend on the length of the first header.
  const struct {
    const char* name;
    Damage damage;
    Expect expect;
  } cases[] = {
      {"WipeIndex", [](BaseBuilder& b) { b.WipeIndex(2); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jdx, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
       }},
      {"SetUserCRC", [](BaseBuilder& b) { b.SetUserCRC(2, 0x12345678); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jdx, 8, {0x78, 0x56, 0x34, 0x12});
       }},
      {"SetHdrOffset", [](BaseBuilder& b) { b.SetHdrOffset(2, 0xA1B2C3D4); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jdx, 12, {0xD4, 0xC3, 0xB2, 0xA1});
       }},
      {"BreakSignature", [](BaseBuilder& b) { b.BreakSignature(2); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b), {0, 0, 0, 0});
       }},
      {"SetRevision", [](BaseBuilder& b) { b.SetRevision(2, 0x0302); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 4, {0x02, 0x03});
       }},
      {"SetSubfieldLen", [](BaseBuilder& b) { b.SetSubfieldLen(2, -2); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 8, {0xFE, 0xFF, 0xFF, 0xFF});
       }},
      {"SetMsgNum", [](BaseBuilder& b) { b.SetMsgNum(2, 0x7ABBCCDD); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 48, {0xDD, 0xCC, 0xBB, 0x7A});
       }},
      {"SetAttribute", [](BaseBuilder& b) { b.SetAttribute(2, 0x80000000u); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 52, {0x00, 0x00, 0x00, 0x80});
       }},
      {"SetTxtOffset", [](BaseBuilder& b) { b.SetTxtOffset(2, -1); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 60, {0xFF, 0xFF, 0xFF, 0xFF});
       }},
      {"SetTxtLen", [](BaseBuilder& b) { b.SetTxtLen(2, 0x10203040); },
       [&](const BaseBuilder& b, JamFiles& e) {
         Put(e.jhr, hdr(b) + 64, {0x40, 0x30, 0x20, 0x10});
       }},
      {"MoveTextToEnd", [](BaseBuilder& b) { b.MoveTextToEnd(2); },
       [&](const BaseBuilder& b, JamFiles& e) {
         // The new text offset is the size before the text is appended, so it has to be read
         // before the insert below.
         const uint32_t old_end = static_cast<uint32_t>(e.jdt.size());
         Put(e.jhr, hdr(b) + 60,
             {uint8_t(old_end), uint8_t(old_end >> 8), uint8_t(old_end >> 16), uint8_t(old_end >> 24)});
         // A separate copy is needed: inserting a vector's own range into itself is not allowed,
         // since growing may move the elements the iterators point to.
         const Bytes text(e.jdt.begin() + b.TextOffset(2), e.jdt.begin() + b.TextOffset(2) + b.TextLen(2));
         e.jdt.insert(e.jdt.end(), text.begin(), text.end());
       }},
      {"TruncateJhr", [](BaseBuilder& b) { b.TruncateJhr(b.HeaderEnd(2) - 3); },
       [](const BaseBuilder& b, JamFiles& e) { e.jhr.resize(b.HeaderEnd(2) - 3); }},
      {"TruncateJdx", [](BaseBuilder& b) { b.TruncateJdx(13); },
       [](const BaseBuilder&, JamFiles& e) { e.jdx.resize(13); }},
      {"TruncateJdt", [](BaseBuilder& b) { b.TruncateJdt(5); },
       [](const BaseBuilder&, JamFiles& e) { e.jdt.resize(5); }},
      {"SwapRecords", [](BaseBuilder& b) { b.SwapRecords(3, 1); },
       [](const BaseBuilder&, JamFiles& e) { std::swap_ranges(e.jdx.begin(), e.jdx.begin() + 8, e.jdx.begin() + 16); }},
      {"ShiftRecords", [](BaseBuilder& b) { b.ShiftRecords(1, 3); },
       [](const BaseBuilder&, JamFiles& e) {
         // With records A B C, shifting 1 to 3 leaves B C and a wiped record: A is lost, and the
         // index keeps its 24 bytes.
         const Bytes second_and_third(e.jdx.begin() + 8, e.jdx.end());
         std::copy(second_and_third.begin(), second_and_third.end(), e.jdx.begin());
         Put(e.jdx, 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
       }},
      {"RemoveRecord", [](BaseBuilder& b) { b.RemoveRecord(2); },
       [](const BaseBuilder&, JamFiles& e) { e.jdx.erase(e.jdx.begin() + 8, e.jdx.begin() + 16); }},
      {"InsertRecord", [](BaseBuilder& b) { b.InsertRecord(2, 0x11223344, 0xA1B2C3D4); },
       [](const BaseBuilder&, JamFiles& e) {
         e.jdx.insert(e.jdx.begin() + 8, {0x44, 0x33, 0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1});
       }},
      {"InsertRecord after the last", [](BaseBuilder& b) { b.InsertRecord(4, 0xFFFFFFFF, 0xFFFFFFFF); },
       [](const BaseBuilder&, JamFiles& e) { e.jdx.insert(e.jdx.end(), 8, 0xFF); }},
      {"SetInfo", [](BaseBuilder& b) { b.SetInfo(InfoField::kBaseMsgNum, 0x01020304); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jhr, 20, {0x04, 0x03, 0x02, 0x01});
       }},
      {"SetInfo ActiveMsgs", [](BaseBuilder& b) { b.SetInfo(InfoField::kActiveMsgs, 7); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jhr, 12, {7, 0, 0, 0});
       }},
      {"BreakInfoSignature", [](BaseBuilder& b) { b.BreakInfoSignature(); },
       [](const BaseBuilder&, JamFiles& e) {
         // Three zeros are enough, because the fourth signature byte is zero already.
         Put(e.jhr, 0, {0, 0, 0});
       }},
      {"Fill", [](BaseBuilder& b) { b.Fill(JamFile::kJdt, 2, 3, 'z'); },
       [](const BaseBuilder&, JamFiles& e) {
         Put(e.jdt, 2, {'z', 'z', 'z'});
       }},
      {"Poke", [](BaseBuilder& b) { b.Poke(JamFile::kJdx, 13, 0xAB); },
       [](const BaseBuilder&, JamFiles& e) { Put(e.jdx, 13, {0xAB}); }},
      {"FlipBit", [&](BaseBuilder& b) { b.FlipBit(JamFile::kJhr, hdr(b) + 1, 0); },
       [&](const BaseBuilder& b, JamFiles& e) { Put(e.jhr, hdr(b) + 1, {'A' ^ 1}); }},
      {"Copy, overlapping", [](BaseBuilder& b) { b.Copy(JamFile::kJdt, 0, 2, 4); },
       [](const BaseBuilder&, JamFiles& e) {
         // The source is saved first because bytes 2 and 3 are both read and written. From
         // "abcdef" the result is "ababcd"; copying byte by byte from the front would give
         // "ababab".
         const Bytes first4(e.jdt.begin(), e.jdt.begin() + 4);
         std::copy(first4.begin(), first4.end(), e.jdt.begin() + 2);
       }},
      {"Copy past the end", [&](BaseBuilder& b) { b.Copy(JamFile::kJhr, hdr(b), b.files().jhr.size() + 2, 76); },
       [&](const BaseBuilder& b, JamFiles& e) {
         // The 76 bytes are taken out before the file grows, as the resize may invalidate
         // iterators into it. The two zero bytes fill the gap between the old end and the
         // destination.
         const Bytes fixed(e.jhr.begin() + hdr(b), e.jhr.begin() + hdr(b) + 76);
         e.jhr.resize(e.jhr.size() + 2, 0);
         e.jhr.insert(e.jhr.end(), fixed.begin(), fixed.end());
       }},
      {"PutBytes past the end",
       [](BaseBuilder& b) {
         b.PutBytes(JamFile::kJdt, b.files().jdt.size() + 1, {'h', 'i'});
       },
       [](const BaseBuilder&, JamFiles& e) {
         // Writing starts one byte past the old end, so a zero byte comes first.
         e.jdt.insert(e.jdt.end(), {0, 'h', 'i'});
       }},
      {"Fill past the end", [](BaseBuilder& b) { b.Fill(JamFile::kJdx, 20, 6, 0xEE); },
       [](const BaseBuilder&, JamFiles& e) {
         // The index of three messages is 24 bytes. Six bytes from 20 on overwrite the last four
         // and add two, giving 26.
         Put(e.jdx, 20, {0xEE, 0xEE, 0xEE, 0xEE});
         e.jdx.insert(e.jdx.end(), {0xEE, 0xEE});
       }},
      {"PutRawHeader", [&](BaseBuilder& b) { b.PutRawHeader(hdr(b), RawHeader{.msg_num = 9}); },
       [&](const BaseBuilder& b, JamFiles& e) {
         // The expectation uses the builder's own encoder and checks just where the bytes land.
         // The layout of those bytes is tested by EncodesRawHeadersSubfieldsAndRecords.
         const Bytes raw = EncodeRawHeader(RawHeader{.msg_num = 9});
         std::copy(raw.begin(), raw.end(), e.jhr.begin() + hdr(b));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BaseBuilder b;
    b.AddMany(3);
    const JamFiles before = b.files();
    JamFiles expected = before;
    // Runs before the damage on purpose: the expectation asks the builder for places, and some
    // operations change them. After MoveTextToEnd, for instance, TextOffset(2) would already be
    // the new place.
    c.expect(b, expected);
    // Guards against a row that expects no change, for which an operation that does nothing would
    // pass.
    ASSERT_TRUE(expected.jhr != before.jhr || expected.jdx != before.jdx || expected.jdt != before.jdt);
    c.damage(b);
    EXPECT_EQ(b.files().jhr, expected.jhr);
    EXPECT_EQ(b.files().jdx, expected.jdx);
    EXPECT_EQ(b.files().jdt, expected.jdt);
  }
}

TEST(BaseBuilder, MovedTextIsFoundWhereTheHeaderPoints) {
  BaseBuilder b;
  b.AddMany(3);
  // Read before the move, while the builder still names the old place; the comparison at the end
  // then shows that the new place holds the same bytes.
  const std::string text = TextOf(b, 2);
  const uint32_t old_end = static_cast<uint32_t>(b.files().jdt.size());
  b.MoveTextToEnd(2);
  EXPECT_EQ(b.TextOffset(2), old_end);
  EXPECT_EQ(Field(b, 2, 60), old_end);
  EXPECT_EQ(TextOf(b, 2), text);
}

// The raw encodings, field by field at the JAM offsets; every other byte of
// a raw fixed part is its filler, 0x80 + its offset.
TEST(BaseBuilder, EncodesRawHeadersSubfieldsAndRecords) {
  // The values have different bytes where possible, so a field written in the wrong byte order or
  // at a neighbour's offset does not pass.
  const Bytes h = EncodeRawHeader({.signature = true,
                                   .revision = 0x0102,
                                   .subfield_len = -2,
                                   .msg_num = 0x0A0B0C0D,
                                   .attribute = 0x80000001u,
                                   .txt_offset = 0x11223344,
                                   .txt_len = 5});
  ASSERT_EQ(h.size(), 76u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), std::string("JAM\0", 4));
  EXPECT_EQ(U16(h, 4), 0x0102);
  // The signed -2 must be stored as its two's complement, FE FF FF FF in the file.
  EXPECT_EQ(U32(h, 8), 0xFFFFFFFEu);
  EXPECT_EQ(U32(h, 48), 0x0A0B0C0Du);
  EXPECT_EQ(U32(h, 52), 0x80000001u);
  EXPECT_EQ(U32(h, 60), 0x11223344u);
  EXPECT_EQ(U32(h, 64), 5u);
  // The offsets taken by the named fields: six of 4 bytes and the revision of 2, 26 in all. The
  // other 50 must hold the filler, which runs up to 0x80 + 75 = 0xCB and so fits a byte.
  std::set<size_t> named;
  for (size_t field : {0u, 4u, 8u, 48u, 52u, 60u, 64u})
    for (size_t k = field; k < field + (field == 4 ? 2 : 4); ++k) named.insert(k);
  for (size_t k = 0; k < 76; ++k)
    if (!named.count(k)) {
      EXPECT_EQ(h[k], 0x80 + k) << "byte " << k;
    }
  // Without the signature the first four bytes are zero, and the default revision 1 still follows
  // at offset 4.
  const Bytes unsigned_header = EncodeRawHeader({.signature = false});
  EXPECT_EQ(Bytes(unsigned_header.begin(), unsigned_header.begin() + 6), (Bytes{0, 0, 0, 0, 1, 0}));

  EXPECT_EQ(EncodeSubfield(3, "All", 0x0102), (Bytes{3, 0, 2, 1, 3, 0, 0, 0, 'A', 'l', 'l'}));
  EXPECT_EQ(EncodeSubfieldHead(6, -1), (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 1024 is 0x400, hence the bytes 0, 4, 0, 0.
  EXPECT_EQ(EncodeRecord(0x11223344, 1024), (Bytes{0x44, 0x33, 0x22, 0x11, 0, 4, 0, 0}));
}

TEST(BaseBuilder, KnowsTheSizesOfEveryMessagesSubfields) {
  BaseBuilder b;
  b.AddMany(12);
  for (int n = 1; n <= 12; ++n) {
    const std::vector<Sf> sfs = SubfieldsOf(b, n);
    // Has to stop the test when the list is empty, because back() below needs at least one
    // element.
    ASSERT_FALSE(sfs.empty());
    EXPECT_EQ(b.SubfieldLen(n), Field(b, n, 8)) << n;
    EXPECT_EQ(b.LastSubfieldSize(n), 8 + std::get<2>(sfs.back()).size()) << n;
  }
  // With the four default strings that make subfields emptied, the header is the 76-byte fixed
  // part alone, and the size of the last subfield is 0 rather than that of an empty head, 8.
  BaseBuilder bare;
  bare.Add(Message{.from = "", .to = "", .subject = "", .address = ""});
  EXPECT_EQ(bare.SubfieldLen(1), 0u);
  EXPECT_EQ(bare.LastSubfieldSize(1), 0u);
}

// Headers 2 and 3 exchanged: each block, subfields and all, lies at its new
// place, the records and the builder's places follow, and swapping back
// gives the base as it was.
TEST(BaseBuilder, SwapHeadersStoresAdjacentHeadersOutOfOrder) {
  BaseBuilder b;
  b.AddMany(4);
  // A copy of the builder keeps its places along with the bytes, so the old offsets can still be
  // asked for after the swap.
  const BaseBuilder before = b;
  const auto block = [](const BaseBuilder& x, int n) {
    return Bytes(x.files().jhr.begin() + x.HeaderOffset(n), x.files().jhr.begin() + x.HeaderEnd(n));
  };
  // The higher position comes first here and the lower one in the swap back, which covers both
  // orders of the arguments.
  b.SwapHeaders(3, 2);
  EXPECT_EQ(b.HeaderOffset(3), before.HeaderOffset(2));
  // The blocks may differ in size, so message 2 does not simply take the old place of message 3:
  // it starts where the block of 3 now ends. Together they fill the same range as before.
  EXPECT_EQ(b.HeaderOffset(2), b.HeaderEnd(3));
  EXPECT_EQ(b.HeaderEnd(2), before.HeaderEnd(3));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(block(b, n), block(before, n)) << n;
    EXPECT_EQ(U32(b.files().jdx, 8 * (n - 1) + 4), b.HeaderOffset(n)) << n;
    // The UserCRC stays with its message; the swap changes the offset half of a record and leaves
    // the receiver half alone.
    EXPECT_EQ(U32(b.files().jdx, 8 * (n - 1)), U32(before.files().jdx, 8 * (n - 1))) << n;
  }
  EXPECT_EQ(b.files().jhr.size(), before.files().jhr.size());
  EXPECT_EQ(b.files().jdt, before.files().jdt);
  b.SwapHeaders(2, 3);
  EXPECT_EQ(b.files().jhr, before.files().jhr);
  EXPECT_EQ(b.files().jdx, before.files().jdx);
}

TEST(BaseBuilder, SwapTextsStoresAdjacentTextsOutOfOrder) {
  BaseBuilder b;
  b.AddMany(4);
  const BaseBuilder before = b;
  b.SwapTexts(3, 2);
  EXPECT_EQ(b.TextOffset(3), before.TextOffset(2));
  EXPECT_EQ(b.TextOffset(2), b.TextOffset(3) + b.TextLen(3));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(TextOf(b, n), TextOf(before, n)) << n;
    // For a moved text the offset in the header has to follow, while the length stays the same.
    // The index holds no text places and must not change.
    EXPECT_EQ(Field(b, n, 60), b.TextOffset(n)) << n;
    EXPECT_EQ(Field(b, n, 64), before.TextLen(n)) << n;
  }
  EXPECT_EQ(b.files().jdt.size(), before.files().jdt.size());
  EXPECT_EQ(b.files().jdx, before.files().jdx);
  b.SwapTexts(2, 3);
  EXPECT_EQ(b.files().jhr, before.files().jhr);
  EXPECT_EQ(b.files().jdt, before.files().jdt);
  // An empty text changes places with its neighbour too.
  BaseBuilder e;
  e.AddMany(1);
  e.Add(Message{.body = "", .origin = false});
  e.SwapTexts(1, 2);
  EXPECT_EQ(e.TextOffset(2), 0u);
  EXPECT_EQ(e.TextLen(2), 0u);
  // With an empty text in second place, the swap puts it at 0 and the other at 0 + 0 = 0. Both
  // offsets are then equal, which is right for a text of length 0.
  EXPECT_EQ(e.TextOffset(1), 0u);
}

// Bytes appended to a file before a message is added are unused bytes of
// the base: the message's header or text begins after them.
TEST(BaseBuilder, UnusedBytesBeforeAMessageMoveItsPlaces) {
  BaseBuilder b;
  b.AddMany(1);
  // Three bytes behind the first header and two behind the first text, different counts so that
  // the two files cannot be mixed up in the checks below.
  b.PutBytes(JamFile::kJhr, b.files().jhr.size(), {0, 0, 0});
  b.PutBytes(JamFile::kJdt, b.files().jdt.size(), {'x', 'y'});
  b.AddMany(1);
  EXPECT_EQ(b.HeaderOffset(2), b.HeaderEnd(1) + 3);
  EXPECT_EQ(b.TextOffset(2), b.TextOffset(1) + b.TextLen(1) + 2);
  EXPECT_EQ(U32(b.files().jdx, 12), b.HeaderOffset(2));
  EXPECT_EQ(Field(b, 2, 60), b.TextOffset(2));
  EXPECT_EQ(b.files().jhr.size(), b.HeaderEnd(2));
}

TEST(BaseBuilder, RemovedIndexIsNeitherWrittenNorLeftBehind) {
  const ScratchDir scratch;
  const std::string base = (scratch.path() / "base").string();
  // The temporary stream is closed at the end of this statement, so the old index is on disk
  // before WriteFiles runs.
  std::ofstream(base + ".jdx") << "stale";
  BaseBuilder b;
  b.AddMany(2);
  b.RemoveJdx();
  EXPECT_TRUE(b.jdx_removed());
  b.WriteFiles(base);
  EXPECT_FALSE(std::filesystem::exists(base + ".jdx"));
  EXPECT_EQ(ReadFile(base + ".jhr"), b.files().jhr);
  // The second write finds no index to remove, which must not count as a failure.
  b.WriteFiles(base);  // with no .jdx there either
  EXPECT_FALSE(std::filesystem::exists(base + ".jdx"));
  EXPECT_THROW(b.Add(), std::logic_error);
  // The files in memory have no record 1 any more, so operations on the index refuse in the same
  // way as after a truncation.
  EXPECT_THROW(b.WipeIndex(1), std::out_of_range);
}

TEST(BaseBuilder, RefusesDamageWhereThereAreNoBytes) {
  const struct {
    const char* name;
    std::function<void(BaseBuilder&)> op;
  } cases[] = {
      {"position 0", [](BaseBuilder& b) { b.SetTxtLen(0, 1); }},
      {"position past the last", [](BaseBuilder& b) { b.WipeIndex(4); }},
      {"header cut from the .jhr",
       [](BaseBuilder& b) {
         // Leaves 75 of the 76 fixed bytes. MsgNum at offset 48 would still be there, but the
         // header is refused as a whole, not field by field.
         b.TruncateJhr(b.HeaderOffset(3) + 75);
         b.SetMsgNum(3, 1);
       }},
      {"record cut from the .jdx",
       [](BaseBuilder& b) {
         // Record 3 takes bytes 16 to 23, so a size of 23 cuts its last byte. The UserCRC in front
         // is complete, and the call is refused all the same.
         b.TruncateJdx(23);
         b.SetUserCRC(3, 1);
       }},
      {"text cut from the .jdt",
       [](BaseBuilder& b) {
         b.TruncateJdt(b.TextOffset(3) + 1);
         b.MoveTextToEnd(3);
       }},
      {"a cut that would grow the file", [](BaseBuilder& b) { b.TruncateJdt(b.files().jdt.size() + 1); }},
      {"a bit flipped at the end", [](BaseBuilder& b) { b.FlipBit(JamFile::kJdt, b.files().jdt.size(), 0); }},
      {"bit 8", [](BaseBuilder& b) { b.FlipBit(JamFile::kJhr, 0, 8); }},
      {"a copy from past the end", [](BaseBuilder& b) { b.Copy(JamFile::kJhr, b.files().jhr.size() - 3, 0, 4); }},
      {"swapping headers that are not neighbours", [](BaseBuilder& b) { b.SwapHeaders(1, 3); }},
      {"swapping a header cut from the .jhr",
       [](BaseBuilder& b) {
         // The fixed part is whole and one byte of the subfields is gone. SwapHeaders moves the
         // block up to HeaderEnd, so it needs more of the header than the field setters do.
         b.TruncateJhr(b.HeaderEnd(3) - 1);
         b.SwapHeaders(2, 3);
       }},
      {"swapping records with one cut",
       [](BaseBuilder& b) {
         b.TruncateJdx(20);
         b.SwapRecords(1, 3);
       }},
      {"shifting backwards", [](BaseBuilder& b) { b.ShiftRecords(3, 2); }},
      {"swapping texts that are not neighbours", [](BaseBuilder& b) { b.SwapTexts(1, 3); }},
      {"swapping texts with one moved away",
       [](BaseBuilder& b) {
         // The moved text now lies behind its old bytes, so it no longer follows text 2.
         // Neighbouring positions are not enough: the two texts have to touch in the file.
         b.MoveTextToEnd(3);
         b.SwapTexts(2, 3);
       }},
      {"swapping a text cut from the .jdt",
       [](BaseBuilder& b) {
         b.TruncateJdt(b.TextOffset(3) + 1);
         b.SwapTexts(2, 3);
       }},
      {"removing a record past the last", [](BaseBuilder& b) { b.RemoveRecord(4); }},
      {"removing a record cut from the .jdx",
       [](BaseBuilder& b) {
         b.TruncateJdx(20);
         b.RemoveRecord(3);
       }},
      {"inserting a record at position 0", [](BaseBuilder& b) { b.InsertRecord(0, 0, 0); }},
      {"inserting a record two past the last", [](BaseBuilder& b) { b.InsertRecord(5, 0, 0); }},
      {"shifting past the last record", [](BaseBuilder& b) { b.ShiftRecords(2, 4); }},
      {"the info block cut",
       [](BaseBuilder& b) {
         // BaseMsgNum takes bytes 20 to 23, and the cut leaves two of them.
         b.TruncateJhr(22);
         b.SetInfo(InfoField::kBaseMsgNum, 1);
       }},
  };
  for (const auto& c : cases) {
    // A fresh builder for each row, since the truncations would otherwise carry over into the next
    // one.
    BaseBuilder b;
    b.AddMany(3);
    // Accepts any exception type because the causes differ: a bad position is std::out_of_range, a
    // cut beyond the size std::invalid_argument.
    EXPECT_ANY_THROW(c.op(b)) << c.name;
  }
  BaseBuilder b;
  b.AddMany(3);
  b.TruncateJdx(16);
  EXPECT_THROW(b.Add(), std::logic_error) << "a new record would land at position 3 of a 2-record index";
}

// ---- jambuild, the recipe front end ----

struct JambuildRun {
  // The exit status of jambuild, or -1 when it did not end by a normal exit, for example through a
  // signal.
  int status;
  std::string err;
  JamFiles files;
};

// jambuild on `recipe`; with `expected` the base its expect line names.
JambuildRun RunJambuild(const std::string& recipe, bool expected = false) {
  const ScratchDir scratch;
  const std::filesystem::path& dir = scratch.path();
  // The stream is a temporary and closes with the statement, so the recipe is complete on disk
  // before the command starts.
  std::ofstream(dir / "r.recipe", std::ios::binary) << recipe;
  // The command goes through the shell, so the paths stand in single quotes; the choice in the
  // middle supplies the opening quote of the recipe path in both cases. Standard error goes to a
  // file to be read back after the run.
  const std::string cmd = std::string("'") + JAMBUILD_EXE + "' " + (expected ? "--expected '" : "'") +
                          (dir / "r.recipe").string() + "' '" + (dir / "out").string() + "' 2>'" +
                          (dir / "err").string() + "'";
  const int raw = std::system(cmd.c_str());
  JambuildRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
  const Bytes err = ReadFile(dir / "err");
  r.err.assign(err.begin(), err.end());
  // Has to happen before the return, when ScratchDir removes the directory. After a failed run the
  // files may be missing and come out empty, so callers check the status first.
  r.files = {ReadFile(dir / "out.jhr"), ReadFile(dir / "out.jdx"), ReadFile(dir / "out.jdt")};
  return r;
}

TEST(Jambuild, RecipeBuildsWhatTheBuilderBuilds) {
  // Backslashes meant for the recipe are doubled: \\r reaches jambuild as the two characters \r,
  // which its string syntax turns into a CR, while \n ends the recipe line at once.
  const std::string recipe =
      "# every command once\n"
      "base 500\n"
      "message from=\"Anna Schmidt\" to=\"Kees de Vries\" subject=\"Re: \\\"quotes\\\"\" "
      "msgid=\"2:5020/1 00c0ffee\" body=\"Tab\\there\\rByte \\xC4\\r\" sf7=Editor sf2000=\"TZUTC: 0200\"\n"
      "message to=\"\" origin=0 body=\"No line end\" deleted=1 attribute=0x2 reply-to=1   # trailing comment\n"
      "many 4\n"
      "\n"
      "wipe-index 2\n"
      "break-signature 3\n"
      "set-usercrc 4 0xDEADBEEF\n"
      "set-hdroffset 5 -1\n"
      "set-revision 3 2\n"
      "set-subfieldlen 4 1000\n"
      "set-msgnum 5 -7\n"
      "set-attribute 6 0x80000000\n"
      "set-txtoffset 4 -1\n"
      "set-txtlen 6 0\n"
      "move-text-to-end 3\n"
      "truncate-jdt 900\n"
      "truncate-jdx 45\n"
      "truncate-jhr 1500\n";
  BaseBuilder b(500);
  b.Add(Message{.from = "Anna Schmidt",
                .to = "Kees de Vries",
                .subject = "Re: \"quotes\"",
                .msgid = "2:5020/1 00c0ffee",
                .body = "Tab\there\rByte \xC4\r",
                .extra = {{7, "Editor"}, {2000, "TZUTC: 0200"}}});
  b.Add(Message{.to = "", .body = "No line end", .origin = false, .deleted = true, .attribute = 2, .reply_to = 1});
  // Adds positions 3 to 6, so that there are six messages for the damage lines that follow.
  b.AddMany(4);
  b.WipeIndex(2);
  b.BreakSignature(3);
  b.SetUserCRC(4, 0xDEADBEEF);
  // The recipe gives -1 for this unsigned field; it must come out as 0xFFFFFFFF.
  b.SetHdrOffset(5, 0xFFFFFFFF);
  b.SetRevision(3, 2);
  b.SetSubfieldLen(4, 1000);
  b.SetMsgNum(5, -7);
  b.SetAttribute(6, 0x80000000u);
  b.SetTxtOffset(4, -1);
  b.SetTxtLen(6, 0);
  b.MoveTextToEnd(3);
  // The cuts come last in both versions: MoveTextToEnd and the field setters refuse a message
  // whose bytes are gone. Six records are 48 bytes, so 45 leaves the sixth three bytes short.
  b.TruncateJdt(900);
  b.TruncateJdx(45);
  b.TruncateJhr(1500);

  const JambuildRun r = RunJambuild(recipe);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files.jhr, b.files().jhr);
  EXPECT_EQ(r.files.jdx, b.files().jdx);
  EXPECT_EQ(r.files.jdt, b.files().jdt);
}

// The commands for raw bytes, records, headers out of order and the
// header-info block, with their arguments given as expressions.
TEST(Jambuild, ByteLevelCommandsBuildWhatTheBuilderBuilds) {
  const std::string recipe =
      "many 5\n"
      "swap-headers 3 4\n"
      "swap-records 1 2\n"
      "shift-records 4 5\n"
      "set-info basemsgnum 0x7FFFFFFF\n"
      "set-info passwordcrc 0\n"
      "break-info-signature\n"
      "zero-jhr hdr(2)+76 8\n"
      "fill-jdt txt(2) txtlen(2)-1 0x2E\n"
      "poke-jdx jdxsize-1 0x7F\n"
      "poke-jhr end(5)-1 65\n"
      "flip-bit-jhr hdr(1)+48 3\n"
      "copy-jhr hdr(1) jhrsize end(1)-hdr(1)\n"
      "raw-header jhrsize+4 signature=0 revision=2 subfieldlen=-1 msgnum=num(5) attribute=0x80000000 "
      "txtoffset=txtend(5) txtlen=3\n"
      "raw-bytes jdt jdtsize \"new\\r\"\n"
      "raw-bytes jdx 40 \"\\x01\\x02\"\n"
      "swap-texts 1 2\n"
      "remove-record 2\n"
      "insert-record 4 0xDEADBEEF hdr(3)\n";
  BaseBuilder b;
  b.AddMany(5);
  b.SwapHeaders(3, 4);
  b.SwapRecords(1, 2);
  b.ShiftRecords(4, 5);
  b.SetInfo(InfoField::kBaseMsgNum, 0x7FFFFFFF);
  b.SetInfo(InfoField::kPasswordCRC, 0);
  b.BreakInfoSignature();
  // The steps mirror the recipe line by line and in its order, because places and sizes are read
  // as each step finds them. After the header swap, for example, hdr(3) and HeaderOffset(3) both
  // mean the new place.
  b.Fill(JamFile::kJhr, b.HeaderOffset(2) + 76, 8, 0);
  // One byte less than the text, so its last byte stays as it was.
  b.Fill(JamFile::kJdt, b.TextOffset(2), b.TextLen(2) - 1, '.');
  b.Poke(JamFile::kJdx, b.files().jdx.size() - 1, 0x7F);
  b.Poke(JamFile::kJhr, b.HeaderEnd(5) - 1, 'A');
  b.FlipBit(JamFile::kJhr, b.HeaderOffset(1) + 48, 3);
  b.Copy(JamFile::kJhr, b.HeaderOffset(1), b.files().jhr.size(), b.HeaderEnd(1) - b.HeaderOffset(1));
  // The size is read again here, after the copy above has grown the file; the raw header starts
  // four bytes past that end and the gap is filled with zeros.
  b.PutRawHeader(b.files().jhr.size() + 4, {.signature = false,
                                            .revision = 2,
                                            .subfield_len = -1,
                                            .msg_num = 5,
                                            .attribute = 0x80000000u,
                                            .txt_offset = static_cast<int32_t>(b.TextOffset(5) + b.TextLen(5)),
                                            .txt_len = 3});
  b.PutBytes(JamFile::kJdt, b.files().jdt.size(), {'n', 'e', 'w', '\r'});
  // Five records end at byte 40, so this leaves two bytes of a sixth. RemoveRecord and
  // InsertRecord then have to shift that incomplete tail along with the whole records.
  b.PutBytes(JamFile::kJdx, 40, {1, 2});
  b.SwapTexts(1, 2);
  b.RemoveRecord(2);
  b.InsertRecord(4, 0xDEADBEEF, b.HeaderOffset(3));

  const JambuildRun r = RunJambuild(recipe);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files.jhr, b.files().jhr);
  EXPECT_EQ(r.files.jdx, b.files().jdx);
  EXPECT_EQ(r.files.jdt, b.files().jdt);
}

// Each expression, as the UserCRC of record 1 of a base numbered from 500.
TEST(Jambuild, ExpressionsReadThePlacesAsBuilt) {
  BaseBuilder b(500);
  b.AddMany(3);
  // Moving the last text makes txt(3) and jdtsize differ from a plain base, which shows that
  // expressions follow the changes made so far.
  b.MoveTextToEnd(3);
  const struct {
    // The results are 32-bit values: txt(1) is 0, so txt(1)-1 must wrap to 0xFFFFFFFF just as a
    // plain -1 does. In a base numbered from 500, num(3) is 500 + 3 - 1 = 502.
    const char* expr;
    uint32_t want;
  } cases[] = {
      {"hdr(2)+5", b.HeaderOffset(2) + 5},
      {"end(2)-hdr(2)", b.HeaderEnd(2) - b.HeaderOffset(2)},
      {"sflen(2)", b.HeaderEnd(2) - b.HeaderOffset(2) - 76},
      {"lastsf(2)", b.LastSubfieldSize(2)},
      {"txt(3)", b.TextOffset(3)},  // the moved text
      {"txtlen(3)", b.TextLen(3)},
      {"txtend(2)", b.TextOffset(2) + b.TextLen(2)},
      {"num(3)", 502},
      {"jhrsize", static_cast<uint32_t>(b.files().jhr.size())},
      {"jdxsize-8", 16},
      {"jdtsize", static_cast<uint32_t>(b.files().jdt.size())},
      {"-1", 0xFFFFFFFFu},
      {"+7", 7},
      {"0x10+0x10-2", 30},
      {"txt(1)-1", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    const JambuildRun r =
        RunJambuild(std::string("base 500\nmany 3\nmove-text-to-end 3\nset-usercrc 1 ") + c.expr + "\n");
    ASSERT_EQ(r.status, 0) << c.expr << ": " << r.err;
    // Record 1 opens the .jdx, so its UserCRC is the first four bytes; writing the expression
    // there makes its value readable from outside the program.
    EXPECT_EQ(U32(r.files.jdx, 0), c.want) << c.expr;
  }
}

// The stages of a recipe: without --expected the damaged base; with it the
// sound or the damaged base as the expect line says, edited by what follows.
TEST(Jambuild, DamageAndExpectLinesNameTheBaseARepairMustLeave) {
  BaseBuilder sound;
  sound.AddMany(4);
  BaseBuilder damaged = sound;
  damaged.BreakSignature(2);
  damaged.SetSubfieldLen(3, -5);
  BaseBuilder repaired = sound;
  // Starts from the sound base, not the damaged one: the signature of message 2 is whole again and
  // the one difference is a SubfieldLen shortened by the last subfield. The recipe gets the same
  // number from sflen(3)-lastsf(3), although the damage set that field to -5.
  repaired.SetSubfieldLen(3, static_cast<int32_t>(sound.SubfieldLen(3) - sound.LastSubfieldSize(3)));
  BaseBuilder left = damaged;
  left.WipeIndex(4);

  const std::string damage = "many 4\ndamage\nbreak-signature 2\nset-subfieldlen 3 -5\n";
  const struct {
    const char* name;
    std::string recipe;
    // A reference to one of the builders above, which outlive the table.
    const BaseBuilder& expected;
  } cases[] = {
      {"expect sound, edited", damage + "expect sound\nset-subfieldlen 3 sflen(3)-lastsf(3)\n", repaired},
      {"expect damaged, edited", damage + "expect damaged\nwipe-index 4\n", left},
      {"expect damaged", damage + "expect damaged\n", damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JambuildRun built = RunJambuild(c.recipe);
    ASSERT_EQ(built.status, 0) << built.err;
    // Without the flag the edits behind the expect line must not show, so the three rows all give
    // the same damaged base. The .jdt is not compared, since no line after `many` touches it.
    EXPECT_EQ(built.files.jhr, damaged.files().jhr);
    EXPECT_EQ(built.files.jdx, damaged.files().jdx);
    const JambuildRun want = RunJambuild(c.recipe, true);
    ASSERT_EQ(want.status, 0) << want.err;
    EXPECT_EQ(want.files.jhr, c.expected.files().jhr);
    EXPECT_EQ(want.files.jdx, c.expected.files().jdx);
  }
  // Asking for the expected base of a recipe that names none is an error, not an empty or an
  // undamaged result.
  const JambuildRun no_expect = RunJambuild(damage, true);
  EXPECT_EQ(no_expect.status, 1);
  EXPECT_NE(no_expect.err.find("no expect line"), std::string::npos) << no_expect.err;
}

TEST(Jambuild, RejectsBadRecipesWithTheLine) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"frobnicate 1", "unknown command"},
      {"message colour=red", "unknown message key"},
      {"message body=\"open", "unterminated string"},
      {"message body=\"\\q\"", "unknown escape"},
      {"message body=\"\\x4\"", "two hexadecimal digits"},
      {"base 5", "before the first message"},
      {"wipe-index 9", "no message at position 9"},
      {"wipe-index 0", "out of range"},
      {"set-txtlen 1 0x100000000", "out of range"},
      {"set-revision 1 65536", "out of range"},
      {"set-txtlen 1", "takes 2 arguments"},
      {"set-txtlen 1 12z", "not a number"},
      {"wipe-index n=1", "only for message"},
      {"message deleted=maybe", "not 0 or 1"},
      {"set-txtlen 1 hdr(9)", "no message at position 9"},
      {"set-txtlen 1 hdr(x)", "takes a message position"},
      {"set-txtlen 1 size", "unknown term"},
      {"set-txtlen 1 1+", "not a number"},
      {"set-txtlen 1 1--1", "not a number"},
      {"set-txtlen 1 hdr(1)+0x100000000", "out of range"},
      {"poke-jhr 0 256", "out of range"},
      {"flip-bit-jdx 24 0", "past the end"},
      {"swap-headers 1 1", "adjacent"},
      {"swap-texts 1 1", "adjacent"},
      {"remove-record 2", "no index record 2"},
      {"insert-record 3 0 0", "no index position 3"},
      {"insert-record 1 0", "takes 3 arguments"},
      {"set-info flags 1", "unknown header-info field"},
      {"raw-bytes jdq 0 x", "jhr, jdx or jdt"},
      {"raw-header 2000 colour=1", "unknown raw-header key"},
      {"expect sound", "needs a damage line"},
      {"expect nothing", "'sound' or 'damaged'"},
  };
  for (const auto& c : cases) {
    const JambuildRun r = RunJambuild(std::string("message\n") + c.line + "\n");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.err.find(":2: "), std::string::npos) << c.line << " -> " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.line << " -> " << r.err;
  }
}

TEST(BaseBuilder, WritesTheThreeFiles) {
  BaseBuilder b;
  b.AddMany(5);
  const ScratchDir scratch;
  const std::filesystem::path base = scratch.path() / "written_base";
  b.WriteFiles(base.string());
  EXPECT_EQ(ReadFile(base.string() + ".jhr"), b.files().jhr);
  EXPECT_EQ(ReadFile(base.string() + ".jdx"), b.files().jdx);
  EXPECT_EQ(ReadFile(base.string() + ".jdt"), b.files().jdt);
  // The directories in this path do not exist, so the files cannot be created, and the failure has
  // to surface as an exception.
  EXPECT_THROW(b.WriteFiles((base / "no" / "such" / "dir").string()), std::runtime_error);
}

}  // namespace
}  // namespace basvet::testing
