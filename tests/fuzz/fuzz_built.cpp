// libFuzzer entry point: see harness.h for what an input means. A broken
// rule is printed and aborts the run, which libFuzzer records as a finding.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> broken = basvet::testing::FuzzBuiltInput(data, size);
  if (broken.empty()) return 0;
  for (const std::string& line : broken) std::fprintf(stderr, "broken rule: %s\n", line.c_str());
  std::abort();
}
