#include "driver/options.h"

#include <gtest/gtest.h>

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
  };
  for (const SwitchCase& c : cases) {
    Options options;
    options.fix = !c.fix;  // a result from an earlier parse must not leak through
    ASSERT_EQ(ParseCommandLine(c.args, &options), ParseResult::kRun) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.base_name, "base");
    EXPECT_EQ(options.undelete, c.undelete) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.fix, c.fix) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.debug, c.debug) << ::testing::PrintToString(c.args);
  }
}

TEST(OptionsTest, AnythingButATwoByteSlashSwitchIsWrong) {
  const Args cases[] = {
      {"base", "/UF"}, {"base", "-U"}, {"base", "U"},  {"base", "/"},
      {"base", "/UU"}, {"base", ""},   {"base", "\\U"}, {"base", "/F", "/UF"},
      {"base", "/U", "/D", "-U"},      {"base", "/F", "/U", "base2"},
      {"/U", "base"},  // argument 2 is not a switch, whatever argument 1 looks like
  };
  for (const Args& args : cases) {
    Options options;
    EXPECT_EQ(ParseCommandLine(args, &options), ParseResult::kWrongOption) << ::testing::PrintToString(args);
  }
}

TEST(OptionsTest, NoArgumentAsksForTheUsage) {
  Options options;
  EXPECT_EQ(ParseCommandLine({}, &options), ParseResult::kUsage);
}

TEST(OptionsTest, TheFirstArgumentIsTheBaseNameWhateverItsForm) {
  const struct {
    Args args;
    std::string base_name;
    bool fix;
  } cases[] = {
      {{"/U"}, "/U", false},
      {{"/F", "/F"}, "/F", true},
      {{"-x"}, "-x", false},
      {{"dir/Base.Name"}, "dir/Base.Name", false},  // no extension is added, removed or changed
      {{"MiXeD"}, "MiXeD", false},
      {{std::string(300, 'n') + "/x"}, std::string(300, 'n') + "/x", false},  // never cut
  };
  for (const auto& c : cases) {
    Options options;
    ASSERT_EQ(ParseCommandLine(c.args, &options), ParseResult::kRun);
    EXPECT_EQ(options.base_name, c.base_name);
    EXPECT_EQ(options.fix, c.fix);
    EXPECT_FALSE(options.undelete);
  }
}

}  // namespace
}  // namespace basvet
