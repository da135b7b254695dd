// The quick check: whether a base needs nothing of the recovery, decided in
// one pass over the index in its order, with no bookkeeping.
//
// It holds for the common base, stored as its writer appends and never
// damaged:
//   - the header-info block has its signature and a BaseMsgNum whose
//     numbering holds every index position (up to 2^31 - 1);
//   - the .jdx holds whole records and at least one;
//   - each record leads to a header at or after the end of the one before
//     (its fixed part and its SubfieldLen bytes), the first after the block,
//     and the last header ends the .jhr: the bytes between two headers are
//     unused (with every record resolved, no search for a lost header looks
//     there), and none follow the last, where lost headers would be;
//   - every such header is whole (the signature, a text inside the .jdt,
//     subfields that agree with SubfieldLen), carries its position's
//     number, has Revision 1 and the deleted bit clear, and the record holds
//     the CRC of its receiver's name (0xFFFFFFFF where it names none); the
//     line ends around its text are read, as the passes read them, but not
//     asked for: an empty text, or one without its final line end, is what
//     writers leave;
//   - or, without /U, the record is wiped and the header right at the end of
//     the one before is its message's, whole, with Revision 1 and the
//     deleted bit set: a message deleted as a writer deletes it;
//   - every text begins at or after the end of the text before it.
// On such a base every live message is sound, every deleted one is found
// again where its record says nothing and wiped again without a line, no
// message is left for the search for lost headers, no record is shifted,
// every live header
// votes for the block's number and no check has a mend to make: every pass
// of the recovery would leave the base as it is and report nothing.
// Anything else (a deleted message whose record leads to it, a header or a
// text out of order, any fault) makes the check say so at once, and the
// passes decide as ever.
//
// The check may run while the .jhr is still being read: it reads no byte of
// the header image below `end` before `bytes_in(end)` said true. Its .jdt
// reads go through the base's block cache; one that fails ends the check
// with its failure taken back from the latch, for the recovery to meet
// when it reads there itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/base.h"
#include "base/crc.h"

namespace basvet {

enum class QuickVerdict : uint8_t {
  kNotAsked,          // the run did not ask while the base loaded
  kNeedsNothing,      // every condition above holds
  kNeedsTheRecovery,  // one does not (or the .jhr could not be read whole)
};

// True once the first `end` bytes of the .jhr are in its image; false when
// they never will be.
using JhrBytesIn = std::function<bool(uint64_t end)>;

// The check of a base whose .jdx and .jdt are open and loaded as the load
// leaves them, and whose .jhr image has its full size.
QuickVerdict QuickCheck(Base& base, const CrcTable& crc, bool undelete, const JhrBytesIn& bytes_in);

// The same on a base loaded whole.
QuickVerdict QuickCheck(Base& base, const CrcTable& crc, bool undelete);

// The same on a base loaded whole, asked of the base as it would be with
// some of its records led to other headers: `led[n]` is the header record
// n would lead to, or kNoHeader for a record that stays as it is (`led`
// has jdx_num + 1 entries). A record
// led elsewhere counts as holding the CRC of its new header's receiver (the
// mend the check of its message would make), and the headers must follow
// each other without a byte between them: bytes between two headers could
// hold an older copy of a header, which the search for lost headers would
// take instead. Nothing in the base changes.
QuickVerdict QuickCheckLedElsewhere(Base& base, const CrcTable& crc, bool undelete, const std::vector<uint32_t>& led);

}  // namespace basvet
