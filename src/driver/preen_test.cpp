#include "driver/preen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "jam_builder.h"
#include "mem_fs.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::JamFiles;
using testing::MemFileSystem;
using testing::MemStream;

BaseBuilder Sound(int count = 4) {
  BaseBuilder b;
  for (int i = 0; i < count; ++i) b.Add();
  return b;
}

// A base with one kind of fault, as a writer or a crash leaves it, and
// what preen must do with it.
struct PreenCase {
  const char* what;
  std::function<void(BaseBuilder&)> damage;
  bool mended;  // preen writes the repair; else nothing is written
};

const PreenCase kCases[] = {
    {"a wrong receiver CRC, as crashmail writes it", [](BaseBuilder& b) { b.SetUserCRC(2, 0x12345678u); }, true},
    {"a record without its receiver CRC", [](BaseBuilder& b) { b.SetUserCRC(3, 0xFFFFFFFFu); }, true},
    {"a Revision other than 1", [](BaseBuilder& b) { b.SetRevision(2, 7); }, true},
    {"the record of a deleted message left in place",
     [](BaseBuilder& b) { b.SetAttribute(3, testing::kAttrEcho | testing::kAttrLocal | testing::kAttrDeletedBit); },
     true},
    {"the last records lost by a torn append", [](BaseBuilder& b) { b.TruncateJdx(2 * 8); }, true},
    {"a wrong CRC and a Revision together",
     [](BaseBuilder& b) {
       b.SetUserCRC(1, 1u);
       b.SetRevision(4, 0);
     },
     true},
    {"a header whose signature is gone", [](BaseBuilder& b) { b.BreakSignature(3); }, false},
    {"a wrong CRC beside a header whose signature is gone",
     [](BaseBuilder& b) {
       b.SetUserCRC(1, 1u);
       b.BreakSignature(3);
     },
     false},
    {"a wiped record whose header is whole", [](BaseBuilder& b) { b.WipeIndex(2); }, false},
    {"a text length running into the next text", [](BaseBuilder& b) { b.SetTxtLen(2, b.TextLen(2) + 20); }, false},
    {"an index cut inside a record", [](BaseBuilder& b) { b.TruncateJdx(3 * 8 + 3); }, false},
    {"a header-info block that lost its signature", [](BaseBuilder& b) { b.BreakInfoSignature(); }, false},
};

class PreenTest : public ::testing::Test {
 protected:
  void Put(const JamFiles& f) {
    files = f;
    fs.Put("t.jhr", f.jhr);
    fs.Put("t.jdx", f.jdx);
    fs.Put("t.jdt", f.jdt);
  }
  int RunWith(const std::vector<std::string>& args) {
    out.text.clear();
    err.text.clear();
    return basvet::Run(args, RunEnv{fs, out, err});
  }
  bool Untouched() const {
    return fs.Data("t.jhr") == files.jhr && fs.Data("t.jdx") == files.jdx &&
           fs.Names() == std::vector<std::string>{"t.jdt", "t.jdx", "t.jhr"};
  }

  MemFileSystem fs;
  MemStream out, err;
  JamFiles files;
};

// Each kind of fault alone and a few together: what preen mends is written
// with its backups, exactly as /F writes it (status 1), and the next run
// finds nothing (status 0); a base with anything else keeps every byte,
// gets its report and a last line naming what needs /F by hand (status 4).
TEST_F(PreenTest, MendsTheSafeProblemsAndLeavesEveryOtherBaseAlone) {
  for (const PreenCase& c : kCases) {
    SCOPED_TRACE(c.what);
    fs = MemFileSystem();
    BaseBuilder b = Sound();
    c.damage(b);
    Put(b.files());
    ASSERT_EQ(RunWith({"t", "/F"}), 0) << "a dry run of /F on a copy tells what it writes";
    const JamFiles by_fix{fs.Data("t.jhr"), fs.Data("t.jdx"), fs.Data("t.jdt")};
    fs = MemFileSystem();
    Put(b.files());

    const int status = RunWith({"t", "--preen"});
    if (c.mended) {
      EXPECT_EQ(status, kStatusWritten) << out.text;
      EXPECT_EQ(fs.Data("t.jhr"), by_fix.jhr);
      EXPECT_EQ(fs.Data("t.jdx"), by_fix.jdx);
      EXPECT_EQ(fs.Data("t.jhr.bak"), files.jhr);
      EXPECT_EQ(fs.Data("t.jdx.bak"), files.jdx);
      EXPECT_EQ(out.text.find("--preen wrote nothing"), std::string::npos) << out.text;
      EXPECT_EQ(RunWith({"t", "--preen"}), 0) << out.text;
    } else {
      EXPECT_EQ(status, kStatusNeedsRepair) << out.text;
      EXPECT_TRUE(Untouched());
      const std::string last = "a look; run /F by hand.\r\n\r\n";
      ASSERT_GE(out.text.size(), last.size());
      EXPECT_EQ(out.text.substr(out.text.size() - last.size()), last) << out.text;
      EXPECT_NE(out.text.find("\r\n--preen wrote nothing: "), std::string::npos) << out.text;
    }
    EXPECT_EQ(err.text, "");
  }
}

// The report of a base preen leaves alone is the report a check prints,
// with one line more; the line names every kind that stopped it.
TEST_F(PreenTest, ARefusedBaseGetsTheReportOfACheckAndTheKindsThatNeedAHuman) {
  BaseBuilder b = Sound();
  b.SetUserCRC(1, 1u);
  b.BreakSignature(3);
  b.WipeIndex(4);
  Put(b.files());
  RunWith({"t"});
  const std::string check = out.text;
  EXPECT_EQ(RunWith({"t", "--preen"}), kStatusNeedsRepair);
  const std::string line =
      "--preen wrote nothing: corrupted-header, lost-header-attached need a look; run /F by hand.\r\n";
  ASSERT_EQ(check.size() + line.size(), out.text.size()) << out.text;
  EXPECT_EQ(out.text, check.substr(0, check.size() - 2) + line + "\r\n");
  EXPECT_TRUE(Untouched());
}

// --quiet: a base whose every problem was mended leaves no line at all, as
// a clean one does; a base preen leaves alone prints its whole report.
TEST_F(PreenTest, QuietIsSilentWhenEverythingWasMended) {
  BaseBuilder b = Sound();
  b.SetUserCRC(2, 0x12345678u);
  Put(b.files());
  EXPECT_EQ(RunWith({"t", "--preen", "--quiet"}), kStatusWritten);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(fs.Data("t.jdx"), Sound().files().jdx);
  EXPECT_EQ(RunWith({"t", "--preen", "--quiet"}), 0);
  EXPECT_EQ(out.text, "");

  b.BreakSignature(3);
  fs = MemFileSystem();
  Put(b.files());
  EXPECT_EQ(RunWith({"t", "--preen", "--quiet"}), kStatusNeedsRepair);
  EXPECT_EQ(out.text.rfind(std::string(kBanner) + "\r\nMsg 2: index CRC minor error\r\n", 0), 0u) << out.text;
  EXPECT_NE(out.text.find("corrupted-header needs a look"), std::string::npos) << out.text;
  EXPECT_TRUE(Untouched());
}

// Preen is /F's write-back: a base locked by another program, or changed
// by one during the run, is left alone as /F leaves it.
TEST_F(PreenTest, ALockedOrChangedBaseIsLeftAlone) {
  BaseBuilder b = Sound();
  b.SetUserCRC(2, 0x12345678u);
  Put(b.files());
  fs.Node("t.jhr").locked_elsewhere = true;
  EXPECT_EQ(RunWith({"t", "--preen", "--quiet"}), kStatusNotExamined);
  EXPECT_EQ(err.text, "t.jhr: locked by another program\r\n");
  EXPECT_TRUE(Untouched());

  fs.Node("t.jhr").locked_elsewhere = false;
  const std::vector<uint8_t> tossed = Sound(5).files().jdx;
  fs.before_stamp = [&](MemFileSystem& m) { m.Modify("t.jdx", tossed); };
  EXPECT_EQ(RunWith({"t", "--preen", "--quiet"}), kStatusNotExamined);
  EXPECT_EQ(err.text, "t.jdx: changed by another program during the run; nothing was written.\r\n");
  EXPECT_EQ(fs.Data("t.jdx"), tossed);
  EXPECT_EQ(fs.Data("t.jhr"), files.jhr);
  EXPECT_FALSE(fs.Exists("t.jdx.bak") || fs.Exists("t.jhr.bak"));
}

// The decision itself: a header file that would change without a Revision
// line is not written, whatever the kinds say.
TEST(PreenVerdictTest, AHeaderChangeNoMendedKindExplainsIsLeftAlone) {
  ProblemCounts counts;
  BaseChanges changes;
  EXPECT_TRUE(JudgeForPreen(counts, changes).may_write);
  changes.jhr_pages = 1;
  PreenVerdict v = JudgeForPreen(counts, changes);
  EXPECT_TRUE(v.all_mendable);
  EXPECT_FALSE(v.may_write);
  counts.by_kind[static_cast<size_t>(Problem::kRevision)] = 1;
  EXPECT_TRUE(JudgeForPreen(counts, changes).may_write);
  counts.by_kind[static_cast<size_t>(Problem::kTextLength)] = 2;
  v = JudgeForPreen(counts, changes);
  EXPECT_FALSE(v.may_write);
  EXPECT_EQ(v.by_hand, std::vector<Problem>{Problem::kTextLength});
  EXPECT_EQ(PreenRefusalLine(v), "--preen wrote nothing: text-length needs a look; run /F by hand.");
}

}  // namespace
}  // namespace basvet
