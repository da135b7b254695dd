// One kind of damage at a time, repaired by the built tool with /F: the whole
// report and the repaired files are compared with what the repair must
// give, and a second run with /F must find nothing left to mend (where the
// first left every message sound) and change no byte.

#include <functional>
#include <string>
#include <vector>

#include "base/coding.h"
#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

using Args = std::vector<std::string>;

// Offsets of the header fields the repairs touch.
constexpr uint32_t kSubfieldLenAt = 8;
constexpr uint32_t kAttributeAt = 52;
constexpr uint32_t kTxtLenAt = 64;

std::string Msg(int n, const std::string& text) { return Line("Msg " + std::to_string(n) + text); }

// The size of the last subfield in header n's area, as built.
uint32_t LastSubfieldSize(const BaseBuilder& b, int n) {
  const uint8_t* p = b.files().jhr.data() + b.HeaderOffset(n) + 76;
  const uint8_t* const end = b.files().jhr.data() + b.HeaderEnd(n);
  uint32_t size = 0;
  for (; p < end; p += size) size = 8 + GetU32(p + 4);
  return size;
}

class DamageTest : public CliTest {
 protected:
  // A sound base of ten varied messages, kept as `sound_`, then damaged.
  void Build(const std::function<void(BaseBuilder&)>& damage) {
    sound_.AddMany(10);
    damaged_ = sound_;
    damage(damaged_);
    WriteBase(damaged_.files());
  }

  // Runs /F with `switches`; the report after the banner must be `body`.
  void Repair(const Args& switches, const std::string& body) {
    Args args{"/F"};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult r = Check(args);
    EXPECT_EQ(Body(r), body);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(base_ + ".jdt"), Bytes(damaged_.files().jdt)) << "the .jdt was written";
  }

  void ExpectFiles(const std::vector<uint8_t>& jhr, const std::vector<uint8_t>& jdx) {
    EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(jhr)) << ".jhr";
    EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(jdx)) << ".jdx";
  }
  void ExpectSound() { ExpectFiles(sound_.files().jhr, sound_.files().jdx); }

  // A second run with /F prints `lines` and `summary` and leaves every byte
  // as it is.
  void SecondRunChangesNothing(const SummaryCounts& summary, const std::string& lines = "") {
    const std::string jhr = ReadFile(base_ + ".jhr");
    const std::string jdx = ReadFile(base_ + ".jdx");
    const RunResult r = Check({"/F"});
    EXPECT_EQ(Body(r), lines + Summary(summary)) << "second run";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(base_ + ".jhr"), jhr) << "second run changed the .jhr";
    EXPECT_EQ(ReadFile(base_ + ".jdx"), jdx) << "second run changed the .jdx";
  }
  void SecondRunFindsNothing() { SecondRunChangesNothing({.total = 10}); }

  // The bytes of header n's field at `at` in `files`.
  static void PutField(JamFiles& files, const BaseBuilder& b, int n, uint32_t at, uint32_t v) {
    PutU32(files.jhr.data() + b.HeaderOffset(n) + at, v);
  }

  BaseBuilder sound_;
  BaseBuilder damaged_;
};

// ---------------------------------------------------------------------------
// Index records

// Wiped records of live messages: the lost-header search finds the headers
// in their windows and attaches them again, CRC and all, without a word.
TEST_F(DamageTest, WipedIndexRecords) {
  Build([](BaseBuilder& b) {
    b.WipeIndex(4);
    b.WipeIndex(7);
    b.WipeIndex(8);
  });
  Repair({}, Summary({.total = 10}));
  ExpectSound();
  SecondRunFindsNothing();
}

TEST_F(DamageTest, IndexRecordsPointingAnywhere) {
  Build([](BaseBuilder& b) {
    b.SetHdrOffset(3, b.HeaderOffset(3) + 5);  // into its own header
    b.SetHdrOffset(6, 0);                       // the header-info block
    b.SetHdrOffset(9, 0x7FFFFFF0u);             // far beyond the file
  });
  Repair({}, Msg(3, ": invalid index") + Msg(6, ": invalid index") + Msg(9, ": invalid index") +
                 Summary({.total = 10, .corrupted = 3, .chains = 3, .invalid = 3}));
  ExpectSound();
  SecondRunFindsNothing();
}

// The record of message 1 wiped and its signature zeroed: the reset points
// at the first byte after the header-info block, where header 1 is, never
// at offset 0 or into the block.
TEST_F(DamageTest, DamageInTheFirstMessage) {
  Build([](BaseBuilder& b) {
    b.WipeIndex(1);
    b.BreakSignature(1);
  });
  Repair({}, Msg(1, ": invalid index") + Msg(1, ": corrupted header") +
                 Summary({.total = 10, .corrupted = 1, .chains = 1, .invalid = 1}));
  ExpectSound();
  SecondRunFindsNothing();
}

// ---------------------------------------------------------------------------
// Headers

TEST_F(DamageTest, BrokenSignatures) {
  Build([](BaseBuilder& b) {
    b.BreakSignature(3);
    b.BreakSignature(9);
  });
  Repair({}, Msg(3, ": corrupted header") + Msg(9, ": corrupted header") +
                 Summary({.total = 10, .corrupted = 2, .chains = 2}));
  ExpectSound();
  SecondRunFindsNothing();
}

// A base numbered from 1000 (old messages packed away): the lines name the
// message numbers, the search maps a found header's number to its index
// position, a wrong number is set to the position's number, and the /D
// entry line still gives the record's offset in the .jdx.
TEST_F(DamageTest, BaseNumberedFromAThousand) {
  sound_ = BaseBuilder(1000);
  sound_.AddMany(10);
  damaged_ = sound_;
  damaged_.WipeIndex(4);
  damaged_.BreakSignature(6);
  damaged_.SetMsgNum(8, 8);
  WriteBase(damaged_.files());
  const BaseBuilder& b = sound_;
  Repair({"/D"}, SizeLine(10, static_cast<uint32_t>(b.files().jhr.size()),
                          static_cast<uint32_t>(b.files().jdt.size())) +
                     Msg(1005, ": corrupted header") +
                     Line(" entry: JDX: 00000028 JHR: " + Hex8(b.HeaderOffset(6)) + " JDT: " +
                          Hex8(b.TextOffset(6)) + ".." + Hex8(b.TextOffset(6) + b.TextLen(6) - 1)) +
                     Msg(1007, ": invalid message number") +
                     Line(" entry: JDX: 00000038 JHR: " + Hex8(b.HeaderOffset(8)) + " JDT: " +
                          Hex8(b.TextOffset(8)) + ".." + Hex8(b.TextOffset(8) + b.TextLen(8) - 1)) +
                     Summary({.total = 10, .corrupted = 2, .chains = 2}));
  ExpectSound();
  SecondRunFindsNothing();
}

// With /D: the size line first, and an entry line for every repaired
// message with its record, header and text.
TEST_F(DamageTest, BrokenSignatureAndRecordWithDebugLines) {
  Build([](BaseBuilder& b) {
    b.BreakSignature(5);
    b.WipeIndex(5);
  });
  const BaseBuilder& b = sound_;
  Repair({"/D"}, SizeLine(10, static_cast<uint32_t>(b.files().jhr.size()),
                          static_cast<uint32_t>(b.files().jdt.size())) +
                     Msg(5, ": invalid index") + Msg(5, ": corrupted header") +
                     Line(" entry: JDX: 00000020 JHR: " + Hex8(b.HeaderOffset(5)) + " JDT: " +
                          Hex8(b.TextOffset(5)) + ".." + Hex8(b.TextOffset(5) + b.TextLen(5) - 1)) +
                     Summary({.total = 10, .corrupted = 1, .chains = 1, .invalid = 1}));
  ExpectSound();
  SecondRunFindsNothing();
}

TEST_F(DamageTest, WrongMessageNumbers) {
  Build([](BaseBuilder& b) {
    b.SetMsgNum(2, 0);
    b.SetMsgNum(5, 9);  // another message's number
    b.SetMsgNum(6, -1);
  });
  Repair({}, Msg(2, ": invalid message number") + Msg(5, ": invalid message number") +
                 Msg(6, ": invalid message number") + Summary({.total = 10, .corrupted = 3, .chains = 2}));
  ExpectSound();
  SecondRunFindsNothing();
}

// Text references outside the file, or longer than the window: rebuilt from
// the window's start through the origin line's closing carriage return.
TEST_F(DamageTest, BadTextOffsetsAndLengths) {
  Build([](BaseBuilder& b) {
    b.SetTxtOffset(2, -1);
    b.SetTxtOffset(4, 0x00FFFFFF);
    b.SetTxtLen(7, 0x7FFFFFFF);
    b.SetTxtOffset(9, static_cast<int32_t>(b.TextOffset(9) + 3));  // inside its own text
  });
  Repair({}, Msg(2, ": invalid text offset") + Msg(4, ": invalid text offset") + Msg(7, ": invalid text offset") +
                 Msg(9, ": invalid text offset") + Summary({.total = 10, .corrupted = 4, .chains = 4}));
  ExpectSound();
  SecondRunFindsNothing();
}

// A text length of 0 or below at the very start of its window is rebuilt
// like any other bad length; left alone, the message and every later one of
// its chain would stay unrepaired run after run.
TEST_F(DamageTest, TextLengthNotPositiveAtTheWindowStartIsRebuilt) {
  Build([](BaseBuilder& b) {
    b.SetTxtLen(6, 0);
    b.SetTxtLen(8, -20);
  });
  Repair({}, Msg(6, ": invalid text offset") + Msg(8, ": invalid text offset") +
                 Summary({.total = 10, .corrupted = 2, .chains = 2}));
  ExpectSound();
  SecondRunFindsNothing();
}

// A declared subfield length past the real subfields, or a negative one:
// the repair may use its window only up to the byte before its last, so
// the last subfield, which ends there, is left outside the repaired area
// (its bytes stay in the file).
TEST_F(DamageTest, BadSubfieldLengths) {
  Build([](BaseBuilder& b) {
    b.SetSubfieldLen(3, static_cast<int32_t>(b.HeaderEnd(3) - b.HeaderOffset(3) - 76 + 1000));
    b.SetSubfieldLen(8, -5);
  });
  Repair({}, Msg(3, ": invalid length of subfields") + Msg(8, ": invalid length of subfields") +
                 Summary({.total = 10, .corrupted = 2, .chains = 2}));
  JamFiles want = sound_.files();
  for (int n : {3, 8})
    PutField(want, sound_, n, kSubfieldLenAt, sound_.HeaderEnd(n) - sound_.HeaderOffset(n) - 76 -
                                                  LastSubfieldSize(sound_, n));
  ExpectFiles(want.jhr, want.jdx);
  SecondRunFindsNothing();
}

// ---------------------------------------------------------------------------
// Deleted messages: the header marked deleted and the record wiped, as a JAM
// writer deletes.

void DeleteMessages(BaseBuilder& b) {
  for (int n : {2, 6}) {
    b.SetAttribute(n, GetU32(b.files().jhr.data() + b.HeaderOffset(n) + kAttributeAt) | kAttrDeletedBit);
    b.WipeIndex(n);
  }
}

TEST_F(DamageTest, DeletedMessagesStayDeleted) {
  Build(DeleteMessages);
  Repair({}, Summary({.total = 10}));
  ExpectFiles(damaged_.files().jhr, damaged_.files().jdx);
  SecondRunFindsNothing();
}

TEST_F(DamageTest, DeletedMessagesAreBroughtBackWithU) {
  Build(DeleteMessages);
  Repair({"/U"}, Summary({.total = 10, .undelete = true, .undeleted = 2}));
  ExpectFiles(sound_.files().jhr, sound_.files().jdx);
  SecondRunFindsNothing();
}

// ---------------------------------------------------------------------------
// Texts out of order and edited messages

// Messages 2 and 3 (of equal text length) have swapped texts. Message 3's
// text lies before the window message 2 leaves, so message 3 stays in a
// chain with an empty text window; dropping that chain keeps it.
TEST_F(DamageTest, TextsOutOfOrder) {
  BaseBuilder b;
  for (int i = 0; i < 10; ++i) b.Add();
  sound_ = b;
  damaged_ = b;
  damaged_.SetTxtOffset(2, static_cast<int32_t>(b.TextOffset(3)));
  damaged_.SetTxtOffset(3, static_cast<int32_t>(b.TextOffset(2)));
  WriteBase(damaged_.files());
  Repair({}, Summary({.total = 10, .chains = 1}));
  ExpectFiles(damaged_.files().jhr, damaged_.files().jdx);
  SecondRunChangesNothing({.total = 10, .chains = 1});
}

// Message 4 edited: its text rewritten at the end of the .jdt. Every later
// message's text then lies before the window message 4 leaves; their chain
// is dropped for lack of room, and every one of them keeps its record.
TEST_F(DamageTest, EditedMessageKeepsEveryLaterMessage) {
  Build([](BaseBuilder& b) { b.MoveTextToEnd(4); });
  Repair({}, Summary({.total = 10, .chains = 1}));
  ExpectFiles(damaged_.files().jhr, damaged_.files().jdx);
  SecondRunChangesNothing({.total = 10, .chains = 1});
}

// The edited message's record wiped too: the search attaches header 4 again,
// and the repair, which has changed nothing in it, leaves its text at the
// end of the .jdt rather than rebuilding it from the old text's bytes.
TEST_F(DamageTest, EditedMessageWithAWipedRecordKeepsItsNewText) {
  Build([](BaseBuilder& b) {
    b.MoveTextToEnd(4);
    b.WipeIndex(4);
  });
  Repair({}, Summary({.total = 10, .chains = 1}));
  ExpectFiles(damaged_.files().jhr, sound_.files().jdx);
  SecondRunChangesNothing({.total = 10, .chains = 1});
}

// ---------------------------------------------------------------------------
// Truncated files

// An index cut inside its ninth record: eight whole records are the base,
// and the write-back leaves the four stray bytes out.
TEST_F(DamageTest, TruncatedIndex) {
  Build([](BaseBuilder& b) { b.TruncateJdx(8 * 8 + 4); });
  Repair({}, Summary({.total = 8}));
  std::vector<uint8_t> jdx(sound_.files().jdx.begin(), sound_.files().jdx.begin() + 64);
  ExpectFiles(sound_.files().jhr, jdx);
  SecondRunChangesNothing({.total = 8});
}

// A header file cut 40 bytes into the last header: there is no room for a
// header in its window, and its record is wiped.
TEST_F(DamageTest, TruncatedHeaderFile) {
  Build([](BaseBuilder& b) { b.TruncateJhr(b.HeaderOffset(10) + 40); });
  Repair({}, Summary({.total = 10, .corrupted = 1, .chains = 1}));
  std::vector<uint8_t> jdx = sound_.files().jdx;
  std::fill(jdx.end() - 8, jdx.end(), 0xFF);
  ExpectFiles(damaged_.files().jhr, jdx);
  SecondRunChangesNothing({.total = 10, .corrupted = 1, .chains = 1});
}

// A text file cut inside the last message's origin line: the text is rebuilt
// through the blank after the origin line's carriage return, the last byte
// the file has room for, and so does not end with a line end.
TEST_F(DamageTest, TruncatedTextFile) {
  uint32_t mark = 0;
  Build([&mark](BaseBuilder& b) {
    const std::string text(b.files().jdt.begin() + b.TextOffset(10), b.files().jdt.end());
    mark = b.TextOffset(10) + static_cast<uint32_t>(text.find("\r * Origin: "));
    b.TruncateJdt(mark + 20);
  });
  Repair({}, Msg(10, ": invalid text offset") + Msg(10, ": text EOL minor error") +
                 Summary({.total = 10, .corrupted = 1, .chains = 1}));
  JamFiles want = sound_.files();
  PutField(want, sound_, 10, kTxtLenAt, mark + 2 - sound_.TextOffset(10));
  ExpectFiles(want.jhr, want.jdx);
  // The text still lacks its line end, and says so every time.
  SecondRunChangesNothing({.total = 10, .corrupted = 1, .chains = 1}, Msg(10, ": text EOL minor error"));
}

}  // namespace
}  // namespace basvet::testing
