// basvet: checks a JAM message base and, with /F, repairs it.

#include <string>
#include <vector>

#include "driver/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return basvet::Run(args, {basvet::SystemFileSystem(), basvet::StandardOutput(), basvet::StandardError()});
}
