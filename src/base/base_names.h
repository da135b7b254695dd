// Which files on disk a base name stands for, in any case of their names.
//
// The files of base NAME are NAME.jhr, NAME.jdx and NAME.jdt. Where one of
// these names does not exist on a file system that tells case apart (DOS-era
// systems and some tossers write AREA.JHR), the file is the one name in
// NAME's directory that equals it in any case. A name that more than one
// file matches in any case (a.jhr and A.JHR) leaves the base ambiguous: it
// is refused, with every candidate named, rather than read from a file
// that may belong to another base. Where the file system ignores case, the
// names are used as they are.
//
// Files the tool creates for the base (a rebuilt index, the backups, the
// temporaries) take the names of the .jhr as found: AREA.JHR gives AREA.JDX,
// AREA.JHR.BAK and .AREA.bvtmp-...
#pragma once

#include <string>

#include "platform/file.h"

namespace basvet {

struct BaseFiles {
  std::string jhr;  // the .jhr as found, or NAME.jhr when there is none
  std::string jdx;  // the .jdx as found, or the name a rebuilt one gets
  std::string jdt;
};

// Finds the files of base `name`. Returns false, with `why` saying which
// names are ambiguous, when some file has more than one candidate; a file
// that does not exist gets the name the tool would give it (loading then
// says that it is missing).
bool FindBaseFiles(FileSystem& fs, const std::string& name, BaseFiles* files, std::string* why);

// Whether `name` stands for a base as it is: its .jhr exists in some case
// (an ambiguous one too: loading it says why it is refused).
bool NamesBaseAsItIs(FileSystem& fs, const std::string& name);

// `path` with `suffix` (lower case, such as ".bak") appended in the case of
// the extension of `jhr_path`: upper case after AREA.JHR, else as given.
std::string WithSuffixInCaseOf(const std::string& jhr_path, const std::string& path, const std::string& suffix);

// Whether `a` and `b` are equal but for the case of ASCII letters.
bool EqualInAnyCase(const std::string& a, const std::string& b);

}  // namespace basvet
