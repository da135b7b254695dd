// Records swapped among themselves: an index whose records were shuffled,
// reversed or cross-linked, so that each leads to the whole header of
// another position's message, while the headers and their texts still
// stand in order in their files.
//
// The passes would find each such header again in its chain's window,
// attach it to its own record ("invalid index") and mend the record's CRC
// from it. Here the records go straight to their headers, when that is all
// the base needs:
//   - every record that leads to a whole header carrying another position's
//     number is displaced; every other record leads to a whole header of
//     its own number, or is wiped;
//   - the header of each displaced position's number is the header of
//     exactly one displaced record (the displaced records lead to each
//     other's headers);
//   - the base as it would be with every displaced record led to its own
//     header, its CRC mended, passes the quick check, with its headers
//     following each other without a byte between them.
// Every message is then sound and in its place: every other message is
// sound where it is, the lost-header search would meet in each window just
// the headers of the window's own displaced messages, in their order, and
// no other pass would find anything to do. Any other base is left to the
// passes, which decide as ever.
#pragma once

#include "recover/recovery.h"

namespace basvet {

// Leads every displaced record to its own header, when the base is one
// described above, with the lines and the counts the passes would give;
// whether it was. Asked once the base number is decided and the shifted
// runs of records realigned; nothing changes when it says false.
bool ReturnSwappedRecords(Recovery& rec);

}  // namespace basvet
