// What the chain repair leaves alone.
//
// The repair writes into the header at a chain window's start, or at the
// place its index record leads to. When the base is not laid out in order,
// that place can belong to another message that is sound or usable. These
// questions find such cases, so that the repair gives up rather than destroy
// data that could be read: the other message's header carries its own
// number, its record points at it, and it classifies usable. None of them
// changes anything.
#pragma once

#include <cstdint>

#include "recover/recovery.h"

namespace basvet {

// The message, other than n, whose header lies at `offset`: its record
// leads there and it classifies usable, or the header there is clean and
// carries its number while its record leads to no usable header of its own
// (it lost its record, and this is the header the lost-header search gives
// it). 0 when there is none.
MsgPos OtherMessageAt(Recovery& rec, MsgPos n, uint32_t offset);

// What the 76 bytes at `offset` share with other messages, as the repair of
// message n sees them.
struct Occupancy {
  MsgPos header_owner = 0;       // another message's header (OtherMessageAt) shares a byte with them
  MsgPos area_owner = 0;         // another usable message's subfield area reaches into them
  bool other_signature = false;  // some other signature starts less than 76 bytes from `offset`
};
Occupancy OccupancyOf(Recovery& rec, MsgPos n, uint32_t offset);

// Whether the 76 bytes at `offset` are another message's: its header, or its
// subfields. Bytes that merely overlap some signature are not.
inline bool HoldsOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  const Occupancy o = OccupancyOf(rec, n, offset);
  return o.header_owner != 0 || o.area_owner != 0;
}

// Whether a repair of the header at `offset` could change another message:
// its fixed part would overlap another header's (any signature less than 76
// bytes away), or it lies in another usable message's subfield area.
inline bool RepairTouchesOtherMessage(Recovery& rec, MsgPos n, uint32_t offset) {
  const Occupancy o = OccupancyOf(rec, n, offset);
  return o.other_signature || o.area_owner != 0;
}

// Whether a subfield area of `length` bytes after the header at `at` would
// hold another message's header (OtherMessageAt).
bool AreaHoldsOtherHeader(Recovery& rec, MsgPos n, uint32_t at, int32_t length);

// Whether the header record n leads to has subfields that agree with its
// SubfieldLen and hold the header of another usable message, whose record
// leads there. No repair of n's fixed part changes that area, so n's header
// kept would share bytes with that message's, and the next run would give
// one of them up.
bool SubfieldsHoldUsableHeader(Recovery& rec, MsgPos n);

// Whether the bytes at `offset` are what is left of message n's own header
// in chain c: no signature, but n's number or a header's subfields and text.
bool RemainsOfOwnHeader(Recovery& rec, const Chain& c, MsgPos n, uint32_t offset);

}  // namespace basvet
