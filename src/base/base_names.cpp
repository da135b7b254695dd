#include "base/base_names.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace basvet {
namespace {

constexpr const char* kExtensions[] = {".jhr", ".jdx", ".jdt"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The part of `name` up to and including its last separator ("" when it
// has none), and the rest.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t cut = name.find_last_of(PathSeparators());
  if (cut == std::string::npos) return {"", name};
  return {name.substr(0, cut + 1), name.substr(cut + 1)};
}

// Whether the three letters of the extension of `path` are upper case.
bool UpperExtension(const std::string& path) {
  if (path.size() < 3) return false;
  return std::all_of(path.end() - 3, path.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The candidates of one file, "a.jhr" and "A.JHR" both: one line that names
// them all.
std::string AmbiguityText(const std::string& dir, const std::string& wanted, std::vector<std::string> candidates) {
  std::sort(candidates.begin(), candidates.end());
  std::string text = dir + wanted + ": more than one file has this name in some case:";
  for (size_t i = 0; i < candidates.size(); ++i) text += (i == 0 ? " " : ", ") + dir + candidates[i];
  return text + " (rename all but one)";
}

}  // namespace

bool EqualInAnyCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string WithSuffixInCaseOf(const std::string& jhr_path, const std::string& path, const std::string& suffix) {
  if (!UpperExtension(jhr_path)) return path + suffix;
  std::string upper = suffix;
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  return path + upper;
}

bool FindBaseFiles(FileSystem& fs, const std::string& name, BaseFiles* files, std::string* why) {
  std::string* const slots[] = {&files->jhr, &files->jdx, &files->jdt};
  bool all_exist = true;
  for (size_t i = 0; i < 3; ++i) {
    *slots[i] = name + kExtensions[i];
    if (fs.KindOf(*slots[i]) == PathKind::kNone) all_exist = false;
  }
  // The names as given win where they all exist, and where the system
  // itself ignores case; a directory that cannot be read leaves them too,
  // and loading says what is wrong with them.
  if (all_exist || FileNamesIgnoreCase()) return true;
  const auto [dir, stem] = SplitName(name);
  std::vector<std::string> entries;
  if (fs.ListDirectory(dir.empty() ? "." : dir, &entries) != 0) return true;

  const std::string wanted[] = {stem + kExtensions[0], stem + kExtensions[1], stem + kExtensions[2]};
  std::vector<std::string> candidates[3];
  for (const std::string& entry : entries)
    for (size_t i = 0; i < 3; ++i)
      if (EqualInAnyCase(entry, wanted[i])) candidates[i].push_back(entry);
  // Every file is looked at, also one whose name as given exists: a second
  // candidate for any of them means two bases whose names differ only in
  // case, and a file of the other one must not be taken for this one's.
  for (size_t i = 0; i < 3; ++i) {
    if (candidates[i].size() > 1) {
      *why = AmbiguityText(dir, wanted[i], candidates[i]);
      return false;
    }
  }
  if (candidates[0].size() == 1) files->jhr = dir + candidates[0][0];
  // A file without a candidate gets the name the tool gives a file it
  // creates: the .jhr's stem, the extension in the .jhr's case.
  const std::string jhr_stem = files->jhr.substr(0, files->jhr.size() - 4);
  for (size_t i = 1; i < 3; ++i)
    *slots[i] =
        candidates[i].size() == 1 ? dir + candidates[i][0] : WithSuffixInCaseOf(files->jhr, jhr_stem, kExtensions[i]);
  return true;
}

bool NamesBaseAsItIs(FileSystem& fs, const std::string& name) {
  BaseFiles files;
  std::string why;
  return !FindBaseFiles(fs, name, &files, &why) || fs.KindOf(files.jhr) == PathKind::kFile;
}

}  // namespace basvet
