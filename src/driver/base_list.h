// Which bases a run covers: the base names of the command line, with
// directories and list files expanded.
//
// A name is taken as it is when NAME.jhr exists (in any case of its name,
// base_names.h). Otherwise:
// - NAME.jhr, NAME.jdx or NAME.jdt (any case) that exists as a file names
//   the base NAME;
// - a directory stands for every base in it: each name with a .jhr file
//   (any case), in byte order; with --recursive for every base below it,
//   each directory's bases and subdirectories taken in byte order of their
//   names, a base before a directory of the same name. Symbolic links to
//   directories found on the way are not followed (a link may lead back up
//   the tree, or to bases that belong elsewhere), and a directory reached
//   a second time (through a bind mount) is left out;
// - @FILE stands for the names listed in FILE, one a line (blank lines and
//   lines starting with "#" or ";" skipped, blanks around a name dropped),
//   each taken like a name of the command line except that it is no list
//   file again; relative names are relative to the working directory.
// Anything else is a base name as given; loading it says what is wrong.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace basvet {

struct BaseEntry {
  std::string name;   // the base name to load, or what was given
  std::string error;  // when not empty: `name` stands for no base; the line that says why
};

struct BaseList {
  std::vector<BaseEntry> entries;
  bool expanded = false;  // some entry came from a directory or a list file
};

// Whether `arg` names an existing base, as it is or by its extension.
bool NamesExistingBase(FileSystem& fs, const std::string& arg);

BaseList ExpandBaseNames(FileSystem& fs, const std::vector<std::string>& given, bool recursive = false);

}  // namespace basvet
