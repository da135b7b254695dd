// Index records lost off the end of the .jdx.
//
// A writer that died after writing a message's header and text but before
// appending its index record, or a .jdx cut short or lost altogether, leaves
// clean headers that carry the numbers after the last indexed message. They
// get their records back: the index grows to the highest such number, and
// positions between them without a header get wiped records. Garbage never
// grows the index without bound: records are added only for clean headers,
// and only up to a number that at least every other added position has a
// header for.
#pragma once

#include "recover/chains.h"
#include "recover/header_info.h"

namespace basvet {

// Adds the lost records (before the start chain is built), searching the
// file after the end of the indexed headers the survey found; each added
// record is reported.
void AddLostRecords(Recovery& rec, const IndexSurvey& survey);

}  // namespace basvet
