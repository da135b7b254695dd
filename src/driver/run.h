// One run of the tool, from the banner to the exit status.
//
// Banner; command line; CRC table; load; /D size line; the start chain;
// ClaimPass; ScanPass; snapshot; RepairPass; RedeletePass (without /U);
// write-back (with /F); release; summary; closing empty line.
//
// Exit statuses: 0 for the usage text and a complete run; 1 when the base
// cannot be loaded; 2 for a wrong switch; 3 when a base file changed during
// the run and nothing was written; the error code after a run-time error
// (the OS error number, 100 short read, 101 short write, 203 out of memory).
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace basvet {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotLoad = 1;
inline constexpr int kExitWrongOption = 2;
inline constexpr int kExitChanged = 3;

inline constexpr const char* kBanner = "Basvet 0.4a - JAM message base checker and repairer";

// The platform the run works on: in tests an in-memory file system and
// captured streams.
struct RunEnv {
  FileSystem& fs;
  OutputStream& out;
  OutputStream& err;
};

int Run(const std::vector<std::string>& args, const RunEnv& env);

}  // namespace basvet
