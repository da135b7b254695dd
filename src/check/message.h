// The check of message n against its index record.
//
// CheckMessage locates the header that index record n points to, tests that
// it carries n's message number and, for a Good header, mends two minor
// faults in memory with a report line each: a Revision other than 1, and a
// UserCRC that does not match the receiver's name (counted in
// InvalidIndices). The no-CRC value 0xFFFFFFFF is replaced silently.
#pragma once

#include <cstdint>

#include "check/header.h"

namespace basvet {

// n is an index position, 1 <= n <= JDXnum.
TError CheckMessage(Checker& chk, uint32_t n);

}  // namespace basvet
