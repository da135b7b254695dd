#include "driver/base_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mem_fs.h"

namespace basvet {
namespace {

using testing::MemFileSystem;
using Names = std::vector<std::string>;

Names NamesOf(const BaseList& list) {
  Names names;
  for (const BaseEntry& e : list.entries) names.push_back(e.error.empty() ? e.name : "!" + e.error);
  return names;
}

void PutBase(MemFileSystem& fs, const std::string& name, const char* jhr = ".jhr") {
  fs.Put(name + jhr, {});
  fs.Put(name + ".jdx", {});
  fs.Put(name + ".jdt", {});
}

// A directory stands for the bases in it, in byte order: every name with a
// .jhr file, in any case, once; the backups and their manifest are none.
TEST(BaseListTest, ADirectoryStandsForEveryBaseInIt) {
  MemFileSystem fs;
  PutBase(fs, "areas/net");
  PutBase(fs, "areas/Echo");
  PutBase(fs, "areas/local", ".JHR");
  fs.Put("areas/local.jhr", {});  // the same base in two cases
  fs.Put("areas/notes.txt", {});
  for (const char* made : {".jhr.bak", ".jdx.bak", ".manifest.bak"}) fs.Put(std::string("areas/net") + made, {});
  fs.Put("areas/sub/deep.jhr", {});    // not in the directory itself
  fs.AddDirectory("areas/sub/x.jhr");  // a directory, not a base
  const BaseList list = ExpandBaseNames(fs, {"areas"});
  EXPECT_EQ(NamesOf(list), (Names{"areas/Echo", "areas/local", "areas/net"}));
  EXPECT_TRUE(list.expanded);
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"areas/"})), (Names{"areas/Echo", "areas/local", "areas/net"}));
  // "areas/.jhr" makes "areas/" a base name as it always was; in the
  // listing it has no name before its extension.
  fs.Put("areas/.jhr", {});
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"areas/"})), Names{"areas/"});
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"areas"})), (Names{"areas/Echo", "areas/local", "areas/net"}));

  fs.AddDirectory("empty");
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"empty"})), Names{"!empty: no JAM base (no .jhr file) in this directory"});
}

// --recursive: every base below the directory, each directory's bases and
// subdirectories in byte order of their names (a base before a directory
// of the same name); a directory without bases adds nothing, a tree without
// any says so.
TEST(BaseListTest, RecursiveTakesEveryBaseBelowInPathOrder) {
  MemFileSystem fs;
  PutBase(fs, "fido/zeta");
  PutBase(fs, "fido/net");
  PutBase(fs, "fido/net/local");
  PutBase(fs, "fido/net/Echo", ".JHR");
  PutBase(fs, "fido/net/deep/er/most");
  PutBase(fs, "fido/a b/one");
  fs.AddDirectory("fido/empty");
  fs.Put("fido/notes/readme.txt", {});
  EXPECT_EQ(
      NamesOf(ExpandBaseNames(fs, {"fido"}, true)),
      (Names{"fido/a b/one", "fido/net", "fido/net/Echo", "fido/net/deep/er/most", "fido/net/local", "fido/zeta"}));
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"fido"})), (Names{"fido/net", "fido/zeta"})) << "one level without it";
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"fido/notes"}, true)),
            Names{"!fido/notes: no JAM base (no .jhr file) in or below this directory"});
  const std::string list = "fido/net/deep\n";
  fs.Put("list", testing::Bytes(list.begin(), list.end()));
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"@list"}, true)), Names{"fido/net/deep/er/most"}) << "in a list file too";
}

// A base name is taken as given when its .jhr exists (even when a directory
// of that name exists too); a name with an extension names its base when
// the doubled name does not exist; anything else is left for loading to
// report.
TEST(BaseListTest, NamesAndExtensions) {
  MemFileSystem fs;
  PutBase(fs, "dir/Base");
  fs.AddDirectory("dir/Base");
  PutBase(fs, "x.jhr");      // a base whose name ends in ".jhr"
  fs.Put("dir/Up.JHR", {});  // the extension in any case
  fs.Put("x", {});
  const struct {
    std::string arg;
    std::string base;
  } cases[] = {
      {"dir/Base", "dir/Base"},     {"dir/Base.jhr", "dir/Base"},   {"dir/Base.jdx", "dir/Base"},
      {"dir/Base.jdt", "dir/Base"}, {"dir/Up.JHR", "dir/Up"},       {"x.jhr", "x.jhr"},
      {"missing", "missing"},       {"missing.jhr", "missing.jhr"}, {".jhr", ".jhr"},
  };
  for (const auto& c : cases) {
    const BaseList list = ExpandBaseNames(fs, {c.arg});
    EXPECT_EQ(NamesOf(list), Names{c.base}) << c.arg;
    EXPECT_FALSE(list.expanded);
  }
  EXPECT_TRUE(NamesExistingBase(fs, "dir/Base"));
  EXPECT_TRUE(NamesExistingBase(fs, "dir/Base.jdt"));
  EXPECT_FALSE(NamesExistingBase(fs, "dir"));
  EXPECT_FALSE(NamesExistingBase(fs, "missing"));
}

// @FILE: one name a line, CR LF or LF, blanks around a name dropped, blank
// lines and comments skipped; each name taken like one of the command line
// (a directory, an extension), but never as a list file again.
TEST(BaseListTest, AListFileNamesTheBasesInIt) {
  MemFileSystem fs;
  PutBase(fs, "areas/a");
  PutBase(fs, "areas/b");
  PutBase(fs, "my areas/with space");
  const std::string text =
      "# nightly\r\n"
      "  my areas/with space  \r\n"
      "\r\n"
      "; retired: areas/old\n"
      "\t\n"
      "areas\n"
      "areas/a.jhr\n"
      "@nested\n"
      "missing";
  fs.Put("list.txt", testing::Bytes(text.begin(), text.end()));
  const BaseList list = ExpandBaseNames(fs, {"@list.txt", "areas/b"});
  EXPECT_EQ(NamesOf(list),
            (Names{"my areas/with space", "areas/a", "areas/b", "areas/a", "@nested", "missing", "areas/b"}));
  EXPECT_TRUE(list.expanded);

  fs.Put("blank.txt", testing::Bytes{'#', '\n', '\n'});
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"@blank.txt"})), Names{"!blank.txt: lists no base"});
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"@gone.txt"})), Names{"!gone.txt: " + ErrorText(ENOENT)});
  fs.Node("list.txt").read_error = EIO;
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"@list.txt"})), Names{"!list.txt: " + ErrorText(EIO)});
  // "@" alone, and a base whose name starts with "@", are names.
  PutBase(fs, "@odd");
  EXPECT_EQ(NamesOf(ExpandBaseNames(fs, {"@", "@odd"})), (Names{"@", "@odd"}));
}

}  // namespace
}  // namespace basvet
