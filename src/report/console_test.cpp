/*
 * Checks the number formats, the console's line handling and the error latch, with an in-memory
 * stream that records its text and counts its writes. Most console tests use buffer size 0, so
 * that a finished line shows up at once as one write; the two about buffering use a small buffer
 * or the default one. Errors are raised either straight on the latch or by making the stream fail.
 */
#include "report/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "mem_fs.h"

namespace basvet {
namespace {

using testing::MemStream;

struct NumCase {
  int32_t value;
  int width;
  const char* text;
};

// Width is a minimum: -1 in width 3 gets one blank, while INT32_MIN takes eleven characters in
// width 10. INT32_MIN also tests the negation, which would overflow in 32 bits.
TEST(FormatNumTest, PadsOnTheLeftAndNeverCuts) {
  const NumCase cases[] = {
      {5, 10, "         5"},
      {0, 0, "0"},
      {0, 10, "         0"},
      {1234567890, 10, "1234567890"},
      {INT32_MAX, 10, "2147483647"},
      {-123456789, 10, "-123456789"},  // ten characters with the sign
      {INT32_MIN, 10, "-2147483648"},  // eleven characters, nothing cut
      {INT32_MIN, 0, "-2147483648"},
      {-1, 0, "-1"},
      {-1, 3, " -1"},
      {42, 1, "42"},
  };
  for (const NumCase& c : cases) {
    EXPECT_EQ(FormatNum(c.value, c.width), c.text) << c.value << " width " << c.width;
    // WriteNum must pass FormatNum's text on unchanged, so each case also goes through a console.
    MemStream out;
    IoLatch latch;
    Console console(out, latch, 0);
    console.WriteNum(c.value, c.width);
    console.LineEnd();
    EXPECT_EQ(out.text, std::string(c.text) + "\r\n") << c.value << " width " << c.width;
  }
}

struct HexCase {
  int n;
  uint32_t value;
  const char* text;
};

// The digit count decides how much of the value is seen: 0x10 with n = 1 gives 0, as its 1 lies
// above the four bits kept.
TEST(HexStrTest, ShowsTheLowDigitsInUpperCase) {
  const HexCase cases[] = {
      {8, 0, "00000000"},           {8, 300, "0000012C"},         {8, static_cast<uint32_t>(-1), "FFFFFFFF"},
      {8, 0x80000000u, "80000000"}, {8, 0xABCDEF01u, "ABCDEF01"}, {8, 0x400, "00000400"},
      {4, 0xDEADBEEFu, "BEEF"},  // bits above 4 * n are not shown
      {2, 0x12345678u, "78"},       {1, 0xABCDEFu, "F"},          {1, 0x10, "0"},
  };
  for (const HexCase& c : cases) EXPECT_EQ(HexStr(c.n, c.value), c.text) << c.n << " " << c.value;
}

TEST(ConsoleTest, ProblemLinesAreExactBytesWithCrLf) {
  const struct {
    int32_t n;
    const char* text;
    const char* line;
  } cases[] = {
      {1, ": corrupted header", "Msg 1: corrupted header\r\n"},
      {12, ": invalid index", "Msg 12: invalid index\r\n"},
      {2147483647, ": text EOL minor error", "Msg 2147483647: text EOL minor error\r\n"},
      {-5, ": x", "Msg -5: x\r\n"},
  };
  for (const auto& c : cases) {
    MemStream out;
    IoLatch latch;
    Console console(out, latch, 0);
    console.WriteMsgLine(c.n, c.text);
    EXPECT_EQ(out.text, c.line);
    EXPECT_EQ(out.writes, 1) << "a line goes out in one piece";
  }
}

TEST(ConsoleTest, ALineIsHandedOnWhenItsLineEndIsWritten) {
  MemStream out;
  IoLatch latch;
  Console console(out, latch, 0);
  console.Text("JDXnum = ");
  console.WriteNum(3, 0);
  EXPECT_EQ(out.writes, 0);
  EXPECT_EQ(out.text, "");
  console.LineEnd();
  console.LineEnd();  // an empty line is the line end alone
  console.Line("last");
  EXPECT_EQ(out.text, "JDXnum = 3\r\n\r\nlast\r\n");
  EXPECT_EQ(out.writes, 3);
}

// Buffered, finished lines go out together: when the buffer fills, at a
// CheckIo, or at a Flush; never a part of a line.
TEST(ConsoleTest, BufferedLinesGoOutWhenTheBufferFillsAndAtEveryCheckIo) {
  MemStream out;
  IoLatch latch;
  Console console(out, latch, 32);
  console.Line("Msg 1: corrupted header");  // 25 bytes
  EXPECT_EQ(out.writes, 0);
  console.Text("Msg 2: ");
  console.Text("invalid index");
  EXPECT_EQ(out.writes, 0) << "an unfinished line stays with the console";
  console.LineEnd();  // 47 bytes wait: the buffer is full
  EXPECT_EQ(out.writes, 1);
  EXPECT_EQ(out.text, "Msg 1: corrupted header\r\nMsg 2: invalid index\r\n");
  // These 3 bytes are below the limit of 32, so it takes CheckIo to send them; the b after them
  // has no line end yet and stays behind.
  console.Line("a");
  console.Text("b");
  EXPECT_NO_THROW(console.CheckIo());
  EXPECT_EQ(out.writes, 2);
  EXPECT_EQ(out.text.substr(47), "a\r\n");
  // Finishes the b begun before CheckIo; its line starts at byte 50, after 47 + 3.
  console.LineEnd();
  console.Flush();
  console.Flush();  // nothing left: no empty write
  EXPECT_EQ(out.writes, 3);
  EXPECT_EQ(out.text.substr(50), "b\r\n");
}

TEST(ConsoleTest, NothingIsWrittenWhileAnErrorIsPending) {
  MemStream out;
  IoLatch latch;
  Console console(out, latch, 0);
  console.Line("before");
  // Begun before the error, this part is dropped by the first line end after it.
  console.Text("half a line ");
  latch.Fail(kShortRead, "reading t.jdt");
  console.Text("more");
  console.WriteNum(5, 10);
  console.LineEnd();
  console.WriteMsgLine(3, ": invalid index");
  console.Line("");
  EXPECT_EQ(out.text, "before\r\n");
  EXPECT_EQ(out.writes, 1) << "not even a line end reaches the stream";
  EXPECT_EQ(latch.pending(), kShortRead) << "the console does not touch the pending error";
}

// Lines finished before an error became pending are part of the report:
// a flush writes them even then, and nothing written after the error.
TEST(ConsoleTest, BufferedLinesFromBeforeAnErrorStillGoOut) {
  MemStream out;
  IoLatch latch;
  // With the default buffer, the 8 bytes of the first line are still waiting when the error
  // arrives.
  Console console(out, latch);
  console.Line("before");
  latch.Fail(kShortRead, "reading t.jdt");
  console.Line("after");
  // CheckIo flushes before it checks the latch, so the first line is out by the time RunEnd is
  // thrown.
  EXPECT_THROW(console.CheckIo(), RunEnd);
  EXPECT_EQ(out.text, "before\r\n");
  EXPECT_EQ(latch.pending(), kShortRead);
}

TEST(ConsoleTest, AFailingStreamBecomesThePendingErrorAndEndsTheRunAtCheckIo) {
  MemStream out;
  out.fail_with = ENOSPC;
  // One write succeeds and the next one fails.
  out.fail_after = 1;
  IoLatch latch;
  Console console(out, latch, 0);
  console.Line("first");
  EXPECT_NO_THROW(console.CheckIo());
  console.Line("second");  // fails
  EXPECT_EQ(latch.pending(), ENOSPC);
  console.Line("third");  // not even tried
  // The failed attempt counts as a write; the third line is stopped by the pending error before it
  // reaches the stream.
  EXPECT_EQ(out.writes, 2);
  EXPECT_EQ(out.text, "first\r\n");
  // Caught by hand so that the code and place carried by RunEnd can be compared.
  try {
    console.CheckIo();
    FAIL() << "CheckIo did not end the run";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.code, ENOSPC);
    EXPECT_EQ(end.where, "writing to standard output");
  }
}

// A second Fail replaces both the code and the place of the first. Check throws but leaves both as
// they are; Take returns the code and clears both, after which Check passes again.
TEST(IoLatchTest, TheLatestFailureWinsUntilTaken) {
  IoLatch latch;
  EXPECT_NO_THROW(latch.Check());
  latch.Fail(kShortRead, "reading t.jdt");
  latch.Fail(EIO, "writing to standard output");
  EXPECT_EQ(latch.pending(), EIO);
  EXPECT_EQ(latch.where(), "writing to standard output");
  EXPECT_THROW(latch.Check(), RunEnd);
  EXPECT_EQ(latch.pending(), EIO) << "Check does not clear the error";
  EXPECT_EQ(latch.Take(), EIO);
  EXPECT_EQ(latch.pending(), 0);
  EXPECT_EQ(latch.where(), "");
  EXPECT_NO_THROW(latch.Check());
}

}  // namespace
}  // namespace basvet
