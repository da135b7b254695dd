// The run skeleton seen from outside: the command line, the summary, the /D
// size line, a base that cannot be loaded, and the run-time error report,
// all on the built executable and compared byte for byte.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

using Args = std::vector<std::string>;

std::string Reason(int error) { return std::strerror(error); }

// Standard error after a failed load: one line naming the file and the OS's
// own text for `error`. A build for another system, run through a launcher,
// words its reasons its own way; there only the form of the line is checked.
void ExpectLoadError(const std::string& err, const std::string& path, int error) {
  if (!UnderLauncher()) {
    EXPECT_EQ(err, path + ": " + Reason(error) + "\r\n");
    return;
  }
  EXPECT_EQ(err.rfind(path + ": ", 0), 0u) << err;
  EXPECT_GT(err.size(), path.size() + 4) << "no reason: " << err;
  EXPECT_EQ(err.find("\r\n"), err.size() - 2) << "one line: " << err;
}

// No argument, or one of the help forms alone: the usage text (the five
// lines it always had, then the options), exit status 0, nothing opened.
// --version prints the banner line alone.
TEST(DriverCliUsage, NoArgumentOrHelpPrintsTheUsageAndOpensNothing) {
  TempDir dir;
  const std::string five =
      "Usage: Basvet.Exe BaseName [/H] [/U] [/F]\r\n"
      "  BaseName - name of JAM base w/o ext\r\n"
      "  /U       - undelete all deleted messages\r\n"
      "  /F       - fix errors\r\n"
      "  /D       - debug output\r\n";
  std::string usage;
  for (const Args& args : {Args{}, Args{"--help"}, Args{"-h"}, Args{"-?"}, Args{"/?"}, Args{"base", "--help"}}) {
    SCOPED_TRACE(args.empty() ? "no argument" : args.back());
    const RunResult r = RunBasvet(args, RunOptions().Cwd(dir.path()));
    std::string rest;
    ASSERT_TRUE(AfterBanner(r.out, &rest)) << r.out;
    EXPECT_EQ(rest.rfind(five, 0), 0u) << rest;
    for (const char* option : {"@FILE", "--status", "--quiet", "--verbose", "--wait=", "--version"})
      EXPECT_NE(rest.find(option, five.size()), std::string::npos) << option;
    if (usage.empty()) usage = rest;
    EXPECT_EQ(rest, usage) << "every help form prints the same text";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
  const RunResult r = RunBasvet({"--version"}, RunOptions().Cwd(dir.path()));
  std::string rest;
  EXPECT_TRUE(AfterBanner(r.out, &rest)) << r.out;
  EXPECT_EQ(rest, "");
  EXPECT_EQ(r.status, 0);

  // Options without a base name: the usage text, as a usage error.
  for (const Args& args : {Args{"--quiet"}, Args{"--status", "--verbose"}}) {
    const RunResult u = RunBasvet(args, RunOptions().Cwd(dir.path()));
    EXPECT_TRUE(AfterBanner(u.out, &rest));
    EXPECT_EQ(rest, usage);
    EXPECT_EQ(u.status, args[0] == "--status" ? 16 : 2);
  }
}

using DriverCli = CliTest;

TEST_F(DriverCli, SoundBaseOfThreeMessagesGivesTheBareSummary) {
  WriteBase(3);
  const RunResult r = Check({});
  EXPECT_EQ(Body(r),
            "\r\n"
            "         3 messages total in base.\r\n"
            "         0 corrupted headers in 0 chains.\r\n"
            "\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ExpectUntouched();
}

TEST_F(DriverCli, DebugPrintsTheSizeLineRightAfterLoading) {
  WriteBase(3);
  const RunResult r = Check({"/D"});
  const std::string size_line = "JDXnum = 3 JHRSize = " + Hex8(static_cast<uint32_t>(files_.jhr.size())) +
                                " JDTSize = " + Hex8(static_cast<uint32_t>(files_.jdt.size())) + "\r\n";
  EXPECT_EQ(Body(r), size_line + Summary({.total = 3}));
  EXPECT_EQ(r.status, 0);
  ExpectUntouched();
}

// Switches are matched without regard to case; any other two-byte argument
// starting with "/" is accepted and changes nothing. Each case runs on a
// fresh sound base, so the output and the files show which flags took hold.
TEST_F(DriverCli, AcceptedSwitchesAndTheirEffects) {
  struct Case {
    Args switches;
    bool undelete, fix, debug;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{"/U"}, true, false, false},
      {{"/u"}, true, false, false},
      {{"/F"}, false, true, false},
      {{"/f"}, false, true, false},
      {{"/D"}, false, false, true},
      {{"/d"}, false, false, true},
      {{"/H"}, false, false, false},
      {{"/h"}, false, false, false},
      {{"/X"}, false, false, false},
      {{"/?"}, false, false, false},
      {{"//"}, false, false, false},
      {{"/U", "/U", "/F"}, true, true, false},
      {{"/F", "/U"}, true, true, false},
      {{"/d", "/X", "/u", "/f", "/H"}, true, true, true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& s : c.switches) label += s + " ";
    SCOPED_TRACE("switches: " + label);
    WriteBase(3);
    const RunResult r = Check(c.switches);
    std::string expected;
    if (c.debug)
      expected += SizeLine(3, static_cast<uint32_t>(files_.jhr.size()), static_cast<uint32_t>(files_.jdt.size()));
    expected += Summary({.total = 3, .undelete = c.undelete});
    EXPECT_EQ(Body(r), expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A sound base needs nothing: /F writes nothing and makes no backup.
    ExpectUntouched();
  }
}

// An argument that starts with "-" and is no option ends the run before
// anything is loaded, wherever it stands: the base is not opened (a
// missing one is not reported) and /F before it writes nothing. Standard
// error names the argument.
TEST_F(DriverCli, WrongOptionEndsTheRunBeforeLoading) {
  WriteBase(3);
  const struct {
    Args switches;
    std::string refused;
  } cases[] = {
      {{"-U"}, "-U"},
      {{""}, ""},
      {{"/F", "/D", "-U"}, "-U"},
      {{"/F", "--fix"}, "--fix"},
      {{"--wait=later", "/F"}, "--wait=later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("refused: '" + c.refused + "'");
    for (const std::string& name : {base_, dir_ / "missing"}) {
      for (const bool status : {false, true}) {
        Args args{name};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        if (status) args.push_back("--status");
        const RunResult r = RunBasvet(args);
        EXPECT_EQ(Body(r), kWrongOption);
        EXPECT_EQ(r.err.rfind("\"" + c.refused + "\": ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << "one line: " << r.err;
        EXPECT_EQ(r.status, status ? 16 : 2);
      }
    }
  }
  ExpectUntouched();
}

// Switches run together ("/UF") are a wrong option, named on standard
// error, and nothing is loaded. A path is a base name whether or not it
// exists ("/no/such/area" is one base that cannot be opened, the others
// go on), and so is a name that is no switch ("U"), relative to the
// working directory.
TEST_F(DriverCli, SwitchesRunTogetherAreAWrongOptionAndPathsAreBaseNames) {
  WriteBase(3);
  for (const bool status : {false, true}) {
    Args args{base_, "/UF"};
    if (status) args.push_back("--status");
    const RunResult r = RunBasvet(args);
    EXPECT_EQ(Body(r), kWrongOption);
    EXPECT_EQ(r.err.rfind("\"/UF\": no such switch", 0), 0u) << r.err;
    EXPECT_EQ(r.status, status ? 16 : 2);
  }
  const std::string missing = dir_ / "no/such/area";
  WriteFile(dir_ / "U.jhr", ReadFile(base_ + ".jhr"));
  WriteFile(dir_ / "U.jdx", ReadFile(base_ + ".jdx"));
  WriteFile(dir_ / "U.jdt", ReadFile(base_ + ".jdt"));
  const RunResult r = RunBasvet({base_, missing, "U", "/F"}, RunOptions().Cwd(dir_.path()));
  EXPECT_EQ(Body(r), "Base: " + base_ + "\r\n" + Summary({.total = 3}) + "Base: " + missing + "\r\n" + kCannotOpen +
                         "Base: U\r\n" + Summary({.total = 3}));
  ExpectLoadError(r.err, missing + ".jhr", ENOENT);
  EXPECT_EQ(r.status, 1);
  for (const char* ext : kExts) ::unlink((dir_ / (std::string("U") + ext)).c_str());
  ExpectUntouched();
}

// Argument 1 is the base name even when it looks like a switch or an
// option, when it names an existing base, or when no other base is named;
// otherwise a switch may come first.
TEST_F(DriverCli, FirstArgumentIsTheBaseNameWhenItNamesOne) {
  WriteBase(3);
  const RunOptions in_dir = RunOptions().Cwd(dir_.path());
  RunResult r = RunBasvet({"/U", "base"}, in_dir);  // no base "/U": the switch
  EXPECT_EQ(Body(r), Summary({.total = 3, .undelete = true}));
  EXPECT_EQ(r.status, 0);

  r = RunBasvet({"/U", "/F"}, in_dir);  // no other base name: "/U" is the base, as always
  EXPECT_EQ(Body(r), kCannotOpen);
  ExpectLoadError(r.err, "/U.jhr", ENOENT);
  EXPECT_EQ(r.status, 1);

  // A relative base name is taken from the working directory.
  r = RunBasvet({"base"}, in_dir);
  EXPECT_EQ(Body(r), Summary({.total = 3}));
  EXPECT_EQ(r.status, 0);
  ExpectUntouched();

  // Bases named like a help form and like an option.
  for (const std::string name : {"-h", "--status"}) {
    for (const char* ext : kExts) WriteFile(dir_ / (name + ext), ReadFile(base_ + ext));
    r = RunBasvet({name}, in_dir);
    EXPECT_EQ(Body(r), Summary({.total = 3})) << name;
    EXPECT_EQ(r.status, 0);
    for (const char* ext : kExts) ::unlink((dir_ / (name + ext)).c_str());
  }
}

// Any one of the three files missing: the base is not loaded, with and
// without /F; one line on standard error names the file and the reason.
TEST_F(DriverCli, MissingFileIsReportedAndNothingIsWritten) {
  for (const char* missing : {".jhr", ".jdt"}) {
    for (const Args& switches : {Args{}, Args{"/F"}, Args{"/F", "/D"}}) {
      SCOPED_TRACE(std::string("missing ") + missing + (switches.empty() ? "" : " with /F"));
      WriteBase(3);
      ASSERT_EQ(::unlink((base_ + missing).c_str()), 0);
      const RunResult r = Check(switches);
      EXPECT_EQ(Body(r), kCannotOpen);
      ExpectLoadError(r.err, base_ + missing, ENOENT);
      EXPECT_EQ(r.status, 1);
      for (const char* ext : kExts) {
        if (ext == missing) continue;
        const std::vector<uint8_t>& before = std::string(ext) == ".jhr"   ? files_.jhr
                                             : std::string(ext) == ".jdx" ? files_.jdx
                                                                          : files_.jdt;
        EXPECT_EQ(ReadFile(base_ + ext), Bytes(before)) << ext;
      }
      EXPECT_EQ(ListDir(dir_.path()).size(), 2u) << "backup or temporary file left behind";
    }
  }
}

// A missing .jdx is rebuilt from the headers. A check says so and writes
// nothing; /F creates the .jdx with the permissions of the .jhr, and an
// empty .jdx.bak stands for the missing file among the backups.
TEST_F(DriverCli, MissingIndexIsRebuiltAndCreatedWithTheModeOfTheHeaderFile) {
  WriteBase(3);
  ASSERT_EQ(::unlink((base_ + ".jdx").c_str()), 0);
  ASSERT_EQ(::chmod((base_ + ".jhr").c_str(), 0640), 0);
  const std::string report = Line("Index file missing: rebuilt from the headers") +
                             Line("Msg 1: lost index record added") + Line("Msg 2: lost index record added") +
                             Line("Msg 3: lost index record added") + Summary({.total = 3});
  RunResult r = Check({});
  EXPECT_EQ(Body(r), report);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(FileExists(base_ + ".jdx")) << "a check created the .jdx";
  EXPECT_EQ(Check({"--status"}).status, 4);

  r = Check({"/F"});
  EXPECT_EQ(Body(r), report);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(base_ + ".jdx"), Bytes(files_.jdx));
  // Windows files have no such mode: a new file takes its directory's
  // protection there.
  struct stat st;
  ASSERT_EQ(::stat((base_ + ".jdx").c_str(), &st), 0);
  if (!UnderLauncher()) {
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), "");
  EXPECT_EQ(ReadFile(base_ + ".jhr.bak"), Bytes(files_.jhr));

  r = Check({"/F", "--status"});
  EXPECT_EQ(Body(r), Summary({.total = 3}));
  EXPECT_EQ(r.status, 0) << "nothing left to write";
}

// A base file that exists but cannot be read: a directory in its place (any
// user), or a file without read permission (checked as an unprivileged user,
// for whom permission bits apply).
TEST_F(DriverCli, UnreadableFileIsReportedWithItsReason) {
  for (const char* bad : kExts) {
    SCOPED_TRACE(std::string("directory as ") + bad);
    WriteBase(3);
    ASSERT_EQ(::unlink((base_ + bad).c_str()), 0);
    ASSERT_EQ(::mkdir((base_ + bad).c_str(), 0755), 0);
    for (const Args& switches : {Args{}, Args{"/F"}}) {
      const RunResult r = Check(switches);
      EXPECT_EQ(Body(r), kCannotOpen);
      ExpectLoadError(r.err, base_ + bad, EISDIR);
      EXPECT_EQ(r.status, 1);
    }
    ASSERT_EQ(::rmdir((base_ + bad).c_str()), 0);
  }

  if (UnderLauncher()) return;  // permissions need the tool as a native process
  GiveToRunner(dir_.path(), 0755);
  for (const char* bad : kExts) {
    SCOPED_TRACE(std::string("no read permission on ") + bad);
    WriteBase(3);
    for (const char* ext : kExts) GiveToRunner(base_ + ext, ext == bad ? 0200 : 0644);
    for (const Args& switches : {Args{}, Args{"/F"}}) {
      const RunResult r = Check(switches, Unprivileged());
      EXPECT_EQ(Body(r), kCannotOpen);
      EXPECT_EQ(r.err, base_ + bad + ": " + Reason(EACCES) + "\r\n");
      EXPECT_EQ(r.status, 1);
    }
    for (const char* ext : kExts) GiveToRunner(base_ + ext, 0644);
    ExpectUntouched();
  }
}

// Checking needs read access only; repairing needs write access to the .jhr
// and the .jdx (and refuses at load without it), never to the .jdt.
TEST_F(DriverCli, ReadOnlyBaseIsCheckedButNotRepaired) {
  if (UnderLauncher()) GTEST_SKIP() << "needs the tool as a native process";
  GiveToRunner(dir_.path(), 0755);
  for (const char* read_only : kExts) {
    SCOPED_TRACE(std::string("read-only ") + read_only);
    WriteBase(3);
    for (const char* ext : kExts) GiveToRunner(base_ + ext, ext == read_only ? 0444 : 0644);

    RunResult r = Check({}, Unprivileged());
    EXPECT_EQ(Body(r), Summary({.total = 3}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ExpectUntouched();

    r = Check({"/F"}, Unprivileged());
    if (std::string(read_only) == ".jdt") {
      EXPECT_EQ(Body(r), Summary({.total = 3}));  // sound: nothing to write
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(Body(r), kCannotOpen);
      EXPECT_EQ(r.err, base_ + read_only + ": " + Reason(EACCES) + "\r\n");
      EXPECT_EQ(r.status, 1);
    }
    ExpectUntouched();
    GiveToRunner(base_ + read_only, 0644);
  }
}

// Three empty files are a base of no messages; a .jdx of fewer than eight
// bytes holds no record.
TEST_F(DriverCli, EmptyFilesAreABaseWithoutMessages) {
  struct Case {
    size_t jdx_bytes;
    Args switches;
  };
  const Case cases[] = {{0, {}}, {0, {"/D"}}, {0, {"/F", "/D"}}, {7, {"/D"}}, {7, {"/F"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.jdx_bytes) + "-byte .jdx, " + std::to_string(c.switches.size()) + " switches");
    WriteBase(JamFiles{{}, std::vector<uint8_t>(c.jdx_bytes, 0xFF), {}});
    const auto given = [&](const char* sw) {
      return std::find(c.switches.begin(), c.switches.end(), sw) != c.switches.end();
    };
    const bool debug = given("/D");
    const bool fix = given("/F");
    const RunResult r = Check(c.switches);
    // The one chain over all messages holds none here: no corrupted chain.
    EXPECT_EQ(Body(r), (debug ? SizeLine(0, 0, 0) : "") + Summary({}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A partial record is the one thing /F changes here.
    if (fix && c.jdx_bytes % 8 != 0) {
      EXPECT_EQ(ReadFile(base_ + ".jhr"), "");
      EXPECT_EQ(ReadFile(base_ + ".jdx"), "");  // the partial record is left out
      EXPECT_EQ(ReadFile(base_ + ".jhr.bak"), "");
      EXPECT_EQ(ReadFile(base_ + ".jdx.bak"), Bytes(files_.jdx));
      EXPECT_EQ(ReadFile(base_ + ".jdt"), "");
      ASSERT_EQ(::unlink((base_ + ".jhr.bak").c_str()), 0);
      ASSERT_EQ(::unlink((base_ + ".jdx.bak").c_str()), 0);
    } else {
      ExpectUntouched();
    }
  }
}

// The file names are the base name plus the extension, whatever the length:
// a base name of 300 bytes works, and a name whose files would exceed the
// 255-byte limit of a name component is refused rather than cut (a cut name
// would lose its extension and make the three files one).
TEST(DriverCliNames, LongBaseNames) {
  TempDir dir;
  // 300 bytes: the scratch directory, a subdirectory, a 200-byte file name.
  const std::string sub = dir / std::string(300 - dir.path().size() - 2 - 200, 'd');
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string name300 = sub + "/" + std::string(200, 'b');
  ASSERT_EQ(name300.size(), 300u);

  // A wrong receiver CRC: something for /F to write.
  BaseBuilder b;
  for (int i = 0; i < 3; ++i) b.Add();
  b.SetUserCRC(2, 0x12345678u);
  const std::string report = Line("Msg 2: index CRC minor error") + Summary({.total = 3, .invalid = 1});
  b.WriteFiles(name300);
  RunResult r = RunBasvet({name300, "/F"});
  std::string rest;
  EXPECT_TRUE(AfterBanner(r.out, &rest));
  EXPECT_EQ(rest, report);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const JamFiles& f = b.files();
  EXPECT_EQ(ReadFile(name300 + ".jhr.bak"), std::string(f.jhr.begin(), f.jhr.end()));
  EXPECT_EQ(ReadFile(name300 + ".jdx.bak"), std::string(f.jdx.begin(), f.jdx.end()));

  // The longest file name component whose ".jhr" still fits.
  const std::string name251 = sub + "/" + std::string(251, 'c');
  b.WriteFiles(name251);
  r = RunBasvet({name251});
  EXPECT_TRUE(AfterBanner(r.out, &rest));
  EXPECT_EQ(rest, report);
  EXPECT_EQ(r.status, 0);
  // Its backup names are longer than a name component may be. Repairing
  // must then either work with complete backups or stop before writing.
  const std::vector<std::string> before = ListDir(sub);
  r = RunBasvet({name251, "/F"});
  if (r.status == 0) {
    EXPECT_EQ(ReadFile(name251 + ".jhr.bak"), std::string(f.jhr.begin(), f.jhr.end()));
  } else {
    EXPECT_EQ(r.err.rfind("Runtime error " + std::to_string(r.status) + " at ", 0), 0u) << r.err;
    for (const char* ext : kExts) {
      const std::vector<uint8_t>& v = std::string(ext) == ".jhr" ? f.jhr : std::string(ext) == ".jdx" ? f.jdx : f.jdt;
      EXPECT_EQ(ReadFile(name251 + ext), std::string(v.begin(), v.end())) << ext;
    }
    EXPECT_EQ(ListDir(sub), before) << "a backup or temporary file was left behind";
  }

  // One byte more: the names cannot exist. Were they cut at 255 bytes, all
  // three would be name + ".j", which is here to catch that.
  const std::string name252 = sub + "/" + std::string(252, 'e');
  WriteFile(name252 + ".j", std::string(f.jhr.begin(), f.jhr.end()));
  r = RunBasvet({name252});
  EXPECT_TRUE(AfterBanner(r.out, &rest));
  EXPECT_EQ(rest, kCannotOpen);
  ExpectLoadError(r.err, name252 + ".jhr", ENAMETOOLONG);
  EXPECT_EQ(r.status, 1);
}

// Standard output on a full device: console writes fail and become the
// pending error; the run ends at the first check after the failing line
// with the run-time error report, exit status the OS error number (ENOSPC),
// and with /F before anything is written.
TEST_F(DriverCli, FullStandardOutputEndsTheRunWithTheRuntimeError) {
  // The Windows build under wine reports the full device as Windows does:
  // ERROR_DISK_FULL.
  const int full = UnderLauncher() ? 112 : ENOSPC;
  const Args cases[] = {{}, {"/D"}, {"/U"}, {"/F"}, {"/F", "/D"}};
  for (const Args& switches : cases) {
    SCOPED_TRACE(std::to_string(switches.size()) + " switches, first " + (switches.empty() ? "-" : switches[0]));
    WriteBase(3);
    const RunResult r = Check(switches, RunOptions().StdoutTo("/dev/full"));
    EXPECT_EQ(r.err.rfind("Runtime error " + std::to_string(full) + " at ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << "one line: " << r.err;
    EXPECT_EQ(r.status, full);
    ExpectUntouched();
  }
}

// Standard output that fails after a given number of bytes (a file size
// limit): everything up to the last finished line is there, and the run
// ends at the check that follows the first line that could not be written,
// with that error (EFBIG).
TEST_F(DriverCli, FailingStandardOutputKeepsEveryLineBeforeTheFailure) {
  if (UnderLauncher()) GTEST_SKIP() << "needs the tool as a native process";
  WriteBase(3);
  const RunResult whole = Check({"/D"});
  ASSERT_EQ(whole.status, 0);
  const std::string banner = whole.out.substr(0, whole.out.find("\r\n") + 2);
  const std::string size_line =
      SizeLine(3, static_cast<uint32_t>(files_.jhr.size()), static_cast<uint32_t>(files_.jdt.size()));
  const std::string summary = Summary({.total = 3});
  const std::string total_line = Line(Num10(3) + " messages total in base.");
  struct Case {
    const char* what;
    Args switches;
    std::string kept;  // what standard output holds, and all it may hold
  };
  const Case cases[] = {
      {"the size line fails", {"/D"}, banner},
      {"the empty line before the summary fails", {"/D"}, banner + size_line},
      {"the corrupted-headers line fails", {}, banner + "\r\n" + total_line},
      {"the closing empty line fails", {}, banner + summary.substr(0, summary.size() - 2)},
  };
  TempDir out_dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out_path = out_dir / "stdout";
    const RunResult r = Check(c.switches, RunOptions().StdoutTo(out_path).FileSizeLimit(c.kept.size()));
    EXPECT_EQ(ReadFile(out_path), c.kept);
    EXPECT_EQ(r.err,
              "Runtime error " + std::to_string(EFBIG) + " at writing to standard output: " + Reason(EFBIG) + "\r\n");
    EXPECT_EQ(r.status, EFBIG);
    ExpectUntouched();
  }
}

}  // namespace
}  // namespace basvet::testing
