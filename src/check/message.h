// The check of message n against its index record.
//
// CheckMessage locates the header that index record n points to, tests that
// it carries n's message number and, for a Good header, mends two minor
// faults in memory with a report line each: a Revision other than 1, and a
// UserCRC that does not match the receiver's name (counted among the
// invalid index records). The no-CRC value 0xFFFFFFFF is replaced silently.
#pragma once

#include <cstdint>

#include "check/header.h"

namespace basvet {

// n is an index position, 1 <= n <= jdx_num.
TError CheckMessage(Checker& chk, MsgPos n);

// The same, for a caller that has just checked the header record n leads
// to: `header` is what CheckHeader said of it, and it is the current header.
TError CheckMessageOfHeader(Checker& chk, MsgPos n, TError header);

}  // namespace basvet
