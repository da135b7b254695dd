// Index records realigned with the numbers of their headers.
//
// A packer that dropped a record without renumbering, a record lost from
// the middle of the .jdx (the records after it moved up), a record
// inserted: over a run of records, each leads to a whole header that
// carries the number of the position a constant shift away. The headers are
// the base: each such header gets the record of its own number, the record
// it came from is wiped where no other takes its place (the search for lost
// headers then looks for that position's header), the index grows by whole
// records when a run reaches past its end, and loses the records a run
// left empty at its end. No header changes.
//
// A single record in the middle of the index that leads to a header a
// position or two away is no evidence of a shift (a header whose number a
// bit flip changed looks the same, and two swapped records do): it stays
// for the search and the repair. A record whose header carries its own
// number is never moved, and never taken by another.
#pragma once

#include "recover/recovery.h"

namespace basvet {

// Realigns the index under the base number decided (rec.chk.base_num).
// Whether any record moved.
bool RealignIndex(Recovery& rec);

}  // namespace basvet
