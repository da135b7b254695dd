#include "base/base_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mem_fs.h"

namespace basvet {
namespace {

using testing::MemFileSystem;

struct NamesCase {
  const char* what;
  std::vector<std::string> on_disk;
  std::string name;
  BaseFiles want;       // when found
  std::string refusal;  // when refused: the line that says why
};

// Which files a base name stands for. The names as given win where they
// all exist; else each file is the one name that equals it in any case,
// and a file with two such names refuses the base, naming both.
TEST(BaseNamesTest, FilesAreFoundInAnyCaseAndNeverTwoForOne) {
  const NamesCase cases[] = {
      {"the names as given",
       {"d/area.jhr", "d/area.jdx", "d/area.jdt"},
       "d/area",
       {"d/area.jhr", "d/area.jdx", "d/area.jdt"},
       ""},
      {"upper case, as DOS-era tossers write them",
       {"d/AREA.JHR", "d/AREA.JDX", "d/AREA.JDT"},
       "d/AREA",
       {"d/AREA.JHR", "d/AREA.JDX", "d/AREA.JDT"},
       ""},
      {"upper case named in lower case",
       {"d/AREA.JHR", "d/AREA.JDX", "d/AREA.JDT"},
       "d/area",
       {"d/AREA.JHR", "d/AREA.JDX", "d/AREA.JDT"},
       ""},
      {"a mixed set", {"Net.Jhr", "net.JDX", "NET.jdt"}, "Net", {"Net.Jhr", "net.JDX", "NET.jdt"}, ""},
      {"no .jdx: a rebuilt one follows the case of the .jhr",
       {"d/AREA.JHR", "d/AREA.JDT"},
       "d/area",
       {"d/AREA.JHR", "d/AREA.JDX", "d/AREA.JDT"},
       ""},
      {"no .jdx beside a lower-case .jhr", {"area.jhr", "area.jdt"}, "area", {"area.jhr", "area.jdx", "area.jdt"}, ""},
      {"no base at all", {"other.jhr"}, "d/area", {"d/area.jhr", "d/area.jdx", "d/area.jdt"}, ""},
      {"two .jhr files for one base",
       {"d/a.jhr", "d/A.JHR", "d/A.JDX", "d/A.JDT"},
       "d/A",
       {},
       "d/A.jhr: more than one file has this name in some case: d/A.JHR, d/a.jhr (rename all but one)"},
      // The .jdx of the other base must not stand in for this base's
      // missing one.
      {"a missing .jdx whose other-case twin belongs to another base",
       {"area.jhr", "area.jdt", "AREA.JHR", "AREA.JDX", "AREA.JDT"},
       "area",
       {},
       "area.jhr: more than one file has this name in some case: AREA.JHR, area.jhr (rename all but one)"},
      // Two whole bases whose names differ only in case: the one whose
      // names exist as given is that base; the other has two candidates.
      {"two whole bases, named as one of them is",
       {"area.jhr", "area.jdx", "area.jdt", "AREA.JHR", "AREA.JDX", "AREA.JDT"},
       "area",
       {"area.jhr", "area.jdx", "area.jdt"},
       ""},
      {"two whole bases, named as neither is",
       {"area.jhr", "area.jdx", "area.jdt", "AREA.JHR", "AREA.JDX", "AREA.JDT"},
       "AREA",
       {},
       "AREA.jhr: more than one file has this name in some case: AREA.JHR, area.jhr (rename all but one)"},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemFileSystem fs;
    for (const std::string& path : c.on_disk) fs.Put(path, {1});
    BaseFiles files;
    std::string why;
    const bool found = FindBaseFiles(fs, c.name, &files, &why);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(found);
      EXPECT_EQ(why, c.refusal);
      continue;
    }
    ASSERT_TRUE(found) << why;
    EXPECT_EQ(files.jhr, c.want.jhr);
    EXPECT_EQ(files.jdx, c.want.jdx);
    EXPECT_EQ(files.jdt, c.want.jdt);
  }
}

TEST(BaseNamesTest, CreatedNamesFollowTheCaseOfTheHeaderFile) {
  EXPECT_EQ(WithSuffixInCaseOf("d/AREA.JHR", "d/AREA.JDX", ".bak"), "d/AREA.JDX.BAK");
  EXPECT_EQ(WithSuffixInCaseOf("d/area.jhr", "d/area.jdx", ".bak"), "d/area.jdx.bak");
  EXPECT_EQ(WithSuffixInCaseOf("d/Area.Jhr", "d/Area.Jhr", ".bak"), "d/Area.Jhr.bak");
  EXPECT_TRUE(EqualInAnyCase("AREA.JHR", "area.jhr"));
  EXPECT_FALSE(EqualInAnyCase("AREA.JHR", "area.jh"));
  EXPECT_FALSE(EqualInAnyCase("\xC4.jhr", "\xE4.jhr"));  // only A..Z
}

}  // namespace
}  // namespace basvet
