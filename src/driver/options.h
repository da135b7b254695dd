// The command line: BaseName, then two-byte switches beginning with "/".
//
// Switch letters are looked up in "HUFD" (case-insensitive); any other
// letter is accepted and does nothing. An argument from the second on that
// is not such a switch makes the whole command line wrong.
#pragma once

#include <string>
#include <vector>

namespace basvet {

struct Options {
  std::string base_name;
  bool help = false;      // /H: accepted, changes nothing
  bool undelete = false;  // /U
  bool fix = false;       // /F
  bool debug = false;     // /D
};

enum class ParseResult { kRun, kUsage, kWrongOption };

ParseResult ParseCommandLine(const std::vector<std::string>& args, Options* options);

}  // namespace basvet
