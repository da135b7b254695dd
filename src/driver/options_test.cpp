#include "driver/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace basvet {
namespace {

using Args = std::vector<std::string>;

struct SwitchCase {
  Args args;
  bool undelete, fix, debug;
};

TEST(OptionsTest, AcceptedSwitchesSetTheirFlags) {
  const SwitchCase cases[] = {
      {{"base"}, false, false, false},
      {{"base", "/U"}, true, false, false},
      {{"base", "/u"}, true, false, false},
      {{"base", "/F"}, false, true, false},
      {{"base", "/f"}, false, true, false},
      {{"base", "/D"}, false, false, true},
      {{"base", "/d"}, false, false, true},
      {{"base", "/U", "/U", "/F"}, true, true, false},
      {{"base", "/F", "/U"}, true, true, false},
      {{"base", "/d", "/F", "/u"}, true, true, true},
      // Accepted and changing nothing.
      {{"base", "/H"}, false, false, false},
      {{"base", "/h"}, false, false, false},
      {{"base", "/X", "/?", "//"}, false, false, false},
      {{"base", "/\xF5"}, false, false, false},  // only a..z are upper-cased
      {{"base", "/\xE6", "/F"}, false, true, false},
      // A switch may come first when a base name follows.
      {{"/F", "base"}, false, true, false},
      {{"/u", "/D", "base"}, true, false, true},
  };
  for (const SwitchCase& c : cases) {
    Options options;
    options.fix = !c.fix;  // a result from an earlier parse must not leak through
    ASSERT_EQ(ParseCommandLine(c.args, &options), ParseResult::kRun) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.base_names, Args{"base"}) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.undelete, c.undelete) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.fix, c.fix) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.debug, c.debug) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(options.status || options.quiet || options.verbose);
    EXPECT_EQ(options.wait_s, 0u);
  }
}

// Every argument that is neither a switch nor an option is a base name, in
// order: absolute paths (also of bases that do not exist), a backslash.
TEST(OptionsTest, EveryOtherArgumentIsABaseName) {
  const struct {
    Args args;
    Args bases;
  } cases[] = {
      {{"a", "b", "/F", "c"}, {"a", "b", "c"}},     {{"base", "U"}, {"base", "U"}},
      {{"base", "\\U"}, {"base", "\\U"}},           {{"/fido/area1", "/fido/area2"}, {"/fido/area1", "/fido/area2"}},
      {{"base", "/fido/UF"}, {"base", "/fido/UF"}}, {{"@list", "dir/"}, {"@list", "dir/"}},
  };
  for (const auto& c : cases) {
    Options options;
    ASSERT_EQ(ParseCommandLine(c.args, &options), ParseResult::kRun) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.base_names, c.bases);
  }
}

TEST(OptionsTest, LongOptionsSetTheirFlags) {
  Options options;
  ASSERT_EQ(ParseCommandLine({"--status", "a", "--quiet", "/F", "--verbose", "--wait=30", "b"}, &options),
            ParseResult::kRun);
  EXPECT_EQ(options.base_names, (Args{"a", "b"}));
  EXPECT_TRUE(options.status && options.quiet && options.verbose && options.fix);
  EXPECT_FALSE(options.preen || options.recursive || options.restore || options.force);
  ASSERT_EQ(ParseCommandLine({"--force", "a", "--restore", "/U", "--wait=30"}, &options), ParseResult::kRun);
  EXPECT_TRUE(options.restore && options.force);
  EXPECT_EQ(options.base_names, Args{"a"});
  EXPECT_EQ(options.wait_s, 30u);
  // --preen reports in status bits, as --status does.
  ASSERT_EQ(ParseCommandLine({"a", "--preen", "--recursive"}, &options), ParseResult::kRun);
  EXPECT_TRUE(options.preen && options.status && options.recursive && !options.fix);
  for (const Args& args : {Args{"-r", "dir"}, Args{"dir", "-r"}}) {
    ASSERT_EQ(ParseCommandLine(args, &options), ParseResult::kRun) << ::testing::PrintToString(args);
    EXPECT_TRUE(options.recursive);
    EXPECT_EQ(options.base_names, Args{"dir"});
  }
  for (const char* wait : {"--wait=0", "--wait=86400"}) {
    ASSERT_EQ(ParseCommandLine({"a", wait}, &options), ParseResult::kRun) << wait;
    EXPECT_EQ(options.wait_s, static_cast<uint32_t>(std::stoul(std::string(wait).substr(7))));
  }
}

// A wrong argument makes the whole command line wrong, and is named.
TEST(OptionsTest, AnUnknownOptionOrADashArgumentIsWrong) {
  const struct {
    Args args;
    std::string refused;
  } cases[] = {
      {{"base", "-U"}, "-U"},
      {{"base", ""}, ""},
      {{"base", "/F", "/D", "-U"}, "-U"},
      {{"base", "-h"}, "-h"},
      {{"base", "--frob"}, "--frob"},
      {{"base", "--STATUS"}, "--STATUS"},
      {{"base", "---status"}, "---status"},
      {{"--statu", "base"}, "--statu"},
      {{"base", "--wait"}, "--wait"},
      {{"base", "--wait="}, "--wait="},
      {{"base", "--wait=x"}, "--wait=x"},
      {{"base", "--wait=-1"}, "--wait=-1"},
      {{"base", "--wait=86401"}, "--wait=86401"},
      {{"base", "--wait=9999999"}, "--wait=9999999"},
      {{"base", "--help", "--frob"}, "--frob"},
      // Wrong only together: --force needs --restore, which undoes a
      // repair and so does not go with /F.
      {{"base", "--force"}, "--force"},
      {{"base", "--force", "/F"}, "--force"},
      {{"base", "--restore", "/F"}, "--restore"},
      {{"base", "/f", "--restore", "--force"}, "--restore"},
      {{"base", "--restore", "-x"}, "-x"},
      // Switches run together or mistyped, naming no base or directory.
      {{"base", "/UF"}, "/UF"},
      {{"base", "/F", "/fix"}, "/fix"},
      {{"base", "/"}, "/"},
      {{"base", "/UF", "-x"}, "/UF"},
      // --preen is /F restricted: not together with /F or /U.
      {{"base", "--preen", "/F"}, "--preen"},
      {{"base", "/u", "--preen"}, "--preen"},
      // --restore undoes repairs: not together with --preen either.
      {{"base", "--preen", "--restore"}, "--restore"},
  };
  for (const auto& c : cases) {
    Options options;
    EXPECT_EQ(ParseCommandLine(c.args, &options), ParseResult::kWrongOption) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.refused, c.refused) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionsTest, HelpVersionAndNoBase) {
  const struct {
    Args args;
    ParseResult result;
  } cases[] = {
      {{}, ParseResult::kUsage},
      {{"--help"}, ParseResult::kUsage},
      {{"-h"}, ParseResult::kUsage},
      {{"-?"}, ParseResult::kUsage},
      {{"/?"}, ParseResult::kUsage},
      {{"base", "--help"}, ParseResult::kUsage},
      {{"--version"}, ParseResult::kVersion},
      {{"base", "/F", "--version"}, ParseResult::kVersion},
      {{"--status"}, ParseResult::kNoBase},
      {{"--quiet", "--verbose", "--wait=5"}, ParseResult::kNoBase},
  };
  for (const auto& c : cases) {
    Options options;
    EXPECT_EQ(ParseCommandLine(c.args, &options), c.result) << ::testing::PrintToString(c.args);
  }
}

// Argument 1 is the base name, whatever its form, when it names an
// existing base, and as it always was when no other base name follows.
TEST(OptionsTest, TheFirstArgumentIsTheBaseNameWhenItNamesABaseOrNothingElseDoes) {
  const std::set<std::string> existing = {"/U", "-h", "--status", "/?"};
  const auto names_base = [&](const std::string& arg) {
    return existing.count(arg) != 0 ? Names::kBase : Names::kNothing;
  };
  const struct {
    Args args;
    Args bases;
    bool undelete, fix;
  } cases[] = {
      {{"/U", "base"}, {"/U", "base"}, false, false},  // "/U.jhr" exists
      {{"/U"}, {"/U"}, false, false},
      {{"-h"}, {"-h"}, false, false},
      {{"/?"}, {"/?"}, false, false},
      {{"--status", "/F"}, {"--status"}, false, true},
      {{"/F", "/F"}, {"/F"}, false, true},  // no base named otherwise
      {{"/D", "/U"}, {"/D"}, true, false},
      {{"-x"}, {"-x"}, false, false},
      {{"-x", "/F"}, {"-x"}, false, true},
      {{"dir/Base.Name"}, {"dir/Base.Name"}, false, false},  // no extension is added, removed or changed
      {{"MiXeD"}, {"MiXeD"}, false, false},
      {{std::string(300, 'n') + "/x"}, {std::string(300, 'n') + "/x"}, false, false},  // never cut
  };
  for (const auto& c : cases) {
    Options options;
    ASSERT_EQ(ParseCommandLine(c.args, names_base, &options), ParseResult::kRun) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.base_names, c.bases) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.fix, c.fix) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.undelete, c.undelete) << ::testing::PrintToString(c.args);
  }
}

// An argument from the second on that looks like switches run together is
// a base name when it names an existing base or directory, and "Wrong
// option." otherwise; argument 1 is looked at as before.
TEST(OptionsTest, ASwitchLikeArgumentNamingABaseOrDirectoryIsABaseName) {
  const auto lookup = [](const std::string& arg) {
    if (arg == "/UF") return Names::kBase;  // "/UF.jhr" exists
    if (arg == "/fido") return Names::kDirectory;
    return Names::kNothing;
  };
  Options options;
  ASSERT_EQ(ParseCommandLine({"base", "/UF", "/fido", "/F"}, lookup, &options), ParseResult::kRun);
  EXPECT_EQ(options.base_names, (Args{"base", "/UF", "/fido"}));
  EXPECT_TRUE(options.fix);
  EXPECT_FALSE(options.undelete);
  ASSERT_EQ(ParseCommandLine({"base", "/UX"}, lookup, &options), ParseResult::kWrongOption);
  EXPECT_EQ(options.refused, "/UX");
  // Argument 1 that names nothing is still the base name it always was.
  ASSERT_EQ(ParseCommandLine({"/UX", "/F"}, lookup, &options), ParseResult::kRun);
  EXPECT_EQ(options.base_names, Args{"/UX"});
}

}  // namespace
}  // namespace basvet
