// The nightly run the README and the man page give, as a sysop copies it:
// both documents hold the same script, and it does what they say on the
// built tool: nothing printed on a good night, a report and a line on a
// night that needs a look.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/cli_fixture.h"

namespace basvet::testing {
namespace {

const char kScriptStart[] = "#!/bin/sh\n# basvet-nightly:";

// The README's script: an indented block that starts with kScriptStart.
std::string ReadmeScript() {
  const std::string readme = ReadFile(std::string(SOURCE_DIR) + "/README.md");
  const size_t at = readme.find("    #!/bin/sh\n    # basvet-nightly:");
  if (at == std::string::npos) return {};
  std::string script;
  for (size_t line = at; line < readme.size() && readme.compare(line, 4, "    ") == 0;) {
    const size_t end = readme.find('\n', line);
    script += readme.substr(line + 4, end - line - 4) + "\n";
    line = end + 1;
  }
  return script;
}

// The man page's script: the lines of its .nf block, escapes made plain.
std::string ManualScript() {
  const std::string page = ReadFile(std::string(SOURCE_DIR) + "/doc/basvet.1");
  const size_t at = page.find(".RS\n#!/bin/sh\n");
  if (at == std::string::npos) return {};
  const std::string block = page.substr(at + 4, page.find("\n.RE\n", at) - at - 3);
  std::string script;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\\' && i + 1 < block.size() && block[i + 1] == '-') continue;
    if (block.compare(i, 2, "\\e") == 0) {
      script += '\\';
      ++i;
      continue;
    }
    script += block[i];
  }
  return script;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(DocsCli, TheNightlyRunOfBothDocumentsIsOneScriptThatWorks) {
  const std::string script = ReadmeScript();
  ASSERT_EQ(script.rfind(kScriptStart, 0), 0u) << "no nightly script in the README";
  EXPECT_EQ(ManualScript(), script) << "the man page's nightly script differs from the README's";
  if (UnderLauncher()) return;  // the script runs the tool for this machine

  TempDir dir;
  const std::string areas = dir / "msgbase";
  const std::string bin = dir / "bin";
  ASSERT_EQ(::mkdir(areas.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((areas + "/net").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(BASVET_EXE, (bin + "/basvet").c_str()), 0);
  const std::string run = "PATH='" + bin + "':\"$PATH\"\n" + Replaced(script, "/var/spool/fido/msgbase", areas);

  BaseBuilder tossed;
  for (int i = 0; i < 3; ++i) tossed.Add();
  tossed.SetUserCRC(2, 0x12345678u);  // what crashmail writes
  tossed.WriteFiles(areas + "/net/echo");
  RunResult r = RunProgram("/bin/sh", {"-c", run});
  EXPECT_EQ(r.out, "") << "a good night prints nothing";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  r = RunProgram("/bin/sh", {"-c", run});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);

  tossed.BreakSignature(3);
  tossed.WriteFiles(areas + "/net/echo");
  r = RunProgram("/bin/sh", {"-c", run});
  EXPECT_NE(r.out.find("Base: " + areas + "/net/echo\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--preen wrote nothing: corrupted-header needs a look; run /F by hand.\r\n"), std::string::npos)
      << r.out;
  const std::string last = "basvet: status 4 (4: run /F by hand on the bases above; 8: a base could not be examined)\n";
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
  EXPECT_EQ(r.status, 4);
}

}  // namespace
}  // namespace basvet::testing
