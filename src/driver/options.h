// The command line: base names, the two-byte switches of the form "/X", and
// GNU-style long options.
//
// A switch is exactly two bytes, "/" and a letter looked up in "HUFD"
// (case-insensitive); any other letter is accepted and does nothing. An
// argument that starts with "-" and is no known option (from the second
// argument on; also an empty one there) makes the whole command line wrong,
// as do --force without --restore and --restore with /F (a restore undoes a
// repair; it never makes one). Every other argument is a base name.
//
// Argument 1 that names an existing base is a base name whatever its form,
// as it always was; so is argument 1 of the switch form when no other base
// name is given ("basvet /U /F" looks for the base "/U"), and argument 1
// that starts with "-" but is no option.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace basvet {

struct Options {
  std::vector<std::string> base_names;  // in order, as given
  bool help = false;                    // /H: accepted, changes nothing
  bool undelete = false;                // /U
  bool fix = false;                     // /F
  bool debug = false;                   // /D
  bool status = false;                  // --status: the exit status is a set of bits
  bool quiet = false;                   // --quiet: nothing for a base that needs nothing
  bool verbose = false;                 // --verbose: what the default report leaves out
  uint32_t wait_s = 0;                  // --wait=SECONDS: how long a repair waits for a lock
  bool restore = false;                 // --restore: put the backups back, when that is safe
  bool force = false;                   // --force: with --restore, also when it is not
  std::string refused;                  // with kWrongOption: the argument refused
};

// kUsage: no argument or a help form; kNoBase: options but no base name
// (the usage text, as a usage error).
enum class ParseResult { kRun, kUsage, kVersion, kNoBase, kWrongOption };

// The longest wait --wait accepts, in seconds (a day).
inline constexpr uint32_t kMaxWaitSeconds = 86400;

// `names_base` tells whether an argument names an existing base.
ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& names_base, Options* options);
// The same when no argument names an existing base.
ParseResult ParseCommandLine(const std::vector<std::string>& args, Options* options);

}  // namespace basvet
