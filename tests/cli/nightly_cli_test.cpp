// The nightly run of a system with many areas, on the built tool: several
// bases per run with mixed outcomes and their status, a directory and a list
// file, --quiet and --verbose, a base named by one of its files, --wait, and
// a run killed between its two backups.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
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

// A sound base with deleted messages, as a JAM writer leaves it: header
// marked deleted, index record wiped.
BaseBuilder WithDeleted() {
  BaseBuilder b;
  for (int i = 1; i <= 5; ++i) {
    Message m;
    m.deleted = i == 2 || i == 4;
    b.Add(m);
  }
  b.WipeIndex(2);
  b.WipeIndex(4);
  return b;
}

BaseBuilder WrongCrc() {
  BaseBuilder b = Sound();
  b.SetUserCRC(2, 0x12345678u);
  return b;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

const std::string kClean3 = Summary({.total = 3});
const std::string kCrcReport = Line("Msg 2: index CRC minor error") + Summary({.total = 3, .invalid = 1});

std::string Reason(int error) { return std::strerror(error); }

// The report after the banner; the banner must be there, once.
std::string AfterTheBanner(const RunResult& r) {
  std::string rest;
  EXPECT_TRUE(AfterBanner(r.out, &rest)) << r.out;
  EXPECT_EQ(rest.find(kBannerStart), std::string::npos) << "a second banner";
  return rest;
}

// Clean, damaged, missing, locked and unwritable bases in one run: each
// gets its report under its name, the others go on after a failure, and
// the status is the first failure's, or with --status the bits of all.
TEST(NightlyCli, SeveralBasesWithMixedOutcomes) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b", c = dir / "c", d = dir / "d";
  Sound().WriteFiles(a);
  WrongCrc().WriteFiles(b);
  WrongCrc().WriteFiles(d);

  RunResult r = RunBasvet({a, b, c});
  EXPECT_EQ(AfterTheBanner(r),
            Line("Base: " + a) + kClean3 + Line("Base: " + b) + kCrcReport + Line("Base: " + c) + kCannotOpen);
  EXPECT_EQ(r.err.rfind(c + ".jhr: ", 0), 0u) << r.err;
  EXPECT_EQ(r.status, 1);
  r = RunBasvet({a, b, c, "--status"});
  EXPECT_EQ(r.status, 4 | 8);
  r = RunBasvet({a, b, "--status"});
  EXPECT_EQ(r.status, 4);
  r = RunBasvet({a, "--status"});
  EXPECT_EQ(r.status, 0);

  // With /F: "a" needs nothing, "b" is repaired, "d" is locked by another
  // program, "e" lies in a directory where no backup can be made.
  const bool unprivileged = !UnderLauncher();  // permissions need the tool as a native process
  const std::string sub = dir / "ro";
  const std::string e = sub + "/e";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  WrongCrc().WriteFiles(e);
  Args args{a, b, d};
  if (unprivileged) {
    args.push_back(e);
    GiveToRunner(dir.path(), 0755);
    for (const std::string& base : {a, b, d, e})
      for (const char* ext : kExts) GiveToRunner(base + ext, 0644);
    GiveToRunner(sub, 0555);
  }
  args.push_back("/F");
  Background holder(LOCK_HELPER_EXE, {d + ".jhr"});
  ASSERT_EQ(holder.ReadLine(), "locked");
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status ? "--status" : "plain");
    for (const std::string& base : {a, b})
      WriteFile(base + ".jdx", base == a ? Bytes(Sound().files().jdx) : Bytes(WrongCrc().files().jdx));
    Args with = args;
    if (status) with.push_back("--status");
    r = RunBasvet(with, unprivileged ? Unprivileged() : RunOptions());
    std::string expected =
        Line("Base: " + a) + kClean3 + Line("Base: " + b) + kCrcReport + Line("Base: " + d) + kCannotOpen;
    if (unprivileged) expected += Line("Base: " + e) + Line("Msg 2: index CRC minor error");
    EXPECT_EQ(AfterTheBanner(r), expected);
    std::string err = d + ".jhr: locked by another program\r\n";
    if (unprivileged)
      err += "Runtime error " + std::to_string(EACCES) + " at creating a backup of " + e + ".jdx: " + Reason(EACCES) +
             "\r\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, status ? 1 | 8 : 1);
    EXPECT_EQ(ReadFile(b + ".jdx"), Bytes(Sound().files().jdx)) << "b is repaired";
    EXPECT_EQ(ReadFile(b + ".jdx.bak"), Bytes(WrongCrc().files().jdx));
    EXPECT_FALSE(FileExists(a + ".jdx.bak")) << "a needs nothing";
    EXPECT_EQ(ReadFile(d + ".jdx"), Bytes(WrongCrc().files().jdx)) << "d is locked";
    EXPECT_EQ(ReadFile(e + ".jdx"), Bytes(WrongCrc().files().jdx)) << "e cannot be backed up";
    ::unlink((b + ".jdx.bak").c_str());
    ::unlink((b + ".jhr.bak").c_str());
  }
  EXPECT_EQ(holder.Finish(), 0);
}

// A directory stands for every base in it, a list file for the names in
// it; names hold blanks; every base gets a name line, also when there is
// only one.
TEST(NightlyCli, ADirectoryAndAListFile) {
  TempDir dir;
  const std::string areas = dir / "fido areas";
  ASSERT_EQ(::mkdir(areas.c_str(), 0755), 0);
  WrongCrc().WriteFiles(areas + "/net mail");
  WithDeleted().WriteFiles(areas + "/echo");
  WriteFile(areas + "/readme.txt", std::string("not a base"));
  const std::string deleted_clean = Summary({.total = 5});

  RunResult r = RunBasvet({areas});
  EXPECT_EQ(AfterTheBanner(r),
            Line("Base: " + areas + "/echo") + deleted_clean + Line("Base: " + areas + "/net mail") + kCrcReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(RunBasvet({areas, "--status"}).status, 4);

  // Relative names in the list are relative to the working directory.
  const std::string list = dir / "areas.lst";
  WriteFile(list,
            "# the areas of this system\r\n"
            "fido areas/echo\r\n"
            "\r\n"
            "; fido areas/old is gone\r\n"
            "  fido areas/net mail.jhr  \r\n");
  std::string at_list = "@";  // appended, not "@" + list: g++ 12 warns falsely on that
  at_list += list;
  r = RunBasvet({at_list}, RunOptions().Cwd(dir.path()));
  EXPECT_EQ(AfterTheBanner(r),
            Line("Base: fido areas/echo") + deleted_clean + Line("Base: fido areas/net mail") + kCrcReport);
  EXPECT_EQ(r.status, 0);

  // A directory without bases and a list file that is not there are bases
  // that could not be examined; the others go on.
  const std::string empty = dir / "empty";
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  std::string at_none = "@";
  at_none += dir / "none.lst";
  r = RunBasvet({empty, at_none, areas + "/echo", "--status"});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + empty) + kCannotOpen + Line("Base: " + at_none) + kCannotOpen +
                                   Line("Base: " + areas + "/echo") + deleted_clean);
  EXPECT_EQ(r.err.rfind(empty + ": no JAM base (no .jhr file) in this directory\r\n" + dir / "none.lst: ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.status, 8);
}

// The nightly loop of the README: --status --quiet over all areas prints
// nothing on a clean night (deleted messages included) and exactly the
// report of an area that needs something otherwise.
TEST(NightlyCli, QuietIsSilentOnCleanBases) {
  TempDir dir;
  Sound().WriteFiles(dir / "a");
  WithDeleted().WriteFiles(dir / "b");
  for (const Args& args : {Args{dir.path(), "--status", "--quiet"}, Args{dir / "b", "--quiet", "/D"},
                           Args{dir.path(), "--quiet", "/F", "--status"}}) {
    const RunResult r = RunBasvet(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(ListDir(dir.path()).size(), 6u) << "no backup made";

  WrongCrc().WriteFiles(dir / "c");
  RunResult r = RunBasvet({dir.path(), "--status", "--quiet"});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + dir / "c") + kCrcReport);
  EXPECT_EQ(r.status, 4);
  r = RunBasvet({dir.path(), "--status", "--quiet", "/F"});
  EXPECT_EQ(AfterTheBanner(r), Line("Base: " + dir / "c") + kCrcReport);
  EXPECT_EQ(r.status, 1);
  r = RunBasvet({dir.path(), "--status", "--quiet", "/F"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

// A lost header whose record was wiped is attached again without a line of
// the default report; --verbose names it, and the status says that /F
// would write. With /F --verbose also names the backups and what it wrote.
TEST(NightlyCli, VerboseNamesAReattachedLostHeader) {
  TempDir dir;
  const std::string base = dir / "base";
  BaseBuilder lost = Sound();
  lost.WipeIndex(2);
  lost.WriteFiles(base);

  RunResult r = RunBasvet({base});
  EXPECT_EQ(AfterTheBanner(r), kClean3);
  r = RunBasvet({base, "--status"});
  EXPECT_EQ(r.status, 4);
  r = RunBasvet({base, "--verbose"});
  EXPECT_EQ(AfterTheBanner(r), Line("Msg 2: lost header attached to its index record") +
                                   kClean3.substr(0, kClean3.size() - 2) +
                                   Line("         1 reported: lost-header-attached") + "\r\n");
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(lost.files().jdx)) << "nothing written without /F";

  r = RunBasvet({base, "--verbose", "/F", "--status"});
  const std::string jdx_size = std::to_string(lost.files().jdx.size());
  EXPECT_EQ(AfterTheBanner(r),
            Line("Msg 2: lost header attached to its index record") + Line("Saved the backup " + base + ".jdx.bak") +
                Line("Saved the backup " + base + ".jhr.bak") + Line("Saved the manifest " + base + ".manifest.bak") +
                Line("Wrote " + base + ".jdx: 1 page, " + jdx_size + " bytes") + kClean3.substr(0, kClean3.size() - 2) +
                Line("         1 reported: lost-header-attached") + "\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(Sound().files().jdx));
  EXPECT_EQ(ReadFile(base + ".jhr"), Bytes(lost.files().jhr)) << "nothing differed in the .jhr";
}

// Base.jhr, Base.jdx and Base.jdt name the base Base, unless Base.jhr.jhr
// exists (a base named "Base.jhr").
TEST(NightlyCli, ABaseNamedByOneOfItsFiles) {
  TempDir dir;
  Sound().WriteFiles(dir / "base");
  for (const char* ext : kExts) {
    const RunResult r = RunBasvet({dir / "base" + ext});
    EXPECT_EQ(AfterTheBanner(r), kClean3) << ext;
    EXPECT_EQ(r.status, 0);
  }
  WrongCrc().WriteFiles(dir / "base.jhr");  // base.jhr.jhr, base.jhr.jdx, base.jhr.jdt
  const RunResult r = RunBasvet({dir / "base.jhr"});
  EXPECT_EQ(AfterTheBanner(r), kCrcReport);
}

// --wait=SECONDS: a repair waits for another program's lock until it is
// released, or until the time has passed.
TEST(NightlyCli, ARepairWaitsForTheLock) {
  TempDir dir;
  const std::string base = dir / "base";
  WrongCrc().WriteFiles(base);
  using Clock = std::chrono::steady_clock;
  {
    Background holder(LOCK_HELPER_EXE, {base + ".jhr"});
    ASSERT_EQ(holder.ReadLine(), "locked");
    const auto start = Clock::now();
    const RunResult r = RunBasvet({base, "/F", "--wait=1"});
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(AfterTheBanner(r), kCannotOpen);
    EXPECT_EQ(r.err, base + ".jhr: locked by another program (waited 1 s)\r\n");
    EXPECT_EQ(r.status, 1);
    std::thread release([&holder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      holder.Finish();
    });
    const RunResult waited = RunBasvet({base, "/F", "--wait=60"});
    release.join();
    EXPECT_EQ(AfterTheBanner(waited), kCrcReport);
    EXPECT_EQ(waited.err, "");
    EXPECT_EQ(waited.status, 0);
  }
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(Sound().files().jdx));
}

// A run killed between its two backups (here by the file size limit while
// it copies the .jhr) leaves no pair of backups made by two runs: the old
// pair was removed first, the new .jdx backup stands alone, and the base
// was not written. The next /F on the base removes the temporary file the
// killed run left, never another base's, and makes a complete pair.
TEST(NightlyCli, AKillBetweenTheTwoBackupsLeavesNoMixedPair) {
  TempDir dir;
  const std::string base = dir / "base";
  const BaseBuilder damaged = WrongCrc();
  damaged.WriteFiles(base);
  WriteFile(base + ".jhr.bak", std::string("the .jhr of an earlier night"));
  WriteFile(base + ".jdx.bak", std::string("the .jdx of an earlier night"));
  const std::string other_leftover = dir / ".other.bvtmp-jhr.tmp1.0";  // another base's
  WriteFile(other_leftover, std::string("x"));
  const std::string& jhr = Bytes(damaged.files().jhr);
  const std::string& jdx = Bytes(damaged.files().jdx);
  ASSERT_LT(jdx.size() + 100, jhr.size());

  RunResult r = RunBasvet({base, "/F"}, RunOptions().KilledPastFileSize(jdx.size() + 100));
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + SIGXFSZ);
  EXPECT_EQ(ReadFile(base + ".jdx.bak"), jdx);
  EXPECT_FALSE(FileExists(base + ".jhr.bak"));
  EXPECT_EQ(ReadFile(base + ".jhr"), jhr);
  EXPECT_EQ(ReadFile(base + ".jdx"), jdx);
  std::vector<std::string> leftovers;
  for (const std::string& name : ListDir(dir.path()))
    if (name.rfind(".base.bvtmp-jhr", 0) == 0) leftovers.push_back(name);
  ASSERT_EQ(leftovers.size(), 1u) << "the killed run's temporary file";

  r = RunBasvet({base, "/F", "--verbose"});
  EXPECT_NE(r.out.find(Line("Removed a temporary file left by an interrupted run: " + dir / leftovers[0])),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(base + ".jdx.bak"), jdx);
  EXPECT_EQ(ReadFile(base + ".jhr.bak"), jhr);
  EXPECT_EQ(ReadFile(base + ".jdx"), Bytes(Sound().files().jdx));
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{".other.bvtmp-jhr.tmp1.0", "base.jdt", "base.jdx", "base.jdx.bak", "base.jhr",
                                      "base.jhr.bak", "base.manifest.bak"}));
}

}  // namespace
}  // namespace basvet::testing
