// The subfield area of a header: the SubfieldLen bytes after its 76-byte
// fixed part, a sequence of subfields (LoID, HiID, DatLen, data).
//
// The walk goes over the subfields from the start of the area, using only
// the bytes before a limit, and stops at a signature (the next header), when
// the declared length is used up, at a negative DatLen, or at a subfield
// that does not fit the bytes left. SubfieldsConsistent asks whether
// SubfieldLen agrees with what the walk finds; SubfieldRepairOf says what
// SubfieldLen the repair would set (the bytes walked). Neither changes
// anything.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/base.h"

namespace basvet {

// Whether the SubfieldLen of the header at `offset` agrees with the
// subfields stored before byte `limit` (limit <= the image size, at least
// the end of the fixed part).
bool SubfieldsConsistent(const Base& base, uint32_t offset, int64_t limit);

// What the repair of the subfield area of the header at `offset`, limited to
// the bytes before `limit`, makes of it.
struct SubfieldRepair {
  bool consistent = true;  // the area agreed with the walk: nothing to mend
  int32_t length = 0;      // the SubfieldLen the repair sets (the current one when consistent)
  // The limit leaves no room for the fixed part itself (the walk then has
  // no byte at all): a fault of the caller, which it reports.
  bool no_room = false;
};
SubfieldRepair SubfieldRepairOf(const Base& base, uint32_t offset, int32_t limit);

// The data (1 to 255 bytes) of the first subfield of `kind` in the declared
// area of the header at `offset`; empty when there is none or its length is
// outside 1..255. The result points into the header image.
std::string_view FindSubField(const Base& base, uint32_t offset, uint16_t kind);

// Whether whole subfields tile the header-image bytes from `from` up to `to`
// exactly (to <= the image size).
bool SubfieldsTile(const Base& base, uint64_t from, uint64_t to);

}  // namespace basvet
