#include "check/subfields.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>

#include "base/coding.h"
#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::JamFile;
using testing::TestBase;

// The header under test sits right after the 1024-byte header-info block;
// its subfield area starts at kArea. Offsets are written out from the JAM
// format here, not taken from the tool.
constexpr uint32_t kAt = 1024;
constexpr uint32_t kArea = kAt + 76;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A subfield head alone (LoID, HiID, DatLen), and a whole subfield: the
// head and its data.
Bytes Head(uint16_t lo_id, int32_t dat_len, uint16_t hi_id = 0) {
  return testing::EncodeSubfieldHead(lo_id, dat_len, hi_id);
}
Bytes Sf(uint16_t lo_id, const std::string& data, uint16_t hi_id = 0) {
  return testing::EncodeSubfield(lo_id, data, hi_id);
}

Bytes Junk(size_t n) { return Bytes(n, 'x'); }

// The fixed part of the next header: a signature, then the builder's
// filler and zeros.
Bytes NextHeader() { return testing::EncodeRawHeader({}); }

// 36 bytes of well-formed subfields: 13 + 11 + 12, boundaries at 13 and 24.
Bytes ThreeSubfields() { return Cat({Sf(2, "Sysop"), Sf(3, "All"), Sf(6, "Test")}); }

// The info block, then the header at kAt with `subfield_len` and a sound
// text window ("Hi\r" at 0), then `after` up to the end of the file.
Bytes HeaderFile(int32_t subfield_len, const Bytes& after) {
  BaseBuilder b;
  b.PutRawHeader(kAt, {.subfield_len = subfield_len, .msg_num = 1, .txt_offset = 0, .txt_len = 3});
  b.PutBytes(JamFile::kJhr, kArea, after);
  return b.files().jhr;
}

const Bytes kText{'H', 'i', '\r'};

int32_t SubfieldLenIn(const Image& jhr) { return GetI32(jhr.data() + kAt + 8); }

// A base holding HeaderFile().
struct Area {
  Area(int32_t subfield_len, const Bytes& after) : jhr(HeaderFile(subfield_len, after)), tb(jhr, {}, kText) {
    EXPECT_TRUE(tb.loaded);
  }
  // Sets SubfieldLen as a repair would.
  void Apply(int32_t length) { tb.base.HeaderToWrite(kAt).SetSubfieldLen(length); }
  // The limit that leaves `avail` bytes after the fixed part.
  static int32_t Limit(int32_t avail) { return static_cast<int32_t>(kArea) + avail; }
  int32_t SubfieldLen() const { return SubfieldLenIn(tb.base.jhr); }

  Bytes jhr;  // as built
  TestBase tb;
};

constexpr int32_t kToEnd = INT32_MIN;  // the limit is jhr_size, as in CheckHeader's call

// Each case is asked as a check and as a repair. `avail` is limit - (offset
// + 76). Neither changes a byte; the repair says which SubfieldLen it sets,
// and that the limit left no room for the fixed part exactly when avail < 0.
struct WalkCase {
  const char* name;
  Bytes after;  // the bytes after the fixed part, to the end of the file
  int32_t subfield_len;
  int32_t avail;
  bool check_ok;
  bool fix_ok;
  int32_t fixed_len;  // SubfieldLen after fix mode
};

const WalkCase kWalkCases[] = {
    // Range test passes, a stop with d = 0.
    {"the area ends where the next header starts", Cat({ThreeSubfields(), NextHeader()}), 36, kToEnd, true, true, 36},
    {"SubfieldLen 0, whatever follows", Cat({Head(3, -5), Junk(30)}), 0, kToEnd, true, true, 0},
    {"the area ends on a subfield boundary before the last one", Cat({ThreeSubfields(), NextHeader()}), 24, kToEnd,
     true, true, 24},
    // Range test passes, a stop with d != 0.
    {"a signature at a subfield start inside the area", Cat({Sf(2, "Sysop"), Sf(3, "All"), NextHeader()}), 36, kToEnd,
     false, false, 24},
    {"the area ends inside a subfield: grows to the bytes walked", Cat({ThreeSubfields(), NextHeader()}), 20, kToEnd,
     false, false, 36},
    {"a negative DatLen", Cat({Sf(2, "Sysop"), Head(6, -1), Junk(20)}), 36, kToEnd, false, false, 13},
    {"DatLen 0x7FFFFFFF does not wrap", Cat({Sf(2, "Sysop"), Head(6, 0x7FFFFFFF), NextHeader()}), 36, kToEnd, false,
     false, 13},
    {"the last subfield one byte longer than the bytes left", Cat({Sf(2, "Sysop"), Head(6, 16), Junk(15)}), 36, kToEnd,
     false, false, 13},
    {"fewer than 8 bytes left", Cat({Sf(2, "Sysop"), Junk(5)}), 18, kToEnd, false, false, 13},
    // Range test fails.
    {"SubfieldLen 1000, 36 bytes of subfields, then the next header", Cat({ThreeSubfields(), NextHeader()}), 1000,
     kToEnd, false, false, 36},
    {"a negative SubfieldLen", Cat({ThreeSubfields(), NextHeader()}), -1, kToEnd, false, false, 36},
    {"too long, and the walk runs out: all the bytes available", ThreeSubfields(), 40, kToEnd, false, false, 36},
    {"nothing after the fixed part, SubfieldLen 5", {}, 5, kToEnd, false, false, 0},
    // The walk runs out of available bytes.
    {"the subfields run to the end of the file", ThreeSubfields(), 36, kToEnd, true, true, 36},
    {"nothing after the fixed part, SubfieldLen 0", {}, 0, kToEnd, true, true, 0},
    {"to the end of the file, the area ending inside a subfield", ThreeSubfields(), 30, kToEnd, false, false, 36},
    // The repair form: the limit is the last byte of a chain's window.
    {"the last subfield ends at the window's last byte", Cat({ThreeSubfields(), NextHeader()}), 40, 35, false, false,
     24},
    {"the walk ends at the limit, the area ending inside a subfield",
     Cat({ThreeSubfields(), Sf(7, "pid"), NextHeader()}), 30, 36, false, false, 36},
    {"a window of exactly 76 bytes", Cat({ThreeSubfields(), NextHeader()}), 36, -1, false, false, 0},
    {"a window of exactly 76 bytes, SubfieldLen 0", Cat({ThreeSubfields(), NextHeader()}), 0, -1, true, true, 0},
    {"a window shorter than the fixed part, negative SubfieldLen", Cat({ThreeSubfields(), NextHeader()}), -7, -20,
     false, false, 0},
};

TEST(SubfieldWalkTest, EveryOutcomeAsACheckAndAsARepair) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.name);
    Area a(c.subfield_len, c.after);
    const int32_t limit = c.avail == kToEnd ? static_cast<int32_t>(a.tb.base.jhr_size) : Area::Limit(c.avail);
    EXPECT_EQ(SubfieldsConsistent(a.tb.base, kAt, limit), c.check_ok) << "check";
    const SubfieldRepair r = SubfieldRepairOf(a.tb.base, kAt, limit);
    EXPECT_EQ(r.consistent, c.fix_ok) << "repair";
    EXPECT_EQ(r.length, c.fixed_len) << "repair";
    EXPECT_EQ(r.no_room, c.avail < 0 && c.avail != kToEnd);
    EXPECT_EQ(a.tb.base.jhr, a.jhr) << "a question changed the image";

    // Whatever the repair sets, it leaves an area that the header check
    // accepts and that a second repair finds nothing to change in: the
    // repair loop always makes progress and then ends.
    a.Apply(r.length);
    EXPECT_EQ(CheckHeader(a.tb.base, kAt), TError::Good);
    const SubfieldRepair again = SubfieldRepairOf(a.tb.base, kAt, limit);
    EXPECT_TRUE(again.consistent) << "second repair";
    EXPECT_EQ(again.length, r.length) << "second repair";
  }
}

// A header whose subfields walked by the repair end exactly at the window's
// limit while its SubfieldLen ends inside one of them. Left as it was, the
// header check would go on rejecting it after every repair; the repair
// makes SubfieldLen the bytes walked instead, and the header is then sound.
TEST(SubfieldWalkTest, TheRepairOfAnAreaEndingInsideASubfieldMakesProgress) {
  Area a(30, Cat({ThreeSubfields(), Sf(7, "pid"), NextHeader()}));
  const int32_t jhr_to = Area::Limit(36);
  ASSERT_EQ(CheckHeader(a.tb.base, kAt), TError::BadSubFields);
  EXPECT_FALSE(SubfieldsConsistent(a.tb.base, kAt, jhr_to));

  const SubfieldRepair r = SubfieldRepairOf(a.tb.base, kAt, jhr_to);
  EXPECT_FALSE(r.consistent);
  EXPECT_EQ(r.length, 36);
  a.Apply(r.length);
  EXPECT_EQ(CheckHeader(a.tb.base, kAt), TError::Good);
}

// The usual shape of a repair: the next header follows directly, so the
// well-formed subfields end at the last byte of the chain's window, which
// the walk may not use. The last subfield is left out of the area; its
// bytes stay in the image.
TEST(SubfieldWalkTest, TheRepairFormLeavesOutTheSubfieldAtTheWindowsLastByte) {
  Area a(40, Cat({ThreeSubfields(), NextHeader()}));
  ASSERT_EQ(CheckHeader(a.tb.base, kAt), TError::BadSubFields);
  const int32_t jhr_to = Area::Limit(35);  // the next header starts at jhr_to + 1

  const SubfieldRepair r = SubfieldRepairOf(a.tb.base, kAt, jhr_to);
  EXPECT_FALSE(r.consistent);
  EXPECT_EQ(r.length, 24);
  a.Apply(r.length);
  EXPECT_EQ(CheckHeader(a.tb.base, kAt), TError::Good);
  const Bytes tail(a.tb.base.jhr.begin() + kArea + 24, a.tb.base.jhr.end());
  EXPECT_EQ(tail, Cat({Sf(6, "Test"), NextHeader()}));
}

// FindSubField on the area as CheckHeader accepted it.
struct FindCase {
  const char* name;
  Bytes area;
  int32_t subfield_len;  // kWhole: the size of `area`
  std::string want;
};

constexpr int32_t kWhole = INT32_MIN;

const FindCase kFindCases[] = {
    {"the receiver among other kinds", Cat({Sf(2, "Sysop"), Sf(3, "All"), Sf(6, "Test")}), kWhole, "All"},
    {"of two receivers the first decides", Cat({Sf(3, "Alice"), Sf(3, "Bob")}), kWhole, "Alice"},
    {"an empty receiver hides a later one", Cat({Sf(3, ""), Sf(3, "Bob")}), kWhole, ""},
    {"256 bytes hide a later receiver", Cat({Sf(3, std::string(256, 'n')), Sf(3, "Bob")}), kWhole, ""},
    {"255 bytes are a name", Sf(3, std::string(255, 'n')), kWhole, std::string(255, 'n')},
    {"one byte is a name", Sf(3, "x"), kWhole, "x"},
    {"bytes taken as they are", Sf(3, std::string("J\xF6rg \x01", 6)), kWhole, std::string("J\xF6rg \x01", 6)},
    {"HiID is not looked at", Sf(3, "Bob", 0x1234), kWhole, "Bob"},
    {"another kind whose low byte is 3", Sf(0x0103, "Bob"), kWhole, ""},
    {"no receiver", Cat({Sf(2, "Sysop"), Sf(6, "Test")}), kWhole, ""},
    {"a receiver after the declared area", Cat({Sf(2, "Sysop"), Sf(3, "Bob")}), 13, ""},
    {"SubfieldLen 0", Sf(3, "Bob"), 0, ""},
    {"a negative SubfieldLen", Sf(3, "Bob"), -1, ""},
    {"SubfieldLen past the end of the file", Sf(3, "Bob"), 12, ""},
};

TEST(FindSubFieldTest, TheFirstSubfieldOfAKindWithinTheDeclaredArea) {
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(c.name);
    const int32_t len = c.subfield_len == kWhole ? static_cast<int32_t>(c.area.size()) : c.subfield_len;
    Area a(len, c.area);
    EXPECT_EQ(FindSubField(a.tb.base, kAt, 3), c.want);
    EXPECT_EQ(a.tb.base.jhr, a.jhr);
  }
}

}  // namespace
}  // namespace basvet
