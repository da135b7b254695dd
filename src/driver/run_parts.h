// Pieces of one base's run that the check and repair (run.cpp) and the
// restore of the backups (restore_run.cpp) share: what a base's run ended
// with, the lines on standard error, and loading the base while an earlier
// console failure is pending.
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "base/base.h"
#include "driver/run.h"
#include "platform/file.h"
#include "platform/io_latch.h"
#include "report/console.h"

namespace basvet {

// What one base's run ended with.
struct Outcome {
  int exit = kExitOk;  // the status without --status
  int bits = 0;        // its --status bits
};

// One line on standard error, after the report lines finished before it.
// Nothing more can be done when it fails.
void ErrorLine(Console& out, OutputStream& err, const std::string& text);

// "Can't open JAM base files." and the reason on standard error.
Outcome CannotOpen(Console& out, OutputStream& err, const std::string& why);

// Loads the base (for a repair or a restore: `for_fix`). A console write
// that failed before (standard output on a full device) is no failure of
// the base: it is set aside while the base is loaded, and pending again
// afterwards, so that the run ends at the next CheckIo with the run-time
// error report. `while_reading`, when given, runs while the .jhr is still
// coming in, on a load that has not failed so far.
bool Load(const RunEnv& env, IoLatch& latch, const std::string& name, bool for_fix, uint32_t wait_s, Base* base,
          std::string* why, const std::function<void(BaseLoad&)>& while_reading = {});

// The end of a base's run by a run-time error: the lines held back, then
// "Runtime error N at WHERE: REASON" on standard error; the code is the
// status.
Outcome RuntimeErrorOutcome(Console& out, OutputStream& err, IoLatch& latch, int code, const std::string& where);

// Runs `body` (the run of one base), a run-time error ending that base's
// run rather than the whole run: its report, and the error code as the
// base's status.
template <typename Body>
Outcome EndingAtRuntimeErrors(const RunEnv& env, IoLatch& latch, Console& out, Body body) {
  int code;
  std::string where;
  try {
    return body();
  } catch (const RunEnd& end) {
    code = end.code;
    where = end.where;
  } catch (const std::bad_alloc&) {
    code = kOutOfMemory;
    where = "allocating memory";
  }
  return RuntimeErrorOutcome(out, env.err, latch, code, where);
}

// "1 page", "2 pages".
std::string Count(uint64_t n, const char* one, const char* many);

// The --verbose line for a file written: "Wrote PATH: N pages, M bytes",
// and ", cut to L bytes" when its length changed from `before`.
std::string WrittenLine(const std::string& path, uint32_t pages, uint64_t bytes, uint64_t length, uint64_t before);

}  // namespace basvet
