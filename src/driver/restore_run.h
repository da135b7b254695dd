// The restore of one base (--restore): the base is loaded as for a repair
// (the writer lock held, waited for with --wait), its backups are examined
// against their manifest, one line says what was found and what was done,
// and the backups go back when that is safe, or when --force asks for it
// after a line that says what it overwrites.
//
// Statuses: 0 (no --status bits) when the backups went back or there was
// nothing to put back; kExitRefused (kStatusRefused) when the restore was
// refused; and, with kStatusNotDone, 1 when the base or a backup could not
// be opened, 3 when a file changed during the run, the error code after a
// run-time error.
#pragma once

#include "driver/base_list.h"
#include "driver/options.h"
#include "driver/run_parts.h"

namespace basvet {

Outcome RestoreOneBase(const RunEnv& env, IoLatch& latch, Console& out, const Options& options, const BaseEntry& entry,
                       bool name_line);

}  // namespace basvet
