#include "recover/records_to_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/quick_check.h"
#include "jam_builder.h"
#include "recover/passes.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::Message;
using testing::TestBase;

const char* const kReceivers[] = {"All", "Sysop", "Ivan Petrov", "John Doe", "Marja Virtanen", "Anna Schmidt"};

// Six messages, each to another receiver, so that every record's CRC
// differs from every other header's; message 4 deleted when asked.
BaseBuilder SixMessages(bool with_deleted = false) {
  BaseBuilder b;
  for (int n = 1; n <= 6; ++n) {
    Message m;
    m.to = kReceivers[n - 1];
    m.deleted = with_deleted && n == 4;
    b.Add(m);
  }
  if (with_deleted) b.WipeIndex(4);  // as a writer deletes a message
  return b;
}

// The run up to the return of records to their headers, as RecoverBase
// makes it.
struct Returned {
  explicit Returned(const BaseBuilder& b, bool undelete = false)
      : tb(b.files().jhr, b.files().jdx, b.files().jdt, false, undelete) {
    EXPECT_TRUE(tb.loaded);
    EXPECT_FALSE(NeedsNothing(tb.rec));
    NumberAndAlign(tb.rec);
    returned = ReturnRecordsToTheirHeaders(tb.rec);
  }
  Bytes Index() const { return Bytes(tb.base.jdx.begin(), tb.base.jdx.end()); }
  TestBase tb;
  bool returned = false;
};

// The lines of invalid index and CRC mend of a displaced record at n.
std::string Displaced(int n) {
  return "Msg " + std::to_string(n) + ": invalid index\nMsg " + std::to_string(n) + ": index CRC minor error\n";
}

// Records that only lost their headers come back as the search returns
// them, each with its lines, and the base then needs nothing.
TEST(RecordsToHeaders, ComeBackWithTheLinesOfTheSearch) {
  struct Case {
    const char* what;
    bool with_deleted;
    void (*damage)(BaseBuilder&);
    std::string lines;
  };
  const Case cases[] = {
      {"a cycle through the index, 1 in place", false,
       [](BaseBuilder& b) {
         for (int n = 2; n <= 5; ++n) b.SwapRecords(n, n + 1);
       },
       Displaced(2) + Displaced(3) + Displaced(4) + Displaced(5) + Displaced(6)},
      // A deleted message's wiped record stays wiped, without a line.
      {"a swap beside a deleted message", true, [](BaseBuilder& b) { b.SwapRecords(1, 6); },
       Displaced(1) + Displaced(6)},
      // A wiped record gets its header back with a line only --verbose
      // shows, and its CRC without one.
      {"wiped records beside displaced ones", false,
       [](BaseBuilder& b) {
         for (int n = 2; n <= 4; ++n) b.WipeIndex(n);
         b.SwapRecords(5, 6);
       },
       Displaced(5) + Displaced(6)},
      // The header left without a record is the one the search finds in
      // the window of the record that leads to another message's header.
      {"a record led to another's header", false, [](BaseBuilder& b) { b.SetHdrOffset(2, b.HeaderOffset(3)); },
       "Msg 2: invalid index\n"},
  };
  for (const Case& c : cases) {
    BaseBuilder b = SixMessages(c.with_deleted);
    const Bytes sound = b.files().jdx;
    c.damage(b);
    Returned r(b);
    ASSERT_TRUE(r.returned) << c.what;
    EXPECT_EQ(r.tb.Lines(), c.lines) << c.what;
    EXPECT_EQ(r.Index(), sound) << c.what;
    EXPECT_EQ(r.tb.rec.counters.corrupted_headers, 0) << c.what;
    EXPECT_EQ(QuickCheck(r.tb.base, r.tb.crc, false), QuickVerdict::kNeedsNothing) << c.what;
  }
}

// Bases the bytes do not settle alone: left to the passes, untouched.
TEST(RecordsToHeaders, LeavesToThePassesWhatIsMoreThanLostHeaders) {
  struct Case {
    const char* what;
    bool with_deleted;
    bool undelete;
    void (*damage)(BaseBuilder&);
  };
  const Case cases[] = {
      {"a header damaged besides", false, false,
       [](BaseBuilder& b) {
         b.SwapRecords(2, 3);
         b.BreakSignature(5);
       }},
      {"a header numbered outside the base", false, false,
       [](BaseBuilder& b) {
         b.SwapRecords(2, 3);
         b.SetMsgNum(5, 99);
       }},
      {"a wiped record with /U", true, true, [](BaseBuilder& b) { b.SwapRecords(2, 3); }},
      {"a CRC wrong besides", false, false,
       [](BaseBuilder& b) {
         b.SwapRecords(2, 3);
         b.SetUserCRC(5, 0x12345678);
       }},
      {"a record leads into a header", false, false,
       [](BaseBuilder& b) {
         b.WipeIndex(2);
         b.SetHdrOffset(3, b.HeaderOffset(3) + 4);
       }},
      {"a record leads past the file", false, false, [](BaseBuilder& b) { b.SetHdrOffset(2, 0x7FFFFFF0); }},
      {"the headers of wiped records numbered alike", false, false,
       [](BaseBuilder& b) {
         b.WipeIndex(2);
         b.WipeIndex(3);
         b.SetMsgNum(3, 2);
       }},
      {"a Revision to mend", false, false,
       [](BaseBuilder& b) {
         b.SwapRecords(2, 3);
         b.SetRevision(5, 2);
       }},
  };
  for (const Case& c : cases) {
    BaseBuilder b = SixMessages(c.with_deleted);
    c.damage(b);
    const Bytes damaged = b.files().jdx;
    Returned r(b, c.undelete);
    EXPECT_FALSE(r.returned) << c.what;
    EXPECT_EQ(r.tb.Lines(), "") << c.what;
    EXPECT_EQ(r.Index(), damaged) << c.what;
  }
}

// An older copy of a header between two headers is what the search for
// lost headers would attach first, below the header the records lead to:
// the bytes between headers decide nothing here.
TEST(RecordsToHeaders, BytesBetweenHeadersAreLeftToTheSearch) {
  const BaseBuilder plain = SixMessages();
  const uint32_t h3 = plain.HeaderOffset(3);
  const std::vector<uint8_t> copy(plain.files().jhr.begin() + h3, plain.files().jhr.begin() + plain.HeaderOffset(4));
  BaseBuilder b;
  for (int n = 1; n <= 6; ++n) {
    if (n == 3) b.PutBytes(testing::JamFile::kJhr, b.files().jhr.size(), copy);
    Message m;
    m.to = kReceivers[n - 1];
    b.Add(m);
  }
  b.SwapRecords(3, 5);
  Returned r(b);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.tb.Lines(), "");
}

}  // namespace
}  // namespace basvet
