#include "recover/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "chain_bounds.h"
#include "check/message.h"
#include "jam_builder.h"
#include "recover/header_info.h"
#include "report/console.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bounds;
using testing::Bytes;
using testing::Message;
using testing::ReceiverCRC;
using testing::TestBase;
using testing::Walk;

void SetChains(Recovery& rec, const std::vector<Bounds>& chains) { testing::SetChains(rec.chains, chains); }

std::string Hex(uint32_t v) { return HexStr(8, v); }

// The index record n as built, or as it must read after a repair.
Bytes Record(uint32_t crc, uint32_t offset) {
  Bytes r(8);
  PutU32(r.data(), crc);
  PutU32(r.data() + 4, offset);
  return r;
}

const Bytes kWiped(8, 0xFF);
const uint32_t kAllCRC = ReceiverCRC("All");

// A base from the builder, loaded in memory, with the passes run in the two
// stages of a run, or one by one from the start chain on.
class Passes {
 public:
  explicit Passes(const BaseBuilder& b, bool undelete = false, bool debug = false)
      : tb(b.files().jhr, b.files().jdx, b.files().jdt, false, undelete, debug) {
    EXPECT_TRUE(tb.loaded);
    // What a run decides before the passes, for a test that runs one pass.
    tb.rec.wiped_at_start = SurveyIndex(tb.base).wiped;
    tb.rec.sound.Find(tb.rec);
    InitChains(tb.rec);
  }
  void ClaimAndScan() { ClaimAndSearch(tb.rec); }
  void Repair() { RepairAndSettle(tb.rec); }
  void All() { RecoverBase(tb.rec); }

  Bytes Rec(uint32_t n) const {
    const auto at = tb.base.jdx.begin() + (n - 1) * 8;
    return Bytes(at, at + 8);
  }
  std::vector<Bounds> Chains() const { return Walk(tb.rec.chains); }
  const RunCounters& Counters() const { return tb.rec.counters; }
  std::string Lines() const { return tb.Lines(); }

  TestBase tb;
};

BaseBuilder FiveMessages() {
  BaseBuilder b;
  for (int i = 0; i < 5; ++i) b.Add();
  return b;
}

uint32_t TE(const BaseBuilder& b, int n) { return b.TextOffset(n) + b.TextLen(n); }

// ---------------------------------------------------------------------------
// The first pass and the lost-header search

TEST(ClaimPassTest, OneBadMessageLeavesAChainBoundedByItsNeighbours) {
  BaseBuilder b = FiveMessages();
  const Bytes sound_jhr = b.files().jhr;
  b.BreakSignature(3);
  Passes p(b);
  ClaimPass(p.tb.rec);
  EXPECT_EQ(p.Chains(),
            (std::vector<Bounds>{{3, 3, b.HeaderEnd(2), b.HeaderOffset(4) - 1, TE(b, 2), b.TextOffset(4) - 1}}));
  EXPECT_EQ(p.Counters().unresolved, 1);

  ScanPass(p.tb.rec);
  TakeSnapshot(p.tb.rec);
  EXPECT_EQ(p.Counters().corrupted_headers, 1);
  EXPECT_EQ(p.Counters().corrupted_chains, 1);
  p.Repair();
  EXPECT_EQ(p.Lines(), "Msg 3: corrupted header\n");
  EXPECT_EQ(p.tb.base.jhr, sound_jhr);
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Texts stored as message 2, 1, 3: message 1's text lies after message 2's,
// and message 2's at offset 0 cannot follow message 1's. Both are sound but
// out of place: they are resolved where they are and bound nothing; message
// 3 narrows the chain that still holds them, which counts as no corrupted
// chain.
TEST(ClaimPassTest, TextsStoredOutOfOrder) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  const uint32_t len = b.TextLen(1);
  ASSERT_EQ(b.TextLen(2), len);
  b.SetTxtOffset(1, static_cast<int32_t>(len));
  b.SetTxtOffset(2, 0);
  Passes p(b);
  ClaimPass(p.tb.rec);
  EXPECT_EQ(p.Chains(), (std::vector<Bounds>{{1, 2, 1024, b.HeaderOffset(3) - 1, 0, 2 * len - 1}}));
  EXPECT_EQ(p.Counters().unresolved, 0);

  ScanPass(p.tb.rec);
  TakeSnapshot(p.tb.rec);
  EXPECT_EQ(p.Counters().corrupted_headers, 0);
  EXPECT_EQ(p.Counters().corrupted_chains, 0);
  p.Repair();
  EXPECT_EQ(p.Lines(), "");
  EXPECT_EQ(p.tb.base.jdx, b.files().jdx);
  EXPECT_EQ(p.tb.base.jhr, b.files().jhr);
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

TEST(ClaimPassTest, NoMessages) {
  BaseBuilder b;
  Passes p(b);
  ClaimPass(p.tb.rec);
  EXPECT_EQ(p.Chains(), (std::vector<Bounds>{{1, 0, 1024, 1023, 0, 0xFFFFFFFFu}}));
  EXPECT_EQ(p.Counters().unresolved, 0);
  ScanPass(p.tb.rec);
  TakeSnapshot(p.tb.rec);
  EXPECT_EQ(p.Counters().corrupted_chains, 0);  // the empty chain of an empty index
  p.Repair();
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
  EXPECT_EQ(p.Counters().unresolved, 0);
  EXPECT_EQ(p.Lines(), "");
  EXPECT_EQ(p.tb.base.jhr, b.files().jhr);
}

// Index record 3 wiped, header 3 intact, with and without the deleted bit,
// run with and without /U.
TEST(ScanPassTest, WipedRecordOfAnIntactHeader) {
  struct Case {
    bool deleted;
    bool undelete;
    bool record_kept;
    bool bit_after;
  };
  const Case cases[] = {
      {true, false, false, true},   // re-deleted: the record is wiped again
      {true, true, true, false},    // undeleted
      {false, false, true, false},  // a lost header is attached for good
      {false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "deleted " << c.deleted << " /U " << c.undelete);
    BaseBuilder b;
    for (int i = 1; i <= 5; ++i) {
      Message m;
      m.deleted = c.deleted && i == 3;
      b.Add(m);
    }
    b.WipeIndex(3);
    Passes p(b, c.undelete);
    p.ClaimAndScan();
    EXPECT_EQ(p.Counters().undeleted, 1);
    EXPECT_EQ(p.Counters().corrupted_headers, 0);
    EXPECT_EQ(p.Counters().corrupted_chains, 0);
    EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
    p.Repair();

    EXPECT_EQ(p.Lines(), "");
    EXPECT_EQ(p.Rec(3), c.record_kept ? Record(kAllCRC, b.HeaderOffset(3)) : kWiped);
    const uint32_t attr = p.tb.base.Header(b.HeaderOffset(3)).Attribute();
    EXPECT_EQ((attr & kAttrDeleted) != 0, c.bit_after);
    // Nothing else of either image changes.
    Bytes jhr = b.files().jhr;
    PutU32(jhr.data() + b.HeaderOffset(3) + kHdrAttribute, attr);
    EXPECT_EQ(p.tb.base.jhr, jhr);
    for (uint32_t n : {1u, 2u, 4u, 5u}) EXPECT_EQ(p.Rec(n), Record(kAllCRC, b.HeaderOffset(static_cast<int>(n))));
  }
}

// Header 4 overwritten by a copy of header 3 (the headers are of equal
// size), index record 3 wiped: both copies are usable headers of message 3
// inside the chain 3..4; the one at the lower offset is attached.
TEST(ScanPassTest, TwoCopiesOfALostHeaderTheLowerOneIsAttached) {
  BaseBuilder b = FiveMessages();
  ASSERT_EQ(b.HeaderEnd(3) - b.HeaderOffset(3), b.HeaderEnd(4) - b.HeaderOffset(4));
  auto& jhr = b.files().jhr;
  std::copy(jhr.begin() + b.HeaderOffset(3), jhr.begin() + b.HeaderEnd(3), jhr.begin() + b.HeaderOffset(4));
  b.WipeIndex(3);
  Passes p(b);
  ClaimPass(p.tb.rec);
  ASSERT_EQ(p.Chains(),
            (std::vector<Bounds>{{3, 4, b.HeaderEnd(2), b.HeaderOffset(5) - 1, TE(b, 2), b.TextOffset(5) - 1}}));
  ScanPass(p.tb.rec);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, b.HeaderOffset(3)));
  EXPECT_EQ(p.Rec(4), Record(kAllCRC, b.HeaderOffset(4)));
  EXPECT_EQ(p.Counters().undeleted, 1);
  EXPECT_EQ(p.Chains(),
            (std::vector<Bounds>{{4, 4, b.HeaderEnd(3), b.HeaderOffset(5) - 1, TE(b, 3), b.TextOffset(5) - 1}}));
}

// Records 2 and 4 wiped, header 2 overwritten by a copy of header 4: the
// copy lies in chain 2's window and is passed over there; message 4 gets its
// own header from its own window.
TEST(ScanPassTest, UsableHeaderOfAnotherChainsMessageIsPassedOver) {
  BaseBuilder b = FiveMessages();
  auto& jhr = b.files().jhr;
  std::copy(jhr.begin() + b.HeaderOffset(4), jhr.begin() + b.HeaderEnd(4), jhr.begin() + b.HeaderOffset(2));
  b.WipeIndex(2);
  b.WipeIndex(4);
  Passes p(b);
  ClaimPass(p.tb.rec);
  ASSERT_EQ(p.Chains().size(), 2u);
  ScanPass(p.tb.rec);
  EXPECT_EQ(p.Rec(2), kWiped);
  EXPECT_EQ(p.Rec(4), Record(kAllCRC, b.HeaderOffset(4)));
  EXPECT_EQ(p.Counters().undeleted, 1);
  EXPECT_EQ(p.Chains(),
            (std::vector<Bounds>{{2, 2, b.HeaderEnd(1), b.HeaderOffset(3) - 1, TE(b, 1), b.TextOffset(3) - 1}}));
}

// ---------------------------------------------------------------------------
// The chain repair

// A message of a given header and text size: the subject pads the header
// (76 bytes, then address 16, sender 13, receiver 11 and subject 8 + length),
// the text is letters closed by a carriage return.
Message Sized(uint32_t header_size, uint32_t text_size) {
  Message m;
  m.subject = std::string(header_size - 124, 's');
  m.body = std::string(text_size - 1, 't') + "\r";
  m.origin = false;
  return m;
}

// Chain 7..7 with header window 2000..2199 and text window 5000..5099; index
// record 7 wiped and header 7's signature zeroed.
BaseBuilder ChainSevenBase() {
  BaseBuilder b;
  for (int i = 1; i <= 5; ++i) b.Add(Sized(160, 800));
  b.Add(Sized(176, 1000));
  b.Add(Sized(200, 100));
  b.Add(Sized(136, 50));
  EXPECT_EQ(b.HeaderOffset(7), 2000u);
  EXPECT_EQ(b.HeaderEnd(7), 2200u);
  EXPECT_EQ(b.TextOffset(7), 5000u);
  EXPECT_EQ(b.TextLen(7), 100u);
  b.WipeIndex(7);
  b.BreakSignature(7);
  return b;
}

TEST(RepairPassTest, ChainSevenGetsItsEntryAndSignatureBack) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "/D" : "no /D");
    const BaseBuilder b = ChainSevenBase();
    Passes p(b, false, debug);
    p.ClaimAndScan();
    ASSERT_EQ(p.Chains(), (std::vector<Bounds>{{7, 7, 2000, 2199, 5000, 5099}}));
    p.Repair();
    EXPECT_EQ(p.Lines(), std::string("Msg 7: invalid index\n"
                                     "Msg 7: corrupted header\n") +
                             (debug ? " entry: JDX: 00000030 JHR: 000007D0 JDT: 00001388..000013EB\n" : ""));
    EXPECT_EQ(p.tb.printer.InvalidIndices(), 1);
    EXPECT_EQ(p.Rec(7), Record(kAllCRC, 2000));
    EXPECT_TRUE(p.tb.base.Header(2000).HasSignature());
    EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
    EXPECT_EQ(p.Counters().unresolved, 0);
  }
}

// Where index entry 3 points decides whether it is reset to the window's
// start (header 3's offset) and whether the header there is classified.
TEST(RepairPassTest, IndexTest) {
  const BaseBuilder sound = FiveMessages();
  const uint32_t h3 = sound.HeaderOffset(3);
  struct Case {
    const char* name;
    uint32_t entry;     // HdrOffset of record 3 after the first pass
    uint32_t jhr_from;  // the chain's header window start
    std::string lines;
  };
  const Case cases[] = {
      {"at the window's start", h3, h3, ""},
      {"inside the window at a Good header", h3, h3 - 40, ""},
      {"inside the window at bytes without a signature", h3 + 10, h3, "Msg 3: invalid index\n"},
      {"before the window", sound.HeaderOffset(1), h3, "Msg 3: invalid index\n"},
      {"beyond the window", sound.HeaderOffset(5), h3, "Msg 3: invalid index\n"},
      {"in the deleted form", 0xFFFFFFFFu, h3, "Msg 3: invalid index\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Passes p(sound);
    ClaimPass(p.tb.rec);
    p.tb.base.SetHdrOffset(3, c.entry);
    SetChains(p.tb.rec, {{3, 3, c.jhr_from, sound.HeaderOffset(4) - 1, TE(sound, 2), sound.TextOffset(4) - 1}});
    RepairPass(p.tb.rec);
    EXPECT_EQ(p.Lines(), c.lines);
    EXPECT_EQ(p.Rec(3), Record(kAllCRC, h3));
    EXPECT_EQ(p.tb.printer.InvalidIndices(), c.lines.empty() ? 0 : 1);
    EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
    EXPECT_EQ(p.tb.base.jhr, sound.files().jhr);
  }
}

// An entry beyond the window is reset without the mends of a message check:
// there a header that is not message 3's (a copy carrying another number,
// with Revision 2) keeps its bytes and prints nothing.
TEST(RepairPassTest, EntryBeyondTheWindowIsResetWithoutClassifying) {
  BaseBuilder b = FiveMessages();
  auto& jhr = b.files().jhr;
  const uint32_t copy = static_cast<uint32_t>(jhr.size());
  jhr.insert(jhr.end(), jhr.begin() + b.HeaderOffset(3), jhr.begin() + b.HeaderEnd(3));
  PutU16(jhr.data() + copy + kHdrRevision, 2);
  PutI32(jhr.data() + copy + kHdrMsgNum, 4);
  b.BreakSignature(3);
  Passes p(b);
  ClaimPass(p.tb.rec);
  ASSERT_EQ(p.Chains().size(), 1u);
  p.tb.base.SetHdrOffset(3, copy);
  RepairPass(p.tb.rec);
  EXPECT_EQ(p.Lines(), "Msg 3: invalid index\nMsg 3: corrupted header\n");
  EXPECT_EQ(p.tb.base.Header(copy).Revision(), 2);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, b.HeaderOffset(3)));
}

// An entry beyond the window that leads to a usable header of its own
// message (here a complete copy of header 3) is kept: the message is taken
// out of its chain as it is, and the broken header at the window's start is
// left alone.
TEST(RepairPassTest, EntryBeyondTheWindowToItsOwnUsableHeaderIsKept) {
  BaseBuilder b = FiveMessages();
  auto& jhr = b.files().jhr;
  const uint32_t copy = static_cast<uint32_t>(jhr.size());
  jhr.insert(jhr.end(), jhr.begin() + b.HeaderOffset(3), jhr.begin() + b.HeaderEnd(3));
  b.BreakSignature(3);
  const Bytes before = b.files().jhr;
  Passes p(b);
  ClaimPass(p.tb.rec);
  ASSERT_EQ(p.Chains().size(), 1u);
  p.tb.base.SetHdrOffset(3, copy);
  RepairPass(p.tb.rec);
  EXPECT_EQ(p.Lines(), "");
  EXPECT_EQ(p.tb.base.jhr, before);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, copy));
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Header 4's signature zeroed and its text reference pointing at message 3's
// text: the repaired header is Good but its text is sound message 3's, so
// it is not kept: the text is rebuilt from the window and the next round
// splits. Every byte of header 4 is back as it was built.
TEST(RepairPassTest, ARepairedHeaderThatTakesASoundTextGetsItsOwn) {
  BaseBuilder b = FiveMessages();
  const Bytes sound_jhr = b.files().jhr;
  b.BreakSignature(4);
  b.SetTxtOffset(4, static_cast<int32_t>(b.TextOffset(3)));
  Passes p(b, false, true);
  p.All();
  const std::string jdx = " entry: JDX: 00000018 JHR: " + Hex(b.HeaderOffset(4));
  EXPECT_EQ(p.Lines(), "Msg 4: corrupted header\nMsg 4: invalid text offset\n" + jdx + " JDT: " + Hex(b.TextOffset(4)) +
                           ".." + Hex(TE(b, 4) - 1) + "\n");
  EXPECT_EQ(p.tb.base.jhr, sound_jhr);
  EXPECT_EQ(p.tb.base.jdx, b.files().jdx);
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// The last message's text lacks its closing line end, but it begins after
// the line end of the text before it and runs to the end of the .jdt:
// nothing better can be made of it, and the first pass resolves it as it is.
TEST(ClaimPassTest, TextWithoutLineEndThatEndsTheTextFileIsInPlace) {
  BaseBuilder b;
  for (int i = 0; i < 4; ++i) b.Add();
  Message last;
  last.body = "No line end";
  last.origin = false;
  b.Add(last);
  Passes p(b);
  // The passes themselves (a run skips them here: the quick check passes
  // the base).
  p.ClaimAndScan();
  p.Repair();
  EXPECT_EQ(p.Lines(), "");
  EXPECT_EQ(p.Counters().corrupted_headers, 0);
  EXPECT_EQ(p.tb.base.jhr, b.files().jhr);
  EXPECT_EQ(p.tb.base.jdx, b.files().jdx);
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// SubfieldLen one byte too long: the repaired area ends where the next
// header begins, since the subfields tile up to it; the subject, which ends
// there, stays in it.
TEST(RepairPassTest, SubfieldsEndingAtTheNextHeaderKeepTheirLastSubfield) {
  BaseBuilder b = FiveMessages();
  const int32_t area = static_cast<int32_t>(b.HeaderEnd(3) - b.HeaderOffset(3) - 76);
  b.SetSubfieldLen(3, area + 1);
  Passes p(b);
  p.All();
  EXPECT_EQ(p.Lines(), "Msg 3: invalid length of subfields\n");
  EXPECT_EQ(p.tb.base.Header(b.HeaderOffset(3)).SubfieldLen(), area);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, b.HeaderOffset(3)));
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Message 2 edited (its text rewritten at the end of the .jdt): its text is
// out of place and narrows no window, so the damaged messages after it are
// repaired in the windows their neighbours leave, with their own texts.
TEST(RepairPassTest, AnEditedMessageNarrowsNoWindow) {
  BaseBuilder b = FiveMessages();
  b.MoveTextToEnd(2);
  const Bytes edited_jhr = b.files().jhr;
  b.BreakSignature(4);
  b.SetTxtLen(5, -1);
  Passes p(b);
  p.ClaimAndScan();
  EXPECT_EQ(p.Counters().corrupted_headers, 2);
  EXPECT_EQ(p.Counters().corrupted_chains, 1);
  p.Repair();
  EXPECT_EQ(p.Lines(), "Msg 4: corrupted header\nMsg 5: invalid text offset\n");
  EXPECT_EQ(p.tb.base.jhr, edited_jhr);
  for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(p.Rec(n), Record(kAllCRC, b.HeaderOffset(static_cast<int>(n))));
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Records 1 and 3 swapped, and header 1 carrying number 3: record 3 leads to
// a clean header that lies before its chain's windows. The repair keeps that
// record and leaves both headers as they are rather than point record 3 at
// the window's start.
TEST(RepairPassTest, CleanHeaderStoredOutOfOrderKeepsItsRecord) {
  BaseBuilder b = FiveMessages();
  b.SetHdrOffset(1, b.HeaderOffset(3));
  b.SetHdrOffset(3, b.HeaderOffset(1));
  b.SetMsgNum(1, 3);
  Passes p(b);
  p.ClaimAndScan();
  EXPECT_EQ(p.Counters().corrupted_headers, 1);
  EXPECT_EQ(p.Counters().corrupted_chains, 1);
  p.Repair();
  // Header 3's place is taken by record 3's header (header 1 with number
  // 3), so header 3 is left as it is, and record 1, which leads to it, is
  // wiped: message 1 cannot be repaired without destroying message 3.
  EXPECT_EQ(p.Lines(), "Msg 1: cannot be repaired, index record wiped\n");
  EXPECT_EQ(p.tb.base.jhr, b.files().jhr);
  Bytes jdx = b.files().jdx;
  std::fill(jdx.begin(), jdx.begin() + 8, 0xFF);
  EXPECT_EQ(p.tb.base.jdx, jdx);
}

// Message 3 edited and its signature zeroed: the repaired header is Good and
// its text, the edited one at the end of the .jdt, lies beyond the window
// (where the old text still is). The text reference was never damaged, so
// the message keeps its edited text.
TEST(RepairPassTest, RepairedHeaderKeepsItsEditedTextBeyondTheWindow) {
  BaseBuilder b = FiveMessages();
  b.MoveTextToEnd(3);
  const Bytes edited_jhr = b.files().jhr;
  b.BreakSignature(3);
  Passes p(b);
  p.All();
  EXPECT_EQ(p.Lines(), "Msg 3: corrupted header\n");
  EXPECT_EQ(p.tb.base.jhr, edited_jhr);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, b.HeaderOffset(3)));
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Message 3 edited and its index record wiped: the lost-header search
// attaches header 3, whose text lies beyond the window between messages 2
// and 4 (where the old text still is). The pass has not changed the message,
// so it keeps the edited text.
TEST(RepairPassTest, SoundFirstMessageKeepsItsTextOutsideTheWindow) {
  BaseBuilder b = FiveMessages();
  b.MoveTextToEnd(3);
  b.WipeIndex(3);
  Passes p(b, false, true);
  p.ClaimAndScan();
  EXPECT_EQ(p.Counters().corrupted_headers, 0);
  EXPECT_EQ(p.Counters().corrupted_chains, 0);  // out of place, but usable
  p.Repair();
  EXPECT_EQ(p.Lines(), "");
  EXPECT_EQ(p.tb.base.jhr, b.files().jhr);
  EXPECT_EQ(p.Rec(3), Record(kAllCRC, b.HeaderOffset(3)));
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// Message 1 with its index record wiped and its signature zeroed: the entry
// is reset to the first byte after the header-info block, where header 1 is.
TEST(RepairPassTest, DamageInMessageOneResetsItsEntryBehindTheHeaderInfoBlock) {
  BaseBuilder b = FiveMessages();
  const Bytes sound_jhr = b.files().jhr;
  b.WipeIndex(1);
  b.BreakSignature(1);
  Passes p(b);
  p.All();
  EXPECT_EQ(p.Lines(), "Msg 1: invalid index\nMsg 1: corrupted header\n");
  EXPECT_EQ(p.Rec(1), Record(kAllCRC, 1024));
  EXPECT_EQ(p.tb.base.jhr, sound_jhr);
}

// Index record 1 points at a stray copy of header 1 inside the header-info
// block, so the chain of the broken message 2 starts there. It is given up:
// nothing in the block is taken for a header or written.
// A record that leads into the header-info block leads to no header, even
// to a whole copy of a header there: message 1 is unresolved, its chain
// starts after the block, and its header there is the one it gets back.
// The block itself is never written.
TEST(RepairPassTest, RecordIntoTheHeaderInfoBlockLeadsToNoHeader) {
  const BaseBuilder sound = FiveMessages();
  BaseBuilder b = sound;
  auto& jhr = b.files().jhr;
  std::copy(jhr.begin() + b.HeaderOffset(1), jhr.begin() + b.HeaderEnd(1), jhr.begin() + 100);
  b.SetHdrOffset(1, 100);
  b.BreakSignature(2);
  b.WipeIndex(2);
  Passes p(b);
  p.All();
  EXPECT_TRUE(std::equal(p.tb.base.jhr.begin(), p.tb.base.jhr.begin() + 1024, b.files().jhr.begin()));
  EXPECT_TRUE(std::equal(p.tb.base.jhr.begin() + 1024, p.tb.base.jhr.end(), sound.files().jhr.begin() + 1024));
  EXPECT_EQ(p.tb.base.jdx, sound.files().jdx);
  EXPECT_EQ(p.Chains(), std::vector<Bounds>{});
}

// An empty .jhr file leaves no room for a header, as one that ends inside
// the header-info block leaves none: the chain is dropped, no entry is reset
// to offset 0, and each record, which leads nowhere, is wiped with its line.
// A second run counts the wiped records as deleted messages, not as
// corrupted headers (the window's end once wrapped to 0xFFFFFFFF, which
// passed the room test and had them reported on every run).
TEST(RepairPassTest, EmptyHeaderFileLeavesNoRoom) {
  Bytes jdx = Record(kAllCRC, 1024);
  const Bytes second = Record(kAllCRC, 1200);
  jdx.insert(jdx.end(), second.begin(), second.end());
  const std::string text = "Hello\r";
  const auto run = [&](const Bytes& index, std::string* lines, Bytes* index_after, RunCounters* counters) {
    TestBase tb(Bytes(), index, Bytes(text.begin(), text.end()));
    ASSERT_TRUE(tb.loaded);
    InitChains(tb.rec);
    ClaimPass(tb.rec);
    ScanPass(tb.rec);
    TakeSnapshot(tb.rec);
    RepairPass(tb.rec);
    RedeletePass(tb.rec);
    *lines = tb.Lines();
    index_after->assign(tb.base.jdx.begin(), tb.base.jdx.end());
    *counters = tb.rec.counters;
  };
  std::string lines;
  Bytes wiped;
  RunCounters counters;
  run(jdx, &lines, &wiped, &counters);
  EXPECT_EQ(lines, "Msg 1: cannot be repaired, index record wiped\nMsg 2: cannot be repaired, index record wiped\n");
  EXPECT_EQ(wiped, Bytes(16, 0xFF));
  EXPECT_EQ(counters.corrupted_headers, 2);
  EXPECT_EQ(counters.corrupted_chains, 1);

  Bytes again;
  run(wiped, &lines, &again, &counters);
  EXPECT_EQ(lines, "");
  EXPECT_EQ(again, wiped);
  EXPECT_EQ(counters.corrupted_headers, 0);
  EXPECT_EQ(counters.corrupted_chains, 0);
}

// ---------------------------------------------------------------------------
// The re-deletion

// The re-deletion wipes every record that leads to a usable header marked
// deleted when it runs: one whose bit the base was loaded with, and one
// whose bit a repair set after the passes began (the re-deletion must not
// trust what it knew of that header before). The records of headers without
// the bit stay.
TEST(RedeletePassTest, WipesEveryRecordThatLeadsToADeletedHeaderWhenItRuns) {
  // Enough messages that the two changed ones lie on index and header pages
  // of their own, apart from anything else the passes write.
  constexpr uint32_t kCount = 1200;
  constexpr uint32_t kDeleted = 2;   // deleted as loaded
  constexpr uint32_t kLater = 1100;  // its header gets the bit after the passes began
  BaseBuilder b;
  for (uint32_t n = 1; n <= kCount; ++n) {
    Message m;
    m.deleted = n == kDeleted;
    b.Add(m);
  }
  Passes p(b);
  p.ClaimAndScan();
  HeaderRef later = p.tb.base.HeaderToWrite(b.HeaderOffset(kLater));
  later.SetAttribute(later.Attribute() | kAttrDeleted);
  RedeletePass(p.tb.rec);
  const Bytes built = b.files().jdx;
  for (uint32_t n = 1; n <= kCount; ++n) {
    const Bytes as_built(built.begin() + (n - 1) * 8, built.begin() + n * 8);
    EXPECT_EQ(p.Rec(n), n == kDeleted || n == kLater ? kWiped : as_built) << n;
  }
}

}  // namespace
}  // namespace basvet
