// One run of the tool, from the banner to the exit status.
//
// Banner; command line; then for each base in turn: CRC table; load; /D
// size line; the start chain; ClaimPass; ScanPass; snapshot; RepairPass;
// RedeletePass (without /U); what the repair changed (a comparison of the
// pages it wrote with the files); write-back (with /F, only when something
// changed); release; summary; closing empty line. A base that fails does
// not stop the others.
//
// Exit statuses without --status: 0 for the usage text and a complete run;
// 1 when the base cannot be loaded; 2 for a wrong switch or option; 3 when
// a base file changed during the run and nothing was written; the error
// code after a run-time error (the OS error number, 100 short read, 101
// short write, 203 out of memory). With several bases, the first of them
// that is not 0.
//
// With --status (and with --preen, which writes only the repairs that are
// safe unattended) the exit status is the sum of bits, over all bases:
// kStatusWritten, kStatusNeedsRepair, kStatusNotExamined, kStatusUsage.
//
// --restore runs each base's restore instead (restore_run.h), with statuses
// of the same kinds: 0 when the backups were put back or there was nothing
// to put back, 1 when the base or a backup could not be opened, 3 when the
// restore was refused (nothing was written), and the error code after a
// run-time error; with --status, kStatusRefused and kStatusNotDone.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"

namespace basvet {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotLoad = 1;
inline constexpr int kExitWrongOption = 2;
inline constexpr int kExitChanged = 3;
inline constexpr int kExitRefused = 3;  // --restore refused: nothing was written, as when a file changed

inline constexpr int kStatusWritten = 1;      // repairs were written (/F)
inline constexpr int kStatusNeedsRepair = 4;  // repairs needed and not written, or a message not usable
inline constexpr int kStatusNotExamined = 8;  // a base could not be examined
inline constexpr int kStatusUsage = 16;       // a wrong option
inline constexpr int kStatusRefused = 4;      // --restore refused (it needs a decision, or --force)
inline constexpr int kStatusNotDone = 8;      // --restore could not be done

// BASVET_VERSION comes from the build (CMakeLists.txt), the one place that
// names the version.
inline constexpr const char* kBanner = "Basvet " BASVET_VERSION " - JAM message base checker and repairer";

// The platform the run works on: in tests an in-memory file system and
// captured streams.
struct RunEnv {
  FileSystem& fs;
  OutputStream& out;
  OutputStream& err;
};

int Run(const std::vector<std::string>& args, const RunEnv& env);

}  // namespace basvet
