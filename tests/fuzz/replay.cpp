// Replays one fuzz input outside libFuzzer and shows what happened:
//   fuzz_replay raw|built FILE [OUTBASE]
// prints the switches, the file sizes, the judge's reading of every index
// record before and after the run, the tool's report and every broken rule; with
// OUTBASE, writes the base as OUTBASE.jhr/.jdx/.jdt for the real tool.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "layout_judge.h"

using namespace basvet::testing;

namespace {

void Write(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_replay raw|built FILE [OUTBASE]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool raw = std::string(argv[1]) == "raw";
  const RawCase c = raw ? SplitRawInput(data.data(), data.size()) : BuildFromInput(data.data(), data.size());
  std::printf("switches:%s%s%s  jhr %zu  jdx %zu  jdt %zu\n", c.sw.fix ? " /F" : "", c.sw.undelete ? " /U" : "",
              c.sw.debug ? " /D" : "", c.base.jhr.size(), c.base.jdx.size(), c.base.jdt.size());
  std::printf("--- before the run: %s",
              JudgeBase(c.base.jhr, c.base.jdx, c.base.jdt, c.sw.undelete).Describe().c_str());
  const InMemoryRun run = RunInMemory(c.base, c.sw);
  std::printf("--- report (status %d)\n%s", run.status, run.out.c_str());
  if (!run.err.empty()) std::printf("--- stderr\n%s", run.err.c_str());
  std::printf("--- after the run: %s",
              JudgeBase(run.after.jhr, run.after.jdx, run.after.jdt, c.sw.undelete).Describe().c_str());
  std::printf("--- broken rules\n");
  for (const std::string& line : CheckCase(c)) std::printf("%s\n", line.c_str());
  if (argc > 3) {
    Write(std::string(argv[3]) + ".jhr", c.base.jhr);
    Write(std::string(argv[3]) + ".jdx", c.base.jdx);
    Write(std::string(argv[3]) + ".jdt", c.base.jdt);
  }
  return 0;
}
