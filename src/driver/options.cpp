#include "driver/options.h"

namespace basvet {

ParseResult ParseCommandLine(const std::vector<std::string>& args, Options* options) {
  *options = Options{};
  if (args.empty()) return ParseResult::kUsage;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() != 2 || arg[0] != '/') return ParseResult::kWrongOption;
    char letter = arg[1];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
      case 'H': options->help = true; break;
      case 'U': options->undelete = true; break;
      case 'F': options->fix = true; break;
      case 'D': options->debug = true; break;
      default: break;
    }
  }
  // The whole argument, never cut: a cut name could lose its extension.
  options->base_name = args[0];
  return ParseResult::kRun;
}

}  // namespace basvet
