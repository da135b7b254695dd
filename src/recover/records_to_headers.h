// Records that lost their headers while the headers stand whole and in
// order: an index wiped, or whose records were shuffled, reversed or
// cross-linked, so that each leads nowhere or to another position's header.
//
// The passes would find each such message's header again in its chain's
// window, attach it to its record ("invalid index" for a record that led
// elsewhere, "lost header attached" for a wiped one) and mend the record's
// CRC from it. Here the records go straight to their headers, when that is
// all the base needs:
//   - the headers tile the .jhr from the header-info block to its end, each
//     whole and carrying the number of a position no other header carries
//     (so each position's header is known from the file alone);
//   - every record leads to its own position's header, or is wiped, or
//     leads to another position's header (displaced);
//   - the base as it would be with every displaced record, and every wiped
//     one whose header is a live message's, led to its own header (its CRC
//     mended) passes the quick check.
// Every message is then sound and in its place: every other message is
// sound where it is, the lost-header search would meet in each window just
// the headers of the window's own messages, in their order, and no other
// pass would find anything to do (a deleted message's header found again
// for its wiped record is wiped again by the re-deletion). Any other base
// is left to the passes, which decide as ever.
#pragma once

#include "recover/recovery.h"

namespace basvet {

// Leads every displaced or wiped record to its own header, when the base is
// one described above, with the lines and the counts the passes would
// give; whether it was. Asked once the base number is decided and the
// shifted runs of records realigned; nothing changes when it says false.
bool ReturnRecordsToTheirHeaders(Recovery& rec);

}  // namespace basvet
