// What the chain repair leaves alone.
//
// The repair writes into the header at a chain window's start, or at the
// place its index record leads to. When the base is not laid out in order,
// that place can belong to another message that is sound or usable. These
// tests find such cases, so that the repair gives up rather than destroy
// data that could be read: the other message's header carries its own
// number, its record points at it, and it classifies usable.
#pragma once

#include <cstdint>

#include "recover/passes.h"

namespace basvet {

// Whether the header at `offset` is another message's (not n's): one its
// record leads to and that classifies usable, or a clean one whose message's
// record leads to no usable header of its own.
bool HeldByOtherMessage(Recovery& rec, MsgPos n, uint32_t offset);

// Whether the bytes at `offset` are what is left of message n's own header
// in chain c: no signature, but n's number or a header's subfields and text.
bool RemainsOfOwnHeader(Recovery& rec, const Chain& c, MsgPos n, uint32_t offset);

// Whether another signature lies less than 76 bytes from `offset`, so that
// a header there would overlap another header's fixed part.
bool SignatureWithin(const Base& base, uint32_t offset);

// Whether the 76 bytes at `offset` lie in the subfield area of the nearest
// header before them, and that header is another usable message's.
bool InsideOtherArea(Recovery& rec, MsgPos n, uint32_t offset);

// Whether the 76 bytes at `offset` are another message's: they overlap the
// fixed part of a header HeldByOtherMessage, or lie in the subfield area of
// the nearest header before them and that header is another usable
// message's. Bytes that merely overlap some signature are not.
bool BelongsToOtherMessage(Recovery& rec, MsgPos n, uint32_t offset);

// Whether a repair of the header at `offset` could change another message.
bool TouchesOtherMessage(Recovery& rec, MsgPos n, uint32_t offset);

// Whether the subfield area of `length` bytes after the header at `at`
// holds another usable message's header.
bool CoversOtherHeader(Recovery& rec, MsgPos n, uint32_t at, int32_t length);

}  // namespace basvet
