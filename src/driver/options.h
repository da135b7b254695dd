// The command line: base names, the two-byte switches of the form "/X", and
// GNU-style long options.
//
// A switch is exactly two bytes, "/" and a letter looked up in "HUFD"
// (case-insensitive); any other letter is accepted and does nothing. From
// the second argument on, these make the whole command line wrong: an
// argument that starts with "-" and is no known option (also an empty
// one), and a mistyped switch: an argument that starts with "/", is not
// two bytes long, holds no other separator ("/UF", not "/fido/area") and
// names no existing base or directory. So do --force without --restore,
// and --restore with /F or --preen (a restore undoes a repair; it never
// makes one). Every other argument is a base name.
//
// Argument 1 that names an existing base is a base name whatever its form,
// as it always was; so is argument 1 of the switch form when no other base
// name is given ("basvet /U /F" looks for the base "/U"), and argument 1
// that starts with "-" but is no option.
//
// --preen is /F restricted to the repairs that are safe without a human;
// it makes the exit status a set of bits as --status does, and is wrong
// together with /F or /U (both ask for more than preen may do).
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
  bool preen = false;                   // --preen: write only the repairs that are safe unattended
  bool recursive = false;               // --recursive, -r: a directory stands for every base below it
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

// What an argument names on disk, as far as the command line cares.
enum class Names { kNothing, kBase, kDirectory };

// `lookup` tells what an argument names.
ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<Names(const std::string&)>& lookup, Options* options);
// The same when no argument names anything.
ParseResult ParseCommandLine(const std::vector<std::string>& args, Options* options);

}  // namespace basvet
