// A sysop's system as it is, on the built tool: bases whose files have
// upper-case names (DOS-era tossers write AREA.JHR), areas in one
// directory per network walked with --recursive, and the nightly --preen.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

using Args = std::vector<std::string>;

BaseBuilder Sound(int count = 3) {
  BaseBuilder b;
  for (int i = 0; i < count; ++i) b.Add();
  return b;
}

BaseBuilder WrongCrc() {
  BaseBuilder b = Sound();
  b.SetUserCRC(2, 0x12345678u);
  return b;
}

BaseBuilder BrokenSignature() {
  BaseBuilder b = Sound();
  b.BreakSignature(2);
  return b;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

const std::string kClean3 = Summary({.total = 3});
const std::string kCrcReport = Line("Msg 2: index CRC minor error") + Summary({.total = 3, .invalid = 1});

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes the base's files under the names given (stem + each extension).
void WriteAs(const JamFiles& f, const std::string& stem, const std::string& jhr, const std::string& jdx,
             const std::string& jdt) {
  WriteFile(stem + jhr, f.jhr);
  if (!jdx.empty()) WriteFile(stem + jdx, f.jdx);
  WriteFile(stem + jdt, f.jdt);
}

std::string AfterTheBanner(const RunResult& r) {
  std::string rest;
  EXPECT_TRUE(AfterBanner(r.out, &rest)) << r.out;
  return rest;
}

// The names in `dir`, sorted; under a launcher (the Windows build under
// wine, where names ignore case and files the tool creates are named as
// the base was named) in upper case, to compare them in any case.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names = ListDir(dir);
  if (!UnderLauncher()) return names;
  for (std::string& n : names) n = Upper(n);
  std::sort(names.begin(), names.end());
  return names;
}

// AREA.JHR, AREA.JDX, AREA.JDT are checked and repaired whether the base is
// named through its directory, a list file, a name with its extension or
// its name in lower case; the backups follow the case of the .jhr.
TEST(SysopCli, UpperCaseNamesAreCheckedRepairedAndBackedUp) {
  TempDir dir;
  const std::string areas = dir / "areas";
  ASSERT_EQ(::mkdir(areas.c_str(), 0755), 0);
  const std::string list = dir / "areas.lst";
  WriteFile(list, areas + "/AREA\n");
  std::string at_list = "@";
  at_list += list;
  const struct {
    Args args;
    std::string name_line;
  } forms[] = {
      {{areas}, Line("Base: " + areas + "/AREA")},
      {{at_list}, Line("Base: " + areas + "/AREA")},
      {{areas + "/AREA.JHR"}, ""},
      {{areas + "/area"}, ""},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.args[0]);
    for (const std::string& name : ListDir(areas)) ::unlink((areas + "/" + name).c_str());
    WriteAs(WrongCrc().files(), areas + "/AREA", ".JHR", ".JDX", ".JDT");
    RunResult r = RunBasvet(form.args);
    EXPECT_EQ(AfterTheBanner(r), form.name_line + kCrcReport);
    EXPECT_EQ(r.err, "");
    Args fix = form.args;
    fix.push_back("/F");
    r = RunBasvet(fix);
    EXPECT_EQ(AfterTheBanner(r), form.name_line + kCrcReport);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(areas + "/AREA.JDX"), Bytes(Sound().files().jdx));
    EXPECT_EQ(NamesIn(areas), (std::vector<std::string>{"AREA.JDT", "AREA.JDX", "AREA.JDX.BAK", "AREA.JHR",
                                                        "AREA.JHR.BAK", "AREA.MANIFEST.BAK"}));
    if (!UnderLauncher()) {
      EXPECT_EQ(ReadFile(areas + "/AREA.JDX.BAK"), Bytes(WrongCrc().files().jdx));
    }
    // The restore finds the backups and their manifest by the same names.
    Args restore = form.args;
    restore.push_back("--restore");
    r = RunBasvet(restore);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("restored the backups, the repair is undone."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(areas + "/AREA.JDX"), Bytes(WrongCrc().files().jdx));
  }
}

// A mixed-case set is one base; a missing index is rebuilt under a name in
// the case of the .jhr. Two files whose names differ only in case (a.jhr
// and A.JHR) refuse the base, naming both, so that no file of one base is
// taken for the other's.
TEST(SysopCli, MixedCaseSetsAndNamesThatDifferOnlyInCase) {
  TempDir dir;
  WriteAs(WrongCrc().files(), dir / "Net", ".Jhr", ".JDX", ".jdt");
  RunResult r = RunBasvet({dir.path()});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + dir / "Net") + kCrcReport);

  const std::string lost = dir / "lost";
  ASSERT_EQ(::mkdir(lost.c_str(), 0755), 0);
  WriteAs(Sound().files(), lost + "/ECHO", ".JHR", "", ".JDT");
  r = RunBasvet({lost + "/ECHO.JHR", "/F"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Index file missing: rebuilt from the headers"), std::string::npos) << r.out;
  EXPECT_EQ(NamesIn(lost), (std::vector<std::string>{"ECHO.JDT", "ECHO.JDX", "ECHO.JDX.BAK", "ECHO.JHR", "ECHO.JHR.BAK",
                                                     "ECHO.MANIFEST.BAK"}));
  if (!UnderLauncher()) {
    EXPECT_EQ(ReadFile(lost + "/ECHO.JDX"), Bytes(Sound().files().jdx));
  }

  if (UnderLauncher()) return;  // Windows has no two names that differ only in case
  const std::string two = dir / "two";
  ASSERT_EQ(::mkdir(two.c_str(), 0755), 0);
  WriteAs(Sound().files(), two + "/A", ".JHR", ".JDX", ".JDT");
  WriteFile(two + "/a.jhr", Bytes(WrongCrc().files().jhr));
  r = RunBasvet({two, "--status"});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + two + "/A") + kCannotOpen + Line("Base: " + two + "/a") + kCannotOpen);
  const std::string both = ": more than one file has this name in some case: " + two + "/A.JHR, " + two + "/a.jhr";
  EXPECT_EQ(r.err,
            two + "/A.jhr" + both + " (rename all but one)\r\n" + two + "/a.jhr" + both + " (rename all but one)\r\n");
  EXPECT_EQ(r.status, 8);
}

// --recursive over one directory per network: every base below, in path
// order, each with its own outcome, the status bits of all; symbolic links
// to directories are not followed, so a link back up the tree loops not.
TEST(SysopCli, RecursiveWalksEveryBaseBelowWithItsOwnOutcome) {
  TempDir dir;
  const std::string fido = dir / "fido";
  for (const char* sub : {"", "/net1", "/net1/local", "/net2", "/empty"})
    ASSERT_EQ(::mkdir((fido + sub).c_str(), 0755), 0);
  WriteAs(WrongCrc().files(), fido + "/net1/AREA", ".JHR", ".JDX", ".JDT");
  Sound().WriteFiles(fido + "/net1/local/sysop");
  BrokenSignature().WriteFiles(fido + "/net2/echo");
  WriteFile(fido + "/net2/gone.jhr", Bytes(Sound().files().jhr));  // no .jdt
  Sound().WriteFiles(fido + "/top");
  if (!UnderLauncher()) {
    ASSERT_EQ(::symlink("../..", (fido + "/net1/local/up").c_str()), 0);
    ASSERT_EQ(::symlink("net2", (fido + "/alias").c_str()), 0);
  }
  const std::string echo_report = Line("Msg 2: corrupted header") + Summary({.total = 3, .corrupted = 1, .chains = 1});
  const std::string walked = Line("Base: " + fido + "/net1/AREA") + kCrcReport +
                             Line("Base: " + fido + "/net1/local/sysop") + kClean3 +
                             Line("Base: " + fido + "/net2/echo") + echo_report + Line("Base: " + fido + "/net2/gone") +
                             kCannotOpen + Line("Base: " + fido + "/top") + kClean3;
  RunResult r = RunBasvet({"-r", fido, "--status"});
  EXPECT_EQ(AfterTheBanner(r), walked);
  EXPECT_EQ(r.err.rfind(fido + "/net2/gone.jdt: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 4 | 8);
  r = RunBasvet({fido});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + fido + "/top") + kClean3) << "one level without it";

  // The nightly run over the tree: what preen mends leaves no line, the rest
  // is reported with what needs a hand.
  r = RunBasvet({fido, "--recursive", "--preen", "--quiet"});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + fido + "/net2/echo") + echo_report.substr(0, echo_report.size() - 2) +
                                   Line("--preen wrote nothing: corrupted-header needs a look; run /F by hand.") +
                                   "\r\n" + Line("Base: " + fido + "/net2/gone") + kCannotOpen);
  EXPECT_EQ(r.status, 1 | 4 | 8);
  EXPECT_EQ(ReadFile(fido + "/net1/AREA.JDX"), Bytes(Sound().files().jdx));
  EXPECT_EQ(ReadFile(fido + "/net2/echo.jhr"), Bytes(BrokenSignature().files().jhr));
  EXPECT_FALSE(FileExists(fido + "/net2/echo.jhr.bak"));
}

// The nightly run on one area: preen mends what a tosser leaves every day
// silently (status 1), the next night has nothing to do (status 0), and a
// damaged header stops it: nothing written, the report, status 4.
TEST(SysopCli, PreenQuietIsSilentOnAGoodNightAndSpeaksOnABadOne) {
  TempDir dir;
  const std::string base = dir / "area";
  WrongCrc().WriteFiles(base);
  RunResult r = RunBasvet({base, "--preen", "--quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(Sound().files().jdx));
  EXPECT_EQ(ReadFile(base + ".jdx.bak"), Bytes(WrongCrc().files().jdx));
  r = RunBasvet({base, "--preen", "--quiet"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  BaseBuilder bad = WrongCrc();
  bad.BreakSignature(3);
  bad.WriteFiles(base);
  r = RunBasvet({base, "--preen", "--quiet"});
  EXPECT_EQ(AfterTheBanner(r),
            Line("Msg 2: index CRC minor error") + Line("Msg 3: corrupted header") +
                Summary({.total = 3, .corrupted = 1, .chains = 1, .invalid = 1})
                    .substr(0, Summary({.total = 3, .corrupted = 1, .chains = 1, .invalid = 1}).size() - 2) +
                Line("--preen wrote nothing: corrupted-header needs a look; run /F by hand.") + "\r\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(ReadFile(base + ".jhr"), Bytes(bad.files().jhr));
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(bad.files().jdx));
  EXPECT_EQ(ReadFile(base + ".jdx.bak"), Bytes(WrongCrc().files().jdx)) << "the last night's backups stay";
}

}  // namespace
}  // namespace basvet::testing
