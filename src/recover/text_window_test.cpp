#include "recover/text_window.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_base.h"

namespace basvet {
namespace {

using testing::Bytes;
using testing::TestBase;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A text file of `size` letters with `pieces` written over it.
std::string TextFile(size_t size, std::initializer_list<std::pair<size_t, std::string>> pieces) {
  std::string s(size, 'a');
  for (const auto& [at, text] : pieces) s.replace(at, text.size(), text);
  return s;
}

// Seven index records, the last leading to the one header slot at 1024:
// the header of message 7 whose text is rebuilt; only the text file matters
// here.
Bytes SeventhRecordAt1024() {
  Bytes jdx(7 * 8, 0xFF);
  jdx[6 * 8 + 4] = 0x00;
  jdx[6 * 8 + 5] = 0x04;
  jdx[6 * 8 + 6] = 0x00;
  jdx[6 * 8 + 7] = 0x00;
  return jdx;
}

struct TextBase {
  explicit TextBase(const std::string& jdt) : tb(Bytes(1024 + 76, 0), SeventhRecordAt1024(), ToBytes(jdt)) {
    EXPECT_TRUE(tb.loaded);
  }
  HeaderRef Hdr() { return tb.base.HeaderToWrite(1024); }
  TestBase tb;
};

const std::string kMark(kOriginMark);

// ---------------------------------------------------------------------------
// SearchJDT

// The search reads the file one cache block at a time: occurrences inside a
// block, across the border of two, and at the ends of the file.
TEST(SearchJdtTest, BlockBoundaries) {
  constexpr size_t kB = JdtBlock::kSize;
  constexpr size_t kSize = 2 * kB + 1000;  // three blocks, the last one short
  const size_t end = kSize;
  struct Case {
    const char* name;
    std::string file;
    uint32_t from;
    std::string pattern;
    size_t expected;
  };
  const Case cases[] = {
      {"from at the end of the file", TextFile(end, {{990, "\r"}}), kSize, "\r", kSize},
      {"from beyond the end of the file", TextFile(end, {{990, "\r"}}), 5 * kB, "\r", 5 * kB},
      {"12-byte pattern, 11 bytes left", TextFile(end, {{end - 11, kMark.substr(0, 11)}}), end - 11, kMark, end - 11},
      {"pattern at from wins over a later one", TextFile(end, {{100, kMark}, {150, kMark}}), 100, kMark, 100},
      {"an occurrence before from is not seen", TextFile(end, {{90, kMark}, {300, kMark}}), 100, kMark, 300},
      {"origin mark across the first block's end", TextFile(end, {{kB - 5, kMark}}), 100, kMark, kB - 5},
      {"origin mark with one byte in the first block", TextFile(end, {{kB - 1, kMark}}), 100, kMark, kB - 1},
      {"origin mark ending at the first block's last byte", TextFile(end, {{kB - 12, kMark}}), 100, kMark, kB - 12},
      {"origin mark at the second block's first byte", TextFile(end, {{kB, kMark}}), 100, kMark, kB},
      {"part of a mark before a block's end, a whole one after",
       TextFile(end, {{kB - 4, kMark.substr(0, 4)}, {kB + 30, kMark}}), 100, kMark, kB + 30},
      {"origin mark across the second block's end", TextFile(end, {{2 * kB - 7, kMark}}), kB + 1, kMark, 2 * kB - 7},
      {"one-byte pattern at a block's first byte", TextFile(end, {{kB, "\r"}}), 100, "\r", kB},
      {"one-byte pattern at the last byte of the file", TextFile(end, {{end - 1, "\r"}}), 100, "\r", end - 1},
      {"pattern ending at the last byte of the file", TextFile(end, {{end - 12, kMark}}), 100, kMark, end - 12},
      {"no occurrence over several blocks", TextFile(end, {{end - 11, kMark.substr(0, 11)}}), 100, kMark, 100},
      {"no carriage return over several blocks", TextFile(end, {}), 100, "\r", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBase t(c.file);
    EXPECT_EQ(SearchJDT(t.tb.rec, c.from, c.pattern), c.expected);
    EXPECT_EQ(t.tb.latch.pending(), 0) << "a read reached beyond the end of the file";
  }
}

// A search that cannot read the file finds nothing; the failure is pending.
TEST(SearchJdtTest, AFailedReadFindsNothing) {
  TextBase t(TextFile(1000, {{500, kMark}}));
  t.tb.fs.Node("t.jdt").read_error = EIO;
  EXPECT_EQ(SearchJDT(t.tb.rec, 100, kMark), 100u);
  EXPECT_EQ(t.tb.latch.pending(), EIO);
}

TEST(SearchJdtTest, ReadsNothingWhenNoWholePatternCanFollowFrom) {
  TextBase t(TextFile(1000, {}));
  t.tb.fs.Node("t.jdt").read_error = EIO;
  EXPECT_EQ(SearchJDT(t.tb.rec, 1000, "\r"), 1000u);
  EXPECT_EQ(SearchJDT(t.tb.rec, 0xFFFFFFFFu, "\r"), 0xFFFFFFFFu);
  EXPECT_EQ(SearchJDT(t.tb.rec, 989, kMark), 989u);
  EXPECT_EQ(t.tb.latch.pending(), 0);
}

// One base answers a long series of searches from the memo of the last one
// per pattern; every answer must be what a search on a fresh base (nothing
// remembered) gives. The series moves mostly forward, as the repair does,
// with jumps back, two patterns interleaved, and stretches without a hit.
TEST(SearchJdtTest, RememberedSearchesGiveTheSameResults) {
  std::string file(20000, 'a');
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int k = 0; k < 40; ++k) {
    const size_t at = next() % (file.size() - kMark.size());
    if (at < 12000 || at > 16000) file.replace(at, kMark.size(), kMark);  // a long stretch without one
  }
  for (int k = 0; k < 60; ++k) file[next() % file.size()] = '\r';
  TextBase remembered(file);
  uint32_t from = 0;
  uint32_t last = 0;
  for (int k = 0; k < 3000; ++k) {
    // The edges of what the memo may answer: the last result itself, the
    // byte after it, the byte before the last start; otherwise steps
    // forward and now and then a jump anywhere.
    switch (next() % 6) {
      case 0: from = last; break;
      case 1: from = last + 1; break;
      case 2: from = from > 0 ? from - 1 : 0; break;
      case 3: from = next() % 21000; break;
      default: from += next() % 400; break;
    }
    if (from > 21000) from = 0;
    const std::string pattern = next() % 2 == 0 ? kMark : std::string(kLineEnd);
    TextBase fresh(file);
    last = SearchJDT(remembered.tb.rec, from, pattern);
    ASSERT_EQ(last, SearchJDT(fresh.tb.rec, from, pattern))
        << "search " << k << " from " << from << " for a " << pattern.size() << "-byte pattern";
  }
}

// ---------------------------------------------------------------------------
// EndsOriginLine

// Where a text that lacks its final line end may end: right after the ')'
// that closes an origin line when no line end follows it, and nowhere else
// on that line.
TEST(EndsOriginLineTest, OnlyRightAfterTheCloseOfAnOriginLine) {
  const std::string origin = kMark + "Harbour Light BBS (2:5020/1)";
  const std::string file = "Text.\r--- " + origin + "Next.\r--- " + origin + "\r" + kMark + std::string(200, 'x') + ")";
  const size_t close = 10 + origin.size();  // the first byte after the ')'
  TextBase b(file);
  const struct {
    const char* name;
    uint64_t pos;
    bool expected;
  } cases[] = {
      {"right after the close", close, true},
      {"on the ')'", close - 1, false},
      {"a byte later", close + 1, false},
      {"inside the line", close - 8, false},
      {"right after the mark", 10 + kMark.size(), false},
      {"closed by a line end", close + 10 + origin.size(), false},
      {"a line too long for an origin line", file.size(), false},
      {"the file's first byte", 0, false},
      {"beyond the file", file.size() + 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(EndsOriginLine(b.tb.base, c.pos), c.expected) << c.name;
  EXPECT_EQ(b.tb.latch.pending(), 0);
}

// ---------------------------------------------------------------------------
// FixTxtOfs

struct FixCase {
  const char* name;
  std::string file;
  int32_t txt_offset, txt_len;  // before
  int32_t from, to;             // the window
  bool result;
  int32_t new_offset, new_len;  // after
};

TEST(FixTxtOfsTest, RebuildsFromTheWindow) {
  // The origin line of the window 100..399: two letters, CR at 102, the
  // mark's remaining 11 bytes, a letter and the closing CR at 115.
  const std::string origin_line = "ab" + kMark + "c\r";
  const FixCase cases[] = {
      {"origin line closed inside the window", TextFile(600, {{100, origin_line}}), 0, 10, 100, 399, true, 100, 16},
      {"origin line closed after the window", TextFile(600, {{100, "ab" + kMark}, {450, "\r"}}), 0, 10, 100, 399, true,
       100, 300},
      {"origin line of a later message beyond the window", TextFile(600, {{120, "\r"}, {420, kMark + "x\r"}}), 0, 10,
       100, 399, true, 100, 300},
      {"origin line never closed: through the blank after its CR", TextFile(600, {{100, "ab" + kMark}}), 0, 10, 100,
       399, true, 100, 4},
      {"no origin line: the window's first line", TextFile(600, {{100, "\r"}, {130, "\r"}}), 0, 10, 100, 399, true, 100,
       31},
      {"no origin line and no carriage return", TextFile(600, {}), 0, 10, 100, 399, true, 100, 2},
      {"two origin lines and no later message: texts whose headers are gone, none told from the others",
       TextFile(600, {{100, origin_line}, {200, origin_line}}), 0, 10, 100, 399, false, 0, 10},
      {"text already fills the window", TextFile(600, {{100, origin_line}}), 100, 300, 100, 399, false, 100, 300},
      {"text one byte longer than the window", TextFile(600, {{100, origin_line}}), 100, 301, 100, 399, true, 100, 16},
      {"length 0 at the window's start is rebuilt", TextFile(600, {{100, origin_line}}), 100, 0, 100, 399, true, 100,
       16},
      {"length -5 at the window's start is rebuilt", TextFile(600, {{100, origin_line}}), 100, -5, 100, 399, true, 100,
       16},
      {"length 0 in an empty window stays", TextFile(600, {{100, origin_line}}), 100, 0, 100, 99, false, 100, 0},
      {"offset and length -1 are always rebuilt", TextFile(600, {{100, origin_line}}), -1, -1, 100, 399, true, 100, 16},
      {"one-byte window", TextFile(600, {{505, "\r"}, {520, kMark + "\r"}}), 0, 10, 500, 500, true, 500, 1},
      {"window 0..0xFFFFFFFF", TextFile(600, {{50, origin_line}}), 10, 10, 0, -1, true, 0, 0},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextBase t(c.file);
    t.Hdr().SetTxtOffset(c.txt_offset);
    t.Hdr().SetTxtLen(c.txt_len);
    const Image before(t.tb.base.jhr);

    EXPECT_EQ(FixTxtOfs(t.tb.rec, 7, c.from, c.to), c.result);
    EXPECT_EQ(t.Hdr().TxtOffset(), c.new_offset);
    EXPECT_EQ(t.Hdr().TxtLen(), c.new_len);
    EXPECT_EQ(t.tb.out.text, c.result ? "Msg 7: invalid text offset\r\n" : "");
    if (!c.result) {
      EXPECT_EQ(t.tb.base.jhr, before);
    }

    // The repair loop relies on a rebuild being final.
    t.tb.out.text.clear();
    EXPECT_FALSE(FixTxtOfs(t.tb.rec, 7, c.from, c.to)) << "a second call rebuilt again";
    EXPECT_EQ(t.tb.out.text, "");
    EXPECT_EQ(t.Hdr().TxtOffset(), c.new_offset);
    EXPECT_EQ(t.Hdr().TxtLen(), c.new_len);
  }
}

// An origin line that no carriage return closes runs to the end of the
// file, as when the .jdt was cut inside it: a text alone in a window that
// reaches that end keeps every byte up to it; otherwise it ends at the
// blank after the line's CR, leaving the rest of the window to the later
// messages.
TEST(FixTxtOfsTest, OriginLineCutByTheEndOfTheFile) {
  struct Case {
    const char* name;
    int32_t to;
    bool alone;
    int32_t new_len;
  } cases[] = {
      {"alone, window to the end of the file", 599, true, 500},
      {"later messages may lie in the window", 599, false, 4},
      {"the window ends before the file does", 598, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBase t(TextFile(600, {{100, "ab" + kMark}}));
    t.Hdr().SetTxtOffset(0);
    t.Hdr().SetTxtLen(10);
    TextBounds w;
    w.from = 100;
    w.to = c.to;
    w.alone = c.alone;
    EXPECT_TRUE(FixTxtOfs(t.tb.rec, 7, w));
    EXPECT_EQ(t.Hdr().TxtOffset(), 100);
    EXPECT_EQ(t.Hdr().TxtLen(), c.new_len);
    EXPECT_FALSE(FixTxtOfs(t.tb.rec, 7, w)) << "a second call rebuilt again";
    EXPECT_EQ(t.Hdr().TxtLen(), c.new_len);
  }
}

// A window that begins with a carriage return and holds neither an origin
// line nor another line end: the search for the mark finds nothing (and
// answers with its start, where that CR stands), so the text is the
// window's first two bytes, even when it is alone in a window that reaches
// the end of the file. Only a whole origin mark counts as an origin line
// that the end of the file cut.
TEST(FixTxtOfsTest, ACarriageReturnWhereTheSearchBeganIsNoOriginLine) {
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone);
    TextBase t(TextFile(600, {{100, "\r"}}));
    t.Hdr().SetTxtOffset(0);
    t.Hdr().SetTxtLen(10);
    TextBounds w;
    w.from = 100;
    w.to = 599;
    w.alone = alone;
    EXPECT_TRUE(FixTxtOfs(t.tb.rec, 7, w));
    EXPECT_EQ(t.Hdr().TxtOffset(), 100);
    EXPECT_EQ(t.Hdr().TxtLen(), 2);
  }
}

TEST(FixTxtOfsTest, ChangesOnlyTheTwoTextFields) {
  TextBase t(TextFile(600, {{100, "ab" + kMark + "c\r"}}));
  for (size_t i = 1024; i < t.tb.base.jhr.size(); ++i) t.tb.base.jhr[i] = static_cast<uint8_t>(i * 7);
  Image expected(t.tb.base.jhr);
  ASSERT_TRUE(FixTxtOfs(t.tb.rec, 7, 100, 399));
  PutI32(expected.data() + 1024 + kHdrTxtOffset, 100);
  PutI32(expected.data() + 1024 + kHdrTxtLen, 16);
  EXPECT_EQ(t.tb.base.jhr, expected);
}

}  // namespace
}  // namespace basvet
