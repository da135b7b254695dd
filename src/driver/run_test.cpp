#include "driver/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/coding.h"
#include "base/manifest.h"
#include "jam_builder.h"
#include "mem_fs.h"

namespace basvet {
namespace {

using testing::BaseBuilder;
using testing::Bytes;
using testing::JamFiles;
using testing::MemFileSystem;
using testing::MemStream;
using testing::Message;

const std::string kBannerLine = std::string(kBanner) + "\r\n";

const char kSummaryOfThree[] =
    "\r\n"
    "         3 messages total in base.\r\n"
    "         0 corrupted headers in 0 chains.\r\n"
    "\r\n";

// Three sound messages in a header file of exactly 1280 bytes and a text
// file of exactly 300 bytes.
JamFiles BaseOf1280And300() {
  BaseBuilder b;
  for (const char* to : {"A", "B", "CD"}) {
    Message m;
    m.from = "";
    m.to = to;
    m.subject = "";
    m.address = "";
    m.origin = false;
    m.body = std::string(99, 'x') + "\r";
    b.Add(m);
  }
  return b.files();
}

JamFiles SoundBase() {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  return b.files();
}

class RunTest : public ::testing::Test {
 protected:
  void Put(const JamFiles& f) {
    files = f;
    PutAs("t", f);
  }
  void PutAs(const std::string& name, const JamFiles& f) {
    fs.Put(name + ".jhr", f.jhr);
    fs.Put(name + ".jdx", f.jdx);
    fs.Put(name + ".jdt", f.jdt);
  }
  int RunWith(std::vector<std::string> args) { return basvet::Run(args, RunEnv{fs, out, err}); }

  // The base files hold what was put there and nothing else was created.
  void ExpectUntouched() {
    EXPECT_EQ(fs.Data("t.jhr"), files.jhr);
    EXPECT_EQ(fs.Data("t.jdx"), files.jdx);
    EXPECT_EQ(fs.Data("t.jdt"), files.jdt);
    EXPECT_EQ(fs.Names(), (std::vector<std::string>{"t.jdt", "t.jdx", "t.jhr"}));
  }

  // Standard error holds one run-time error line with this code.
  void ExpectRuntimeError(int code) {
    const std::string head = "Runtime error " + std::to_string(code) + " at ";
    EXPECT_EQ(err.text.rfind(head, 0), 0u) << err.text;
    ASSERT_GE(err.text.size(), head.size() + 2);
    EXPECT_EQ(err.text.find("\r\n"), err.text.size() - 2) << "one line: " << err.text;
  }

  MemFileSystem fs;
  MemStream out, err;
  JamFiles files;
};

// The usage text: the five lines it always had, then the options.
TEST_F(RunTest, NoArgumentPrintsTheUsage) {
  const std::string five =
      "Usage: Basvet.Exe BaseName [/H] [/U] [/F]\r\n"
      "  BaseName - name of JAM base w/o ext\r\n"
      "  /U       - undelete all deleted messages\r\n"
      "  /F       - fix errors\r\n"
      "  /D       - debug output\r\n";
  EXPECT_EQ(RunWith({}), 0);
  ASSERT_EQ(out.text.rfind(kBannerLine + five, 0), 0u) << out.text;
  for (const char* option :
       {"@FILE", "--status", "--quiet", "--verbose", "--wait=", "--restore", "--force", "--help", "--version"})
    EXPECT_NE(out.text.find(option, kBannerLine.size() + five.size()), std::string::npos) << option;
  EXPECT_EQ(err.text, "");
  EXPECT_TRUE(fs.Names().empty());
}

// The manifest beside the backups names the version the banner names.
TEST(VersionTest, TheManifestNamesTheBannersVersion) {
  const std::string tool = kToolVersion;  // "basvet 0.4a"
  const std::string version = tool.substr(tool.find(' ') + 1);
  EXPECT_EQ(std::string(kBanner).rfind("Basvet " + version + " - ", 0), 0u) << kBanner;
}

TEST_F(RunTest, WrongOptionEndsTheRunBeforeLoading) {
  Put(SoundBase());
  fs.Node("t.jhr").open_error = EIO;  // a load would fail with another message
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"t", "-U"}, {"t", "/F", "/D", "-U"}, {"-U", "t", "/F", "-U"}, {"t", "u", "-U"}}) {
    out.text.clear();
    err.text.clear();
    EXPECT_EQ(RunWith(args), kExitWrongOption);
    EXPECT_EQ(out.text, kBannerLine + "Wrong option.\r\n");
    EXPECT_EQ(err.text, "\"-U\": no such switch or option (\"basvet --help\" lists them)\r\n");
  }
  for (const auto& [args, refusal] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"t", "--force"}, "\"--force\": only with --restore"},
           {{"t", "/F", "--restore"}, "\"--restore\": not with /F or --preen (a restore undoes a repair)"}}) {
    out.text.clear();
    err.text.clear();
    EXPECT_EQ(RunWith(args), kExitWrongOption);
    EXPECT_EQ(out.text, kBannerLine + "Wrong option.\r\n");
    EXPECT_EQ(err.text, refusal + "\r\n");
  }
  out.text.clear();
  err.text.clear();
  EXPECT_EQ(RunWith({"t", "--status", "--wait=soon"}), kStatusUsage);
  EXPECT_EQ(out.text, kBannerLine + "Wrong option.\r\n");
  EXPECT_EQ(err.text, "\"--wait=soon\": give --wait=SECONDS, a whole number of seconds up to 86400\r\n");
}

TEST_F(RunTest, ABaseThatCannotBeLoadedIsReportedOnBothStreams) {
  Put(SoundBase());
  fs.Remove("t.jdt");
  EXPECT_EQ(RunWith({"t", "/F"}), kExitCannotLoad);
  EXPECT_EQ(out.text, kBannerLine + "Can't open JAM base files.\r\n");
  EXPECT_EQ(err.text, "t.jdt: " + ErrorText(ENOENT) + "\r\n");

  out.text.clear();
  err.text.clear();
  Put(SoundBase());
  fs.Node("t.jhr").locked_elsewhere = true;
  EXPECT_EQ(RunWith({"t", "/F"}), kExitCannotLoad);
  EXPECT_EQ(out.text, kBannerLine + "Can't open JAM base files.\r\n");
  EXPECT_EQ(err.text, "t.jhr: locked by another program\r\n");
  ExpectUntouched();
}

TEST_F(RunTest, ASoundBaseOfThreeMessagesGivesTheBareSummary) {
  Put(SoundBase());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"t"}, {"t", "/H", "/X"}}) {
    out.text.clear();
    EXPECT_EQ(RunWith(args), kExitOk);
    EXPECT_EQ(out.text, kBannerLine + kSummaryOfThree);
    EXPECT_EQ(err.text, "");
    ExpectUntouched();
  }
  // A lock held by another program does not hinder a check.
  out.text.clear();
  fs.Node("t.jhr").locked_elsewhere = true;
  EXPECT_EQ(RunWith({"t"}), kExitOk);
  EXPECT_EQ(out.text, kBannerLine + kSummaryOfThree);
}

TEST_F(RunTest, DebugPrintsTheSizeLineRightAfterLoading) {
  Put(BaseOf1280And300());
  ASSERT_EQ(files.jhr.size(), 1280u);
  ASSERT_EQ(files.jdt.size(), 300u);
  EXPECT_EQ(RunWith({"t", "/d"}), kExitOk);
  EXPECT_EQ(out.text, kBannerLine + "JDXnum = 3 JHRSize = 00000500 JDTSize = 0000012C\r\n" + kSummaryOfThree);
  EXPECT_EQ(err.text, "");
}

TEST_F(RunTest, FixWritesBothImagesBackWithBackups) {
  JamFiles f = SoundBase();
  f.jdx.resize(f.jdx.size() + 5, 0xA5);  // a partial last record
  Put(f);
  EXPECT_EQ(RunWith({"t", "/F"}), kExitOk);
  EXPECT_EQ(out.text, kBannerLine + kSummaryOfThree);
  EXPECT_EQ(fs.Data("t.jhr"), f.jhr);
  EXPECT_EQ(fs.Data("t.jdx"), Bytes(f.jdx.begin(), f.jdx.end() - 5));
  EXPECT_EQ(fs.Data("t.jhr.bak"), f.jhr);
  EXPECT_EQ(fs.Data("t.jdx.bak"), f.jdx);
  EXPECT_EQ(fs.Names().size(), 6u) << "no temporary file is left, the manifest is there";
}

TEST_F(RunTest, FixWritesTheRepairedIndexAndKeepsTheDamagedOneAsBackup) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  b.SetUserCRC(2, 0x12345678u);
  Put(b.files());
  EXPECT_EQ(RunWith({"t", "/F"}), kExitOk);
  EXPECT_EQ(out.text, kBannerLine +
                          "Msg 2: index CRC minor error\r\n"
                          "\r\n"
                          "         3 messages total in base.\r\n"
                          "         1 indices are invalid.\r\n"
                          "         0 corrupted headers in 0 chains.\r\n"
                          "\r\n");
  Bytes repaired = files.jdx;
  PutU32(repaired.data() + 8, testing::ReceiverCRC("All"));
  EXPECT_EQ(fs.Data("t.jdx"), repaired);
  EXPECT_EQ(fs.Data("t.jdx.bak"), files.jdx);
  EXPECT_EQ(fs.Data("t.jhr"), files.jhr);
}

TEST_F(RunTest, ABaseChangedDuringTheRunIsNotWritten) {
  Put(SoundBase());
  Bytes changed = files.jdx;
  changed[0] ^= 1;
  fs.before_stamp = [&](MemFileSystem& m) { m.Modify("t.jdx", changed); };
  EXPECT_EQ(RunWith({"t", "/F"}), kExitChanged);
  EXPECT_EQ(out.text, kBannerLine);
  EXPECT_EQ(err.text, "t.jdx: changed by another program during the run; nothing was written.\r\n");
  EXPECT_EQ(fs.Data("t.jdx"), changed);
  EXPECT_EQ(fs.Data("t.jhr"), files.jhr);
  EXPECT_FALSE(fs.Exists("t.jdx.bak"));
}

TEST_F(RunTest, AFailingWriteBackEndsWithTheRuntimeError) {
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  b.SetUserCRC(2, 0x12345678u);
  Put(b.files());
  fs.Node("t.jdx").capacity = 4;
  EXPECT_EQ(RunWith({"t", "/F"}), ENOSPC);
  EXPECT_EQ(out.text, kBannerLine + "Msg 2: index CRC minor error\r\n") << "no summary after a failed write-back";
  ExpectRuntimeError(ENOSPC);
  EXPECT_EQ(fs.Data("t.jdx.bak"), files.jdx);
  EXPECT_EQ(fs.Data("t.jhr.bak"), files.jhr);
  EXPECT_EQ(fs.Data("t.jhr"), files.jhr);
}

// Standard output fails after `fail_after` writes (one write per line): the
// run ends at the next CheckIo with everything before the failure kept.
TEST_F(RunTest, FailingStandardOutputEndsTheRunAtTheNextCheckIo) {
  const std::string size_line = "JDXnum = 3 JHRSize = 00000500 JDTSize = 0000012C\r\n";
  const std::string summary = kSummaryOfThree;
  const struct {
    const char* name;
    std::vector<std::string> args;
    int fail_after;
    std::string kept;
  } cases[] = {
      {"the banner fails, the size line's CheckIo ends the run", {"t", "/D"}, 0, ""},
      {"the banner fails, the run ends after the .jdt is closed", {"t"}, 0, ""},
      {"the banner fails, nothing is written back", {"t", "/F"}, 0, ""},
      {"the size line fails", {"t", "/D"}, 1, kBannerLine},
      {"the empty line before the summary fails", {"t", "/D"}, 2, kBannerLine + size_line},
      {"the total fails", {"t"}, 2, kBannerLine + "\r\n"},
      {"the corrupted-headers line fails", {"t", "/F"}, 3, kBannerLine + summary.substr(0, summary.find("         0"))},
      {"the closing empty line fails", {"t"}, 4, kBannerLine + summary.substr(0, summary.size() - 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs = MemFileSystem();
    Put(BaseOf1280And300());
    out = MemStream();
    err = MemStream();
    out.fail_with = ENOSPC;
    out.fail_after = c.fail_after;
    EXPECT_EQ(RunWith(c.args), ENOSPC);
    EXPECT_EQ(out.text, c.kept);
    EXPECT_EQ(out.writes, c.fail_after + 1) << "no line is tried after the failure";
    ExpectRuntimeError(ENOSPC);
    if (c.fail_after == 0) ExpectUntouched();
  }
}

TEST_F(RunTest, APendingTextReadErrorEndsTheRunBeforeAnythingIsWritten) {
  for (const bool fix : {true, false}) {
    SCOPED_TRACE(fix ? "with /F" : "without /F");
    fs = MemFileSystem();
    Put(SoundBase());
    fs.Node("t.jdt").read_limit = 0;  // cut to nothing behind the tool's back
    out = MemStream();
    err = MemStream();
    EXPECT_EQ(RunWith(fix ? std::vector<std::string>{"t", "/F"} : std::vector<std::string>{"t"}), 100);
    EXPECT_EQ(out.text, kBannerLine) << "lines after the failed read are lost, and no summary";
    ExpectRuntimeError(100);
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace basvet

namespace basvet {
namespace {

// A deleted message whose writer wiped its record, as JAM writers do: the
// search for lost headers finds its header and, without /U, the re-deletion
// wipes the record again. Nothing changed, so nothing is said, even with
// --verbose; with /U the record comes back, and that is said.
TEST_F(RunTest, ADeletedMessageFoundAgainAndWipedAgainIsNoChange) {
  BaseBuilder b;
  b.Add();
  Message deleted;
  deleted.deleted = true;
  b.Add(deleted);
  b.Add();
  b.WipeIndex(2);
  Put(b.files());
  EXPECT_EQ(RunWith({"t", "--verbose", "--status"}), 0);
  EXPECT_EQ(out.text.find("Msg 2"), std::string::npos) << out.text;
  out = MemStream();
  EXPECT_EQ(RunWith({"t", "--verbose", "--status", "/U"}), kStatusNeedsRepair);
  EXPECT_NE(out.text.find("Msg 2: lost header attached to its index record\r\n"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("Msg 2: receiver CRC"), std::string::npos) << "the attach names the whole change";
  ExpectUntouched();
}

// Each way an index record can change that no line of the default report
// names, and the verbose line that does: the default report does not show
// the line, --verbose does and counts it after the summary; the status says
// a repair is needed (or, with /F, was written) and a second run with /F
// finds nothing left to write. (A record pointed at another header, or a
// wrong CRC corrected, has its default line: "invalid index", "index CRC
// minor error".)
TEST_F(RunTest, EveryChangedIndexRecordIsNamedWithVerbose) {
  struct Case {
    const char* kind;
    std::function<JamFiles()> make;
    std::string line;  // the verbose line
    int fixed_status;  // --status with /F
  };
  const auto with = [](std::function<void(BaseBuilder&)> damage, Message m2 = {}) {
    BaseBuilder b;
    b.Add();
    b.Add(m2);
    b.Add();
    damage(b);
    return b.files();
  };
  Message deleted;
  deleted.deleted = true;
  Message no_receiver;
  no_receiver.to = "";
  const Case cases[] = {
      {"lost-header-attached", [&] { return with([](BaseBuilder& b) { b.WipeIndex(2); }); },
       "Msg 2: lost header attached to its index record", kStatusWritten},
      {"deleted-record-wiped", [&] { return with([](BaseBuilder&) {}, deleted); },
       "Msg 2: index record of a deleted message wiped", kStatusWritten},
      {"crc-filled", [&] { return with([](BaseBuilder& b) { b.SetUserCRC(2, 0xFFFFFFFFu); }); },
       "Msg 2: receiver CRC filled in", kStatusWritten},
      {"crc-cleared", [&] { return with([](BaseBuilder& b) { b.SetUserCRC(2, 0x12345678u); }, no_receiver); },
       "Msg 2: receiver CRC cleared, no receiver name", kStatusWritten},
      {"partial-record",
       [&] {
         JamFiles f = with([](BaseBuilder&) {});
         f.jdx.push_back(0xA5);
         return f;
       },
       "Index file ends in a partial record: left out by /F", kStatusWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto run = [&](std::vector<std::string> args) {
      out = MemStream();
      err = MemStream();
      return RunWith(args);
    };
    fs = MemFileSystem();
    Put(c.make());
    const int plain = run({"t"});
    EXPECT_EQ(plain, kExitOk);
    EXPECT_EQ(out.text.find(c.line), std::string::npos) << "the default report shows it:\n" << out.text;
    const std::string plain_out = out.text;

    EXPECT_EQ(run({"t", "--verbose", "--status"}), kStatusNeedsRepair);
    const std::string line = c.line + "\r\n";
    EXPECT_NE(out.text.find(line), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("         1 reported: " + std::string(c.kind) + "\r\n"), std::string::npos) << out.text;
    // Everything else is the default report.
    std::string rest = out.text;
    rest.erase(rest.find(line), line.size());
    const size_t counts = rest.find(" reported: ");
    ASSERT_NE(counts, std::string::npos);
    const size_t from = rest.rfind("\r\n", counts) + 2;
    rest.erase(from, rest.size() - 2 - from);
    EXPECT_EQ(rest, plain_out);
    ExpectUntouched();

    EXPECT_EQ(run({"t", "/F", "--status"}), c.fixed_status);
    EXPECT_EQ(run({"t", "/F", "--status"}), c.fixed_status & kStatusNeedsRepair) << "a second /F writes nothing";
  }
}

// The --status bits of several bases add up; without --status the exit
// status is the first of the bases' that is not 0. A base that changes
// during the run is one that could not be examined.
TEST_F(RunTest, SeveralBasesAddUpTheirStatus) {
  BaseBuilder sound;
  for (int i = 0; i < 3; ++i) sound.Add();
  BaseBuilder crc = sound;
  crc.SetUserCRC(2, 0x12345678u);
  PutAs("clean", sound.files());
  PutAs("crc", crc.files());
  PutAs("changed", crc.files());
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"clean", "crc"}, kExitOk},
      {{"clean", "crc", "--status"}, kStatusNeedsRepair},
      {{"clean", "missing", "crc", "--status"}, kStatusNeedsRepair | kStatusNotExamined},
      {{"clean", "missing", "crc"}, kExitCannotLoad},
      {{"changed", "missing", "/F"}, kExitChanged},
      {{"changed", "clean", "/F", "--status"}, kStatusNotExamined},
      {{"crc", "clean", "/F", "--status"}, kStatusWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    out = MemStream();
    err = MemStream();
    fs.before_stamp = [](MemFileSystem& m) {
      if (m.Exists("changed.jdx")) m.Modify("changed.jdx", Bytes(m.Data("changed.jdx")));
    };
    EXPECT_EQ(RunWith(c.args), c.status);
    // Every base gets its report, under its name.
    size_t at = 0;
    for (const std::string& name : c.args) {
      if (name[0] == '/' || name[0] == '-') continue;
      at = out.text.find("Base: " + name + "\r\n", at);
      EXPECT_NE(at, std::string::npos) << name << " in\n" << out.text;
    }
    EXPECT_EQ(out.text.rfind(kBannerLine, 0), 0u);
    EXPECT_EQ(out.text.find(kBannerLine, 1), std::string::npos) << "one banner";
  }
}

// Standard output that fails ends the whole run: nothing more could be
// reported, so the later bases are not examined (with /F: not written).
TEST_F(RunTest, FailingStandardOutputStopsTheLaterBases) {
  BaseBuilder crc;
  for (int i = 0; i < 3; ++i) crc.Add();
  crc.SetUserCRC(2, 0x12345678u);
  for (const char* name : {"a", "b"}) PutAs(name, crc.files());
  out.fail_with = ENOSPC;
  out.fail_after = 1;  // the banner and the name line of "a" get out, a's report does not
  EXPECT_EQ(RunWith({"a", "b", "/F"}), ENOSPC);
  EXPECT_EQ(out.text, kBannerLine + "Base: a\r\n");
  EXPECT_EQ(fs.Data("a.jdx"), crc.files().jdx) << "a's report did not get out: nothing written";
  ExpectRuntimeError(ENOSPC);
  EXPECT_EQ(fs.Data("b.jdx"), crc.files().jdx);
  EXPECT_FALSE(fs.Exists("b.jdx.bak"));
}

// --quiet: nothing for bases that need nothing (a clean one, one with
// deleted messages); a base that needs something gets its full report under
// the one banner; a run-time error still shows the lines held back.
TEST_F(RunTest, QuietPrintsOnlyTheBasesThatNeedSomething) {
  BaseBuilder sound;
  Message deleted;
  deleted.deleted = true;
  sound.Add();
  sound.Add(deleted);
  sound.Add();
  sound.WipeIndex(2);
  BaseBuilder crc = sound;
  crc.SetUserCRC(3, 0x12345678u);
  PutAs("a", sound.files());
  PutAs("b", crc.files());
  PutAs("c", sound.files());

  for (const auto& args : {std::vector<std::string>{"a", "--quiet"}, {"a", "c", "/D", "/F", "--quiet", "--status"}}) {
    out = MemStream();
    EXPECT_EQ(RunWith(args), 0);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text, "");
  }

  out = MemStream();
  EXPECT_EQ(RunWith({"a", "b", "c", "/D", "--quiet", "--status"}), kStatusNeedsRepair);
  out.text.clear();
  MemStream full;
  {
    MemStream e;
    basvet::Run({"b", "/D"}, RunEnv{fs, full, e});
  }
  out = MemStream();
  RunWith({"a", "b", "c", "/D", "--quiet"});
  EXPECT_EQ(out.text, kBannerLine + "Base: b\r\n" + full.text.substr(kBannerLine.size()));

  // A run-time error (the .jdt cut behind the tool's back) shows the
  // base's held lines before the error.
  fs.Node("b.jdt").read_limit = 0;
  out = MemStream();
  err = MemStream();
  EXPECT_EQ(RunWith({"a", "b", "c", "--quiet", "--status"}), kStatusNotExamined);
  EXPECT_EQ(out.text, kBannerLine + "Base: b\r\n");
  EXPECT_EQ(err.text.rfind("Runtime error 100 at reading b.jdt: ", 0), 0u) << err.text;
}

}  // namespace
}  // namespace basvet
