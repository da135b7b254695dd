// What a message's neighbours in the files say about its place.
//
// In a stretch of the base stored in order, message n's header follows
// message n - 1's subfields and its text begins where n - 1's text ends and
// ends where n + 1's text begins. These routines read the neighbours'
// places from their records (a header with the signature and the right
// number, a text reference inside the .jdt), without classifying them and
// without the mends of a message check, and decide from them:
// - whether a usable message's text should be cut back to the next text's
//   start or extended to it (MendTextEnd);
// - whether a usable message lies in order inside its chain, so that it may
//   bound its neighbours' windows (InOrder), or out of place, so that it is
//   resolved where it is without narrowing them;
// - whether a text without its line ends still sits exactly between its
//   neighbours' texts, so that nothing better can be made of it.
#pragma once

#include <cstdint>

#include "recover/recovery.h"

namespace basvet {

// Where a message's header and text lie as its record shows them.
struct Place {
  bool known = false;
  uint32_t hdr = 0, hdr_end = 0;  // [hdr, hdr_end): the fixed part and subfields
  uint32_t txt = 0, txt_end = 0;  // [txt, txt_end): the text
};

// The place of message n by its record: known when the record leads to a
// header with the signature that carries n's number, whose fixed part and
// declared subfields lie inside the file and whose text lies in the .jdt.
Place PlaceOf(const Checker& chk, MsgPos n);

// Message n was just classified usable, with result r. Cuts
// its text back to where the next message's text begins when it runs into
// it, or extends a text that lacks its final line end (or is empty) to that
// start when the bytes up to it end with one; reports the change and
// classifies n again. Returns n's result afterwards.
TError MendTextEnd(Recovery& rec, MsgPos n, TError r);

// Message n was just classified usable, with result r. When
// its subfield area ends short of the next message's header (by that one's
// record) and whole subfields tile the bytes between, they are n's (a
// SubfieldLen that lost a bit, say): the area is extended to the next
// header and the change reported, and n classified again. Returns n's
// result afterwards.
TError MendAreaEnd(Recovery& rec, MsgPos n, TError r);

// Whether usable message n, with result r, is resolved where it is: clean,
// or a text without its line ends that still begins where the previous
// text ends (or after a line end) and ends where the next begins (or with
// a line end, or at the end of the .jdt).
bool SettledInPlace(Recovery& rec, MsgPos n, TError r);

// Whether usable message n lies in order inside chain c: its header and
// text inside the windows, after the room the chain's messages before it
// need, and before the next message's header and text as its record shows
// them. Only such a message may narrow the windows.
bool InOrder(Recovery& rec, const Chain& c, MsgPos n);

}  // namespace basvet
