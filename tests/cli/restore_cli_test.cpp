// The restore of the backups on the built tool: last night's repair undone
// and the base repaired again, a message tossed since the repair refused
// until --force, the files a repair makes owned like the base (as root),
// and a repair whose standard output is a pipe closed early.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

using Args = std::vector<std::string>;

class RestoreCli : public CliTest {
 protected:
  void ExpectBaseIs(const JamFiles& f) const {
    EXPECT_EQ(ReadFile(base_ + ".jhr", std::nothrow), Bytes(f.jhr));
    EXPECT_EQ(ReadFile(base_ + ".jdx", std::nothrow), Bytes(f.jdx));
  }
};

// 20 sound messages, as a tosser wrote them, and with `extra` more.
BaseBuilder Tossed(int extra = 0) {
  BaseBuilder b;
  b.AddMany(20 + extra);
  return b;
}

JamFiles Damaged() {
  BaseBuilder b = Tossed();
  b.SetUserCRC(3, 0x12345678u);
  b.BreakSignature(12);
  return b.files();
}

// "the repair of 2026-12-03 04:00:00 UTC", from the manifest's time line.
std::string RepairOf(const std::string& manifest) {
  const std::string text = ReadFile(manifest);
  const size_t line = text.find("\ntime ") + 6;
  const size_t from = text.find(' ', line) + 1;
  return "the repair of " + text.substr(from, text.find('\n', from) - from);
}

// Last night's repair undone, and nothing left to undo; the base repaired
// again, and a message tossed into it since: the restore refuses and names
// the change, and --force restores the backups after saying what it
// overwrites.
TEST_F(RestoreCli, UndoingARepairAndRefusingOnceATosserWroteSince) {
  WriteBase(Damaged());
  RunResult r = Check({"/F"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manifest = base_ + ".manifest.bak";
  const std::string repair = RepairOf(manifest);
  EXPECT_EQ(ReadFile(base_ + ".jhr"), Bytes(Tossed().files().jhr));

  r = Check({"--restore"});
  EXPECT_EQ(Body(r), Line("The base was as " + repair + " left it: restored the backups, the repair is undone."));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ExpectBaseIs(Damaged());
  r = Check({"--restore", "--status"});
  EXPECT_EQ(Body(r), Line("The base is as it was before " + repair + ": nothing to restore."));
  EXPECT_EQ(r.status, 0);

  r = Check({"/F"});
  ASSERT_EQ(r.status, 0);
  const std::string again = RepairOf(manifest);
  const JamFiles tossed = Tossed(1).files();
  WriteFile(base_ + ".jhr", tossed.jhr);
  WriteFile(base_ + ".jdx", tossed.jdx);
  WriteFile(base_ + ".jdt", tossed.jdt);
  const std::string refused = base_ + ".jdx: 1 record longer than after " + again;
  for (const bool status : {false, true}) {
    r = Check(status ? Args{"--restore", "--status"} : Args{"--restore"});
    EXPECT_EQ(Body(r), Line("Refused: " + refused + "; nothing was restored (--force restores the backups anyway)."));
    EXPECT_EQ(r.status, status ? 4 : 3);
    ExpectBaseIs(tossed);
  }
  r = Check({"--restore", "--force"});
  EXPECT_EQ(Body(r), Line("Forced (--force): " + refused + "; overwriting " + base_ + ".jdx and " + base_ +
                          ".jhr with the backups.") +
                         Line("Restored the backups."));
  EXPECT_EQ(r.status, 0);
  ExpectBaseIs(Damaged());
  EXPECT_EQ(ReadFile(base_ + ".jdt"), Bytes(tossed.jdt)) << "the .jdt is never written";
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"base.jdt", "base.jdx", "base.jdx.bak", "base.jhr",
                                                            "base.jhr.bak", "base.manifest.bak"}));
}

// Run as root on a base the tosser's user owns: the .jdx the repair
// rebuilds, the backups and the manifest belong to that user and group;
// the .jdx has the .jhr's mode, the backups and the manifest are private.
// That user can then restore the backups itself.
TEST_F(RestoreCli, FilesARepairMakesBelongToTheBasesOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  if (UnderLauncher()) GTEST_SKIP() << "no owners to set on Windows";
  BaseBuilder b = Tossed();
  b.RemoveJdx();
  b.WriteFiles(base_);
  for (const char* ext : {".jhr", ".jdt"}) GiveToRunner(base_ + ext, 0640);
  const RunResult r = Check({"/F"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const struct {
    const char* ext;
    mode_t mode;
  } made[] = {{".jdx", 0640}, {".jdx.bak", 0600}, {".jhr.bak", 0600}, {".manifest.bak", 0600}};
  for (const auto& m : made) {
    struct stat st {};
    ASSERT_EQ(::stat((base_ + m.ext).c_str(), &st), 0) << m.ext;
    EXPECT_EQ(st.st_uid, kNobody.uid) << m.ext;
    EXPECT_EQ(st.st_gid, kNobody.gid) << m.ext;
    EXPECT_EQ(st.st_mode & 07777, m.mode) << m.ext;
  }
  GiveToRunner(dir_.path(), 0755);
  const RunResult undo = Check({"--restore"}, Unprivileged());
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_EQ(ReadFile(base_ + ".jdx"), "") << "the backup of a missing .jdx is an empty one";
}

// `basvet Base /F --verbose | head -2`: the pipe closes after two lines,
// and the run ends at its next write, but never between the two backups:
// afterwards there are both backups and their manifest, or none of them,
// and the base is whole, repaired or not. A restore then puts the base back.
TEST_F(RestoreCli, AClosedPipeStopsNoRepairBetweenItsBackups) {
  BaseBuilder b = Tossed();
  for (int n = 1; n <= 20; n += 2) b.SetUserCRC(n, 0x12345678u);  // lines enough to fill more than two
  const JamFiles damaged = b.files();
  // The tool as the shell starts it: the Windows build through its launcher.
  const char* exe = std::getenv("BASVET_EXE_OVERRIDE");
  std::string tool = std::string("'") + (exe != nullptr && *exe != '\0' ? exe : BASVET_EXE) + "'";
  if (UnderLauncher()) tool = std::string("'") + std::getenv("BASVET_LAUNCHER") + "' " + tool;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBase(damaged);
    for (const char* made : {".jdx.bak", ".jhr.bak", ".manifest.bak"}) ::unlink((base_ + made).c_str());
    const RunResult r = RunProgram("/bin/sh", {"-c", tool + " '" + base_ + "' /F --verbose | head -2"});
    std::string rest;
    EXPECT_TRUE(AfterBanner(r.out, &rest)) << r.out;
    EXPECT_EQ(rest, Line("Msg 1: index CRC minor error")) << "two lines through the pipe";
    const bool jdx_bak = FileExists(base_ + ".jdx.bak");
    EXPECT_EQ(FileExists(base_ + ".jhr.bak"), jdx_bak);
    EXPECT_EQ(FileExists(base_ + ".manifest.bak"), jdx_bak);
    EXPECT_EQ(ListDir(dir_.path()).size(), jdx_bak ? 6u : 3u) << "no temporary file is left";
    if (!jdx_bak) continue;
    ExpectBaseIs(Tossed().files());
    const RunResult undo = Check({"--restore"});
    EXPECT_EQ(undo.status, 0) << undo.out;
    ExpectBaseIs(damaged);
  }
}

}  // namespace
}  // namespace basvet::testing
