// bench_follow after|follow BASE [ROUNDS]
//
// What the reader thread of the load can hide: the tool's own load and its
// header check (CheckHeader: bounds, signature, text window, subfield walk,
// the line-end bytes of the text) of every header the index leads to, in
// index order, timed two ways:
//
//   after   the load as the tool makes it (LoadBase), then the checks;
//   follow  the checks run while the .jhr is still coming in (BaseLoad),
//           each waiting for the bytes of its header (JhrBytesIn), the way
//           a pass over the headers in index order can follow the read.
//
// Prints the seconds of the fastest of ROUNDS rounds (default 5) and the
// number of headers that passed, which both ways must agree on. Pin it with
// taskset to compare one core with two.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base.h"
#include "check/header.h"

namespace {

using basvet::Base;
using basvet::BaseLoad;

// The headers the index leads to that pass the check, each asked for once
// its bytes are in (`follow`), or at once when the load is over.
uint32_t CheckAll(Base& base, BaseLoad* load) {
  uint32_t good = 0;
  uint64_t in = 0;  // bytes of the .jhr known to be in
  const auto wait = [&](uint64_t end) {
    end = std::min<uint64_t>(end, base.jhr_size);
    if (load == nullptr || end <= in) return true;
    if (!load->JhrBytesIn(end)) return false;
    in = end;
    return true;
  };
  for (basvet::MsgPos n = 1; n <= base.jdx_num; ++n) {
    const uint64_t offset = base.HdrOffset(n);
    if (!wait(offset + basvet::kHeaderSize)) break;
    if (base.FixedPartFits(offset)) {
      const int32_t subfields = base.Header(static_cast<uint32_t>(offset)).SubfieldLen();
      if (!wait(offset + basvet::kHeaderSize + static_cast<uint64_t>(std::max(subfields, 0)))) break;
    }
    good += basvet::CheckHeader(base, static_cast<uint32_t>(offset)) == basvet::TError::Good;
  }
  return good;
}

double Round(const std::string& mode, const std::string& name, uint32_t* good) {
  basvet::IoLatch latch;
  Base base;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  if (mode == "after") {
    if (!basvet::LoadBase(basvet::SystemFileSystem(), latch, name, false, &base, &why)) {
      std::fprintf(stderr, "bench_follow: %s\n", why.c_str());
      std::exit(1);
    }
    *good = CheckAll(base, nullptr);
  } else {
    BaseLoad load(basvet::SystemFileSystem(), latch, name, false, &base);
    *good = load.Going() ? CheckAll(base, &load) : 0;
    if (!load.Finish(&why)) {
      std::fprintf(stderr, "bench_follow: %s\n", why.c_str());
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  basvet::ReleaseBase(base);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if ((mode != "after" && mode != "follow") || argc > 4) {
    std::fprintf(stderr, "usage: bench_follow after|follow BASE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  double best = 1e9;
  uint32_t good = 0;
  for (int i = 0; i < rounds; ++i) best = std::min(best, Round(mode, argv[2], &good));
  std::printf("%.4f %u\n", best, good);
  return 0;
}
