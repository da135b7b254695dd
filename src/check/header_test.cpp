#include "check/header.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "jam_builder.h"
#include "test_base.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::JamFile;
using testing::RawHeader;
using testing::TestBase;

// The first header of a base sits right after the 1024-byte header-info
// block, which itself begins with the letters "JAM" and a zero byte.
constexpr uint32_t kFirst = 1024;

// A fixed part numbered 1 whose text is the three bytes at the start of the
// .jdt. The builder lays it out from the JAM format, not from the tool, so a
// wrong offset in the tool cannot hide behind the same one in its tests.
RawHeader Fixed() { return RawHeader{.msg_num = 1, .txt_len = 3}; }

// A header file holding the header-info block, one header at kFirst and
// nothing after it.
Bytes OneHeader(const RawHeader& h) {
  BaseBuilder b;
  b.PutRawHeader(kFirst, h);
  return b.files().jhr;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The classification of the header at kFirst: the text window and the line
// ends around it, and which fault wins when a header has several. Nothing
// is changed and nothing is printed, whatever the result.
struct ClassifyCase {
  const char* name;
  RawHeader header;
  std::string jdt;
  TError want;
};

RawHeader WithText(int32_t offset, int32_t len) {
  RawHeader h = Fixed();
  h.txt_offset = offset;
  h.txt_len = len;
  return h;
}

RawHeader NoSignature() {
  RawHeader h = WithText(2, 0);
  h.signature = false;
  return h;
}

RawHeader EmptyTextBadSubfields() {
  RawHeader h = WithText(2, 0);
  h.subfield_len = 1;  // no byte follows the fixed part
  return h;
}

RawHeader BadSubfieldsNoLineEnds() {
  RawHeader h = WithText(2, 2);
  h.subfield_len = 1;
  return h;
}

RawHeader DeletedOddRevisionWrongNumber() {
  RawHeader h = WithText(2, 3);
  h.attribute = 0x80000000u;
  h.revision = 9;
  h.msg_num = 77;
  return h;
}

const ClassifyCase kClassifyCases[] = {
    {"text at the start of the file", WithText(0, 3), "Hi\r", TError::Good},
    {"text ending at the last byte of the file", WithText(2, 3), "A\rHi\r", TError::Good},
    {"line ends are LF", WithText(2, 3), "A\nHi\n", TError::Good},
    {"LF before, CR at the end", WithText(2, 3), "A\nHi\r", TError::Good},
    {"a text that is one line end", WithText(2, 1), "A\r\rxx", TError::Good},
    {"empty text: usable, its neighbours say whether it is in place", WithText(2, 0), "A\rHi\r", TError::NoTxtEol},
    {"empty text at the end of the file", WithText(5, 0), "A\rHi\r", TError::NoTxtEol},
    {"empty text past the end of the file", WithText(6, 0), "A\rHi\r", TError::BadTxtOfs},
    {"negative length", WithText(2, -1), "A\rHi\r", TError::BadTxtOfs},
    {"negative offset", WithText(-1, 3), "A\rHi\r", TError::BadTxtOfs},
    {"one byte past the end of the file", WithText(2, 4), "A\rHi\r", TError::BadTxtOfs},
    {"starts at the end of the file", WithText(5, 1), "A\rHi\r", TError::BadTxtOfs},
    {"starts past the end of the file", WithText(6, 1), "A\rHi\r", TError::BadTxtOfs},
    {"offset + length wraps in 32 bits", WithText(2, 0x7FFFFFFF), "A\rHi\r", TError::BadTxtOfs},
    {"offset and length both at the 32-bit limit", WithText(0x7FFFFFFF, 0x7FFFFFFF), "A\rHi\r", TError::BadTxtOfs},
    {"from the start of the file, no line end at its end", WithText(0, 3), "Hi!\r", TError::NoTxtEol},
    {"preceded by a letter though it ends with CR", WithText(2, 3), "AxHi\r", TError::NoTxtEol},
    {"preceded by CR, ends with a letter", WithText(2, 2), "A\rHi", TError::NoTxtEol},
    {"deleted, revision 9, wrong MsgNum: still Good", DeletedOddRevisionWrongNumber(), "A\rHi\r", TError::Good},
    {"no signature comes before an empty text", NoSignature(), "A\rHi\r", TError::NoJAMSign},
    {"the subfields come before the empty-text test", EmptyTextBadSubfields(), "A\rHi\r", TError::BadSubFields},
    {"the subfields come before the line ends", BadSubfieldsNoLineEnds(), "AxHi", TError::BadSubFields},
};

TEST(CheckHeaderTest, ClassifiesTheHeaderAtAnOffset) {
  for (const ClassifyCase& c : kClassifyCases) {
    SCOPED_TRACE(c.name);
    const Bytes jhr = OneHeader(c.header);
    TestBase tb(jhr, {}, Text(c.jdt));
    ASSERT_TRUE(tb.loaded);
    const TError got = CheckHeader(tb.base, kFirst);
    EXPECT_EQ(got, c.want) << TErrorName(got);
    EXPECT_EQ(tb.base.jhr, jhr) << "the header image changed";
    EXPECT_EQ(tb.out.text, "");
    // A text at offset 0 has no byte before it to read: no read outside
    // the file happened.
    EXPECT_EQ(tb.latch.pending(), 0);
  }
}

// Where the fixed part may lie. The header file is the info block and one
// header at kFirst, 1100 bytes; each offset is tried on a fresh base.
struct OffsetCase {
  const char* name;
  uint32_t offset;
  TError want;
};

constexpr uint32_t kSize = kFirst + 76;

const OffsetCase kOffsetCases[] = {
    {"offset 0, though it holds a signature", 0, TError::BadJHROfs},
    {"the fixed part ends at the file's last byte", kSize - 76, TError::Good},
    {"the fixed part ends one byte past the file", kSize - 75, TError::BadJHROfs},
    {"the end of the file", kSize, TError::BadJHROfs},
    {"no header (0xFFFFFFFF), offset + 76 wraps to 75", 0xFFFFFFFFu, TError::BadJHROfs},
    {"offset + 76 wraps to 0", 0xFFFFFFB4u, TError::BadJHROfs},
    {"inside the info block", 1000, TError::BadJHROfs},
    {"one byte into the info block's signature", 1, TError::BadJHROfs},
    {"the last byte of the info block", kFirst - 1, TError::BadJHROfs},
};

TEST(CheckHeaderTest, TheFixedPartMustLieInsideTheFile) {
  for (const OffsetCase& c : kOffsetCases) {
    SCOPED_TRACE(c.name);
    TestBase tb(OneHeader(Fixed()), {}, Text("Hi\r"));
    ASSERT_TRUE(tb.loaded);
    ASSERT_EQ(tb.base.jhr_size, kSize);
    EXPECT_EQ(CheckHeader(tb.base, c.offset), c.want);
    EXPECT_EQ(CheckHeaderWithSignature(tb.base, c.offset), c.want);
  }
}

TEST(CheckHeaderTest, NoOffsetOfAFileShorterThanAFixedPartIsAHeader) {
  // Each file starts with a whole or cut header whose text is sound.
  const Bytes full = testing::EncodeRawHeader(Fixed());
  for (const size_t size : {size_t{0}, size_t{1}, size_t{75}, size_t{76}}) {
    SCOPED_TRACE(size);
    TestBase tb(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size)), {}, Text("Hi\r"));
    ASSERT_TRUE(tb.loaded);
    for (uint32_t offset = 0; offset <= size + 1; ++offset) EXPECT_EQ(CheckHeader(tb.base, offset), TError::BadJHROfs);
    EXPECT_EQ(CheckHeader(tb.base, 0xFFFFFFFFu), TError::BadJHROfs);
  }
  // A whole header inside a file shorter than the info block is none
  // either: the first 1024 bytes are the header-info block, whatever they
  // hold.
  BaseBuilder b;
  b.TruncateJhr(0);
  b.Poke(JamFile::kJhr, 0, 'x');
  b.PutRawHeader(1, Fixed());
  TestBase tb(b.files().jhr, {}, Text("Hi\r"));
  EXPECT_EQ(CheckHeader(tb.base, 1), TError::BadJHROfs);
}

// A header whose signature is gone is judged, for the repair that would
// restore it, as it would be with the signature back; the bytes are not
// touched. Bytes inside another header hold no signature.
TEST(CheckHeaderTest, AHeaderWithoutItsSignatureAsItWouldBeWithIt) {
  RawHeader h = Fixed();
  h.signature = false;
  BaseBuilder b;
  b.PutRawHeader(kFirst, h);
  b.Fill(JamFile::kJhr, kSize, 76, 0);
  const Bytes jhr = b.files().jhr;
  TestBase tb(jhr, {}, Text("Hi\r"));
  ASSERT_TRUE(tb.loaded);
  EXPECT_EQ(CheckHeader(tb.base, kFirst), TError::NoJAMSign);
  EXPECT_EQ(CheckHeaderWithSignature(tb.base, kFirst), TError::Good);
  EXPECT_EQ(CheckHeader(tb.base, kFirst + 1), TError::NoJAMSign);
  EXPECT_EQ(tb.base.jhr, jhr);
}

// The lost-header search calls CheckHeader at every byte of a window: an
// offset that fails before the line-end test must not touch the text file.
// A read error armed on the .jdt shows any read that happens.
TEST(CheckHeaderTest, RejectingAnOffsetReadsNothingFromTheTextFile) {
  BaseBuilder b;
  b.PutRawHeader(kFirst, Fixed());               // Good
  b.PutRawHeader(kFirst + 76, WithText(0, -1));  // BadTxtOfs
  RawHeader bad_subfields = Fixed();
  bad_subfields.subfield_len = 1000;
  b.PutRawHeader(kFirst + 152, bad_subfields);  // BadSubFields
  TestBase tb(b.files().jhr, {}, Text("Hi\r"));
  ASSERT_TRUE(tb.loaded);
  tb.fs.Node("t.jdt").read_error = EIO;

  EXPECT_EQ(CheckHeader(tb.base, 0), TError::BadJHROfs);
  EXPECT_EQ(CheckHeader(tb.base, 0xFFFFFFFFu), TError::BadJHROfs);
  for (uint32_t offset = 1; offset < kFirst; ++offset) ASSERT_EQ(CheckHeader(tb.base, offset), TError::BadJHROfs);
  for (uint32_t offset = kFirst + 1; offset < kFirst + 76; ++offset)
    ASSERT_EQ(CheckHeader(tb.base, offset), TError::NoJAMSign);
  EXPECT_EQ(CheckHeader(tb.base, kFirst + 76), TError::BadTxtOfs);
  EXPECT_EQ(CheckHeader(tb.base, kFirst + 152), TError::BadSubFields);
  EXPECT_EQ(tb.latch.pending(), 0);

  // The armed error does show as soon as a header reaches the line ends.
  CheckHeader(tb.base, kFirst);
  EXPECT_EQ(tb.latch.pending(), EIO);
}

}  // namespace
}  // namespace basvet
