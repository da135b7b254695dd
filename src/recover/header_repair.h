// The repair of one header: the first message of a chain, at the place its
// index record leads to, repaired until it classifies as usable or nothing
// more can be done.
//
// Each action answers one result of the message check: the signature
// restored (and, since the header's first bytes were destroyed, its
// subfield length taken from the subfields that tile up to the next
// header), the message number set (and the text reference of a header that
// carried another number, which is that message's, rebuilt), the text
// reference rebuilt in the chain's text window up to where the next text
// begins, the subfield length taken from the subfields, never past the
// next header. No action writes into a header that overlaps another
// header's fixed part or lies in another usable message's subfields, and a
// subfield repair whose new area would hold another usable message's
// header is undone.
#pragma once

#include <cstdint>

#include "recover/recovery.h"

namespace basvet {

// What the repair did to a header.
struct Repaired {
  bool header = false;  // an action (or a reset of its record) changed it
  bool text = false;    // its text reference was rebuilt
};

// Repairs the header that record n, the first message of chain c, leads to.
Repaired RepairHeader(Recovery& rec, const Chain& c, MsgPos n);

// The repair actions that answer a wrong signature, a wrong record and a
// wrong number, on the header record n leads to, each with its line: the
// signature restored (and Revision set to 1), the record reported as
// invalid (its reset is the caller's), the number set to n's.
void FixSignature(Recovery& rec, MsgPos n);
void ReportBadIndex(Recovery& rec, MsgPos n);
void FixMsgNum(Recovery& rec, MsgPos n);

}  // namespace basvet
