// The two fuzz harnesses: the bytes of one fuzz input become a base and a
// set of switches, the whole tool runs on it in process, and every rule of
// invariants.h is checked. With /F the repaired base is run again with the
// same switches, and the second run must leave alone every message the
// first left clean.
//
// The functions return the broken rules, one line each (empty: all hold).
// The fuzz targets abort on a non-empty result; the regression test replays
// saved inputs through the same functions without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "invariants.h"

namespace basvet::testing {

// Raw input: byte 0 picks the switches (bit 0 /F, bit 1 /U, bit 2 /D);
// bytes 1-2 and 3-4 are the lengths (16-bit little-endian) of the .jhr and
// the .jdx, each cut to the bytes left; the .jhr bytes follow, then the
// .jdx bytes, and the rest is the .jdt.
struct RawCase {
  BaseFiles base;
  Switches sw;
};
RawCase SplitRawInput(const uint8_t* data, size_t size);
// The inverse, for writing seeds: the input that SplitRawInput turns into
// `base` with `sw`. Each file must be shorter than 64 KiB.
std::vector<uint8_t> JoinRawInput(const BaseFiles& base, const Switches& sw);

// Built input: byte 0 picks the switches as for a raw input, and with bit 3
// a base without its .jdx; the bytes after it steer the base builder
// (messages and their content), then a list of damage operations on the
// built files.
RawCase BuildFromInput(const uint8_t* data, size_t size);

// Runs the tool on the case and checks every rule.
std::vector<std::string> CheckCase(const RawCase& c);

inline std::vector<std::string> FuzzRawInput(const uint8_t* data, size_t size) {
  return CheckCase(SplitRawInput(data, size));
}
inline std::vector<std::string> FuzzBuiltInput(const uint8_t* data, size_t size) {
  return CheckCase(BuildFromInput(data, size));
}

}  // namespace basvet::testing
