#include "driver/options.h"

#include "platform/file.h"

namespace basvet {
namespace {

bool IsSwitch(const std::string& arg) { return arg.size() == 2 && arg[0] == '/'; }

// "/UF", "/fix", "/": the form of switches run together or mistyped. A
// name with a separator after the first byte ("/fido/area") is a path, and
// stays a base name even when it names nothing, so that a missing area
// named by its full path is one base that cannot be opened and does not
// make the whole command line wrong.
bool LooksLikeSwitches(const std::string& arg) {
  return !arg.empty() && arg[0] == '/' && arg.size() != 2 &&
         arg.find_first_of(PathSeparators(), 1) == std::string::npos;
}

// The forms that ask for the usage text when they are the only argument.
bool IsHelpForm(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?"; }

void SetSwitch(char letter, Options* options) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  switch (letter) {
    case 'H': options->help = true; break;
    case 'U': options->undelete = true; break;
    case 'F': options->fix = true; break;
    case 'D': options->debug = true; break;
    default: break;
  }
}

// "--wait=SECONDS", SECONDS whole and at most kMaxWaitSeconds.
bool ParseWait(const std::string& arg, uint32_t* seconds) {
  const std::string prefix = "--wait=";
  if (arg.rfind(prefix, 0) != 0 || arg.size() == prefix.size() || arg.size() > prefix.size() + 6) return false;
  uint32_t value = 0;
  for (size_t i = prefix.size(); i < arg.size(); ++i) {
    if (arg[i] < '0' || arg[i] > '9') return false;
    value = value * 10 + static_cast<uint32_t>(arg[i] - '0');  // at most six digits: no overflow
  }
  if (value > kMaxWaitSeconds) return false;
  *seconds = value;
  return true;
}

// A long option; false when it is none this tool knows.
bool SetLongOption(const std::string& arg, Options* options, ParseResult* early) {
  if (arg == "--help")
    *early = ParseResult::kUsage;
  else if (arg == "--version")
    *early = ParseResult::kVersion;
  else if (arg == "--status")
    options->status = true;
  else if (arg == "--quiet")
    options->quiet = true;
  else if (arg == "--verbose")
    options->verbose = true;
  else if (arg == "--preen")
    options->preen = true;
  else if (arg == "--recursive")
    options->recursive = true;
  else if (arg == "--restore")
    options->restore = true;
  else if (arg == "--force")
    options->force = true;
  else
    return ParseWait(arg, &options->wait_s);
  return true;
}

// Every argument is looked at, also after a wrong one, so that --status
// counts wherever it stands; the first wrong argument is the one refused.
ParseResult Parse(const std::vector<std::string>& args, bool first_is_base,
                  const std::function<Names(const std::string&)>& lookup, Options* options) {
  *options = Options{};
  ParseResult early = ParseResult::kRun;
  bool wrong = false;
  const auto refuse = [&](const std::string& arg) {
    if (!wrong) options->refused = arg;
    wrong = true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i == 0 && first_is_base) {
      options->base_names.push_back(arg);
    } else if (arg.rfind("--", 0) == 0) {
      if (!SetLongOption(arg, options, &early)) refuse(arg);
    } else if (IsSwitch(arg)) {
      SetSwitch(arg[1], options);
    } else if (arg == "-r") {
      options->recursive = true;
    } else if (i > 0 && LooksLikeSwitches(arg) && (!lookup || lookup(arg) == Names::kNothing)) {
      refuse(arg);
    } else if (i == 0 || (!arg.empty() && arg[0] != '-')) {
      options->base_names.push_back(arg);
    } else {
      refuse(arg);
    }
  }
  // Options that are wrong only together, named after the others. A
  // restore undoes a repair; it never makes one, by /F or by --preen.
  if (options->force && !options->restore) refuse("--force");
  if (options->restore && (options->fix || options->preen)) refuse("--restore");
  if (options->preen) {
    options->status = true;
    if (options->fix || options->undelete) refuse("--preen");
  }
  return wrong ? ParseResult::kWrongOption : early;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<Names(const std::string&)>& lookup, Options* options) {
  *options = Options{};
  if (args.empty()) return ParseResult::kUsage;
  const bool first_is_base = lookup && lookup(args[0]) == Names::kBase;
  if (args.size() == 1 && !first_is_base && IsHelpForm(args[0])) return ParseResult::kUsage;
  ParseResult result = Parse(args, first_is_base, lookup, options);
  if (result == ParseResult::kRun && options->base_names.empty()) {
    // A switch as argument 1 and no base name: argument 1 is the base name,
    // as it always was.
    if (IsSwitch(args[0])) return Parse(args, true, lookup, options);
    return ParseResult::kNoBase;
  }
  return result;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args, Options* options) {
  return ParseCommandLine(args, nullptr, options);
}

}  // namespace basvet
